/*
 * Builds raw HTTP/1.1 answers and runs a loopback server that plays them. The builders put a
 * status line, the headers, "Connection: close" and some framing into one byte string, and the
 * body can first be compressed with zlib, Brotli or zstd. HttpServer owns a shared State. Its
 * acceptor thread polls the listening socket and starts one worker thread per connection. Each
 * worker reads one request head, records it, picks the scripted answer for the target and writes
 * it with that answer's delay, pieces and ending. The mutex guards the scripts, play counts,
 * fallback, request log, workers and connection count, and every loop checks the stopping flag
 * between 20 ms polls.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavlo::testing {

namespace {

// Folds only ASCII A–Z to lower case and compares every other byte as it is; lengths must match
// first, so "Host" equals "host" but not "Hos".
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Codes outside this table get the word "Status", so 418 gives the line "HTTP/1.1 418 Status".
std::string_view reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string number(size_t n) {
  // 24 bytes hold the 20 decimal digits of the largest 64-bit size_t.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// Returns the head without its closing blank line, so each caller can append Content-Length,
// Transfer-Encoding or nothing before "\r\n". Headers keep the caller's order and are not
// deduplicated, so a caller's own Connection header is sent alongside this one.
std::string head(int status, const Headers& headers, std::string_view reason) {
  std::string out = "HTTP/1.1 " + number(size_t(status)) + " ";
  out += reason.empty() ? reason_for(status) : reason;
  out += "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  return out;
}

}  // namespace

Answer respond(int status, std::string_view body, const Headers& headers, std::string_view reason) {
  Answer a;
  // For example respond(200, "hi") gives "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length:
  // 2\r\n\r\nhi".
  a.raw = head(status, headers, reason) + "Content-Length: " + number(body.size()) + "\r\n\r\n";
  a.raw += body;
  return a;
}

Answer respond_unframed(int status, std::string_view body, const Headers& headers) {
  Answer a;
  // With no length, the client can only find the end of the body when the worker closes the
  // connection after writing it.
  a.raw = head(status, headers, {}) + "\r\n";
  a.raw += body;
  return a;
}

Answer respond_chunked(int status, std::string_view body, const Headers& headers, size_t chunk) {
  Answer a;
  a.raw = head(status, headers, {}) + "Transfer-Encoding: chunked\r\n\r\n";
  // A chunk size of 0 would never advance the loop, so it falls back to 4096.
  if (chunk == 0) chunk = 4096;
  // Each chunk size is written in lowercase hex. A 10000-byte body with chunk 4096 gives sizes
  // 1000, 1000 and 710 (1808 bytes). An empty body gives only the final "0\r\n\r\n".
  for (size_t i = 0; i < body.size(); i += chunk) {
    std::string_view piece = body.substr(i, chunk);
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, piece.size(), 16);
    a.raw.append(buf, r.ptr);
    a.raw += "\r\n";
    a.raw += piece;
    a.raw += "\r\n";
  }
  // A zero-size last chunk and an empty trailer end the chunked body.
  a.raw += "0\r\n\r\n";
  return a;
}

Answer respond_head(int status, const Headers& headers) {
  Answer a;
  a.raw = head(status, headers, {}) + "\r\n";
  return a;
}

Answer redirect(int status, std::string_view location) {
  // The empty body still gets "Content-Length: 0", so the client does not wait for a close.
  return respond(status, "", {{"Location", std::string(location)}});
}

Answer raw(std::string bytes) {
  Answer a;
  a.raw = std::move(bytes);
  return a;
}

namespace {

// `window_bits` 15 + 16: a gzip wrapper; 15: zlib's own; -15: none.
std::string zlib_compress(std::string_view data, int window_bits) {
  // Compresses in a single deflate(Z_FINISH) call at the best level with memLevel 9, so the output
  // buffer must hold the whole stream at once.
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  // The buffer is deflateBound plus a margin. If one Z_FINISH call still cannot finish, rc is not
  // Z_STREAM_END and the function throws.
  out.resize(deflateBound(&z, uLong(data.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  // total_out is the number of bytes written into `out`, which is used to trim it.
  size_t used = z.total_out;
  // deflateEnd runs before the rc check, so the zlib state is also released on the throwing path.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(used);
  return out;
}

}  // namespace

std::string gzip(std::string_view data) { return zlib_compress(data, 15 + 16); }

// Coding names must match exactly, in lower case; any other name throws invalid_argument.
std::string compress(std::string_view coding, std::string_view data) {
  if (coding == "gzip") return gzip(data);
  if (coding == "deflate") return zlib_compress(data, 15);
  if (coding == "deflate-raw") return zlib_compress(data, -15);
  if (coding == "br") {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    // `size` goes in as the buffer capacity and comes back as the number of bytes written.
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      throw std::runtime_error("brotli failed");
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    // Level 3; the bound-sized buffer is enough for any input, so an error here is a real failure.
    size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
    out.resize(size);
    return out;
  }
  throw std::invalid_argument("unknown coding");
}

Answer respond_gzip(int status, std::string_view body, const Headers& headers) {
  // Works on a copy so the caller's list is unchanged. Content-Encoding comes after the caller's
  // headers, and Content-Length counts the compressed bytes.
  Headers h = headers;
  h.emplace_back("Content-Encoding", "gzip");
  return respond(status, gzip(body), h);
}

// Returns a copy of the first match in the order sent; later duplicates are only visible through
// header_count.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

size_t Request::header_count(std::string_view name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) ++n;
  return n;
}

// State lives in a shared_ptr. The acceptor holds a raw pointer and the workers hold `this`, which
// stays valid because the destructor joins every thread before state_ is released.
struct HttpServer::State {
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  // The std::less<> comparator lets pick look up a string_view target without building a
  // std::string.
  std::map<std::string, std::vector<Answer>, std::less<>> scripts;
  // Number of times each script key has been played; on() resets it, so a replaced sequence starts
  // again at its first answer.
  std::map<std::string, size_t, std::less<>> played;
  Answer fallback = respond(404, "not found");
  std::vector<Request> requests;
  std::vector<std::thread> workers;
  // Counted when a connection is accepted, before any bytes are read.
  size_t connections = 0;

  // Sleeps for `d` or until the server stops; false when stopping.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // wait_for with a predicate returns the predicate's value, so this is true only when the full
    // time passed without a stop. A zero duration returns true at once unless stopping.
    return !stop_cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  // Waits until `fd` is readable (or closed); false when stopping.
  bool readable(int fd) {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms timeout bounds how long a stop takes to be noticed. A hangup or error also
      // counts as ready, and the caller's recv then returns 0 or -1.
      int r = poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Polls for writability before each send, so a client that stops reading holds the worker only
  // until stopping. MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
  bool send_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (stopping) return false;
      pollfd p{fd, POLLOUT, 0};
      int r = poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
      }
      done += size_t(n);
    }
    return true;
  }

  // Tries the full target and then the part before '?'. "/feed?x=1" plays the script "/feed?x=1"
  // if there is one, else "/feed", else the fallback. It returns a copy so the caller can write
  // without holding the lock.
  Answer pick(std::string_view target) {
    std::lock_guard lock(mu);
    std::string_view path = target.substr(0, target.find('?'));
    auto it = scripts.find(target);
    if (it == scripts.end()) it = scripts.find(path);
    if (it == scripts.end()) return fallback;
    // Counts are kept per matched script key, and the index is clamped to the last answer: with
    // {A, B} the requests get A, B, B, and so on.
    size_t& n = played[it->first];
    const Answer& a = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return a;
  }

  void serve(int fd) {
    std::string in;
    char buf[4096];
    size_t end = std::string::npos;
    // Reads only up to the end of the head; a request body is never read. A head still unfinished
    // past 1 MiB drops the connection without recording a request.
    while (end == std::string::npos) {
      if (!readable(fd)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, size_t(n));
      end = in.find("\r\n\r\n");
      if (in.size() > (1u << 20)) return;
    }

    Request req;
    // `text` stops before the final "\r\n\r\n", so the last header line has no CRLF and is taken
    // by the npos case below.
    std::string_view text(in.data(), end);
    size_t eol = text.find("\r\n");
    std::string_view line = text.substr(0, eol);
    // Splits at the first and last space, so "GET /a b HTTP/1.1" gives the target "/a b". With
    // fewer than two spaces the three fields stay empty, but the headers are still parsed and the
    // request is recorded.
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 != std::string_view::npos && s2 > s1) {
      req.method = line.substr(0, s1);
      req.target = line.substr(s1 + 1, s2 - s1 - 1);
      req.version = line.substr(s2 + 1);
    }
    // Each pass takes the line after the previous CRLF. Lines without a colon are skipped. Values
    // lose leading and trailing spaces and tabs, and names are kept byte for byte.
    while (eol != std::string_view::npos) {
      size_t start = eol + 2;
      eol = text.find("\r\n", start);
      std::string_view h = text.substr(start, eol == std::string_view::npos ? text.npos : eol - start);
      size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    {
      std::lock_guard lock(mu);
      // Recorded before answering, so requests() sees it even when the answer hangs or is cut
      // short by a stop.
      requests.push_back(req);
    }

    Answer a = pick(req.target);
    // A stop during the delay ends the connection before any byte is written.
    if (a.delay.count() > 0 && !wait(a.delay)) return;
    if (a.piece == 0) {
      if (!send_all(fd, a.raw)) return;
    } else {
      // For example, 10 raw bytes with piece 4 go out as 4, 4 and 2 bytes, with the pause before
      // the second and third pieces.
      for (size_t i = 0; i < a.raw.size(); i += a.piece) {
        if (i > 0 && a.pause.count() > 0 && !wait(a.pause)) return;
        if (!send_all(fd, std::string_view(a.raw).substr(i, a.piece))) return;
      }
    }
    switch (a.end) {
      case Answer::End::Close:
        break;
      case Answer::End::Endless:
        // Ends only when a send fails, because the client left or the server is stopping.
        while (send_all(fd, a.filler)) {
        }
        break;
      case Answer::End::Drip:
        // Alternates the filler and the drip pause; with a zero drip it behaves like Endless.
        while (send_all(fd, a.filler) && wait(a.drip)) {
        }
        break;
      case Answer::End::Hang:
        // Silent until the client closes (recv gives 0) or the server stops.
        while (readable(fd)) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
        }
        break;
    }
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      int r = poll(&p, 1, 20);
      // Timeouts and poll errors just loop again, so the stopping flag is checked at least every
      // 20 ms.
      if (r <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      // The lock guards `connections` and `workers` against the destructor and the query methods.
      std::lock_guard lock(mu);
      ++connections;
      // Each worker shuts down its write side before closing, so the client sees end of stream
      // after the answer.
      workers.emplace_back([this, fd] {
        serve(fd);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
      });
    }
  }
};

HttpServer::HttpServer() : state_(std::make_shared<State>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // a free port
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->listen_fd = fd;
  state_->port = ntohs(addr.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

// Sets stopping, wakes the sleepers, joins the acceptor and then the workers, and closes the
// listening socket last.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(state_->mu);
    // Setting the flag under `mu` means a wait() cannot check the predicate, miss the change and
    // then sleep through notify_all.
    state_->stopping = true;
  }
  state_->stop_cv.notify_all();
  // The acceptor is joined first, so no worker can be added after the list is taken below.
  state_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    // Taken under the lock and joined outside it, so finishing workers can still lock `mu` in pick
    // or when recording.
    workers.swap(state_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(state_->listen_fd);
}

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::url(std::string_view target) const {
  std::string out = "http://127.0.0.1:" + number(state_->port);
  out += target;
  return out;
}

void HttpServer::on(std::string path, Answer answer) { on(std::move(path), std::vector<Answer>{std::move(answer)}); }

// An empty list throws. Replacing a script also clears its play count, so the new sequence starts
// at its first answer.
void HttpServer::on(std::string path, std::vector<Answer> answers) {
  if (answers.empty()) throw std::invalid_argument("HttpServer::on needs at least one answer");
  std::lock_guard lock(state_->mu);
  state_->played.erase(path);
  state_->scripts[std::move(path)] = std::move(answers);
}

void HttpServer::otherwise(Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(answer);
}

// Returns a copy of the log, safe to read while workers keep appending.
std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// A request counts when its whole target or its path before '?' equals `path`. Requests "/a?x" and
// "/a" both count for "/a", while "/a?x" counts only the first.
size_t HttpServer::count(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  size_t n = 0;
  for (const auto& r : state_->requests) {
    std::string_view t = r.target;
    if (t == path || t.substr(0, t.find('?')) == path) ++n;
  }
  return n;
}

size_t HttpServer::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

}  // namespace tavlo::testing
