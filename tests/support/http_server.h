#pragma once
// A loopback HTTP server for network tests: it listens on 127.0.0.1 on a free
// port, plays scripted raw answers and records what each client sent.
//
// Usage:
//   tavlo::testing::HttpServer server;
//   server.on("/feed.xml", tavlo::testing::respond(200, "<rss/>", {{"Content-Type", "application/rss+xml"}}));
//   server.on("/slow", tavlo::testing::respond(200, "late").delayed(std::chrono::milliseconds(300)));
//   server.on("/hop", {tavlo::testing::redirect(302, "/a"), tavlo::testing::respond(200, "second time")});
//   std::string url = server.url("/feed.xml");   // "http://127.0.0.1:<port>/feed.xml"
//   ... fetch it ...
//   EXPECT_EQ(server.count("/feed.xml"), 1u);
//   EXPECT_EQ(server.requests()[0].header("user-agent"), "...");
//
// Each connection carries one request and one answer, then the server closes
// it (the builders add "Connection: close"). An answer is raw bytes, written as
// they are, so any status line, header or broken framing can be played; the
// builders below cover the common forms. Paths without a script get a 404.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  // What happens after `raw` has been written.
  enum class End {
    Close,    // close the connection (a cut body when the framing promised more)
    Hang,     // keep the connection open, silent, until the client leaves
    Endless,  // keep sending `filler` until the client leaves
    Drip,     // send `filler`, then again after each `drip` pause, until the client leaves
  };

  std::string raw;                          // bytes written first, as they are
  std::chrono::milliseconds delay{0};       // wait before the first byte
  std::size_t piece = 0;                    // when set, `raw` goes out in pieces of this size...
  std::chrono::milliseconds pause{0};       // ...with this pause before each piece after the first
  End end = End::Close;
  std::string filler = std::string(16384, 'x');
  std::chrono::milliseconds drip{0};

  Answer delayed(std::chrono::milliseconds d) const { Answer a = *this; a.delay = d; return a; }
  Answer trickled(std::size_t size, std::chrono::milliseconds p) const {
    Answer a = *this; a.piece = size; a.pause = p; return a;
  }
  Answer then_hang() const { Answer a = *this; a.end = End::Hang; return a; }
  Answer then_endless(std::string fill = std::string(16384, 'x')) const {
    Answer a = *this; a.end = End::Endless; a.filler = std::move(fill); return a;
  }
  // Sends `piece` every `pause` for ever: a server that never finishes.
  Answer then_dripping(std::string piece, std::chrono::milliseconds pause) const {
    Answer a = *this; a.end = End::Drip; a.filler = std::move(piece); a.drip = pause; return a;
  }
};

// A status line "HTTP/1.1 <status> <reason>" (a standard reason when `reason`
// is empty), the headers, Content-Length and Connection: close, then `body`.
Answer respond(int status, std::string_view body, const Headers& headers = {}, std::string_view reason = {});
// The same head without Content-Length: the body runs until the connection closes.
Answer respond_unframed(int status, std::string_view body, const Headers& headers = {});
// The body in chunked transfer coding, in pieces of `chunk` bytes.
Answer respond_chunked(int status, std::string_view body, const Headers& headers = {}, std::size_t chunk = 4096);
// The head only (status, headers, Connection: close and the blank line); add
// the body yourself, or use then_endless() / then_hang().
Answer respond_head(int status, const Headers& headers = {});
// A redirect answer with a Location header and an empty body.
Answer redirect(int status, std::string_view location);
// Raw bytes, nothing added.
Answer raw(std::string bytes);

// Compresses `data` into the gzip format.
std::string gzip(std::string_view data);
// Compresses `data` in a content coding: "gzip", "deflate" (with the zlib
// wrapper), "deflate-raw" (bare deflate data, as some servers send under the
// name deflate), "br" or "zstd".
std::string compress(std::string_view coding, std::string_view data);
// `body` gzip-compressed, with "Content-Encoding: gzip" added.
Answer respond_gzip(int status, std::string_view body, const Headers& headers = {});

struct Request {
  std::string method;
  std::string target;   // as sent: path and query
  std::string version;  // "HTTP/1.1"
  Headers headers;      // in the order sent, names as sent
  // The first value of the header `name` (compared case-insensitively), or none.
  std::optional<std::string> header(std::string_view name) const;
  // How many times the header `name` was sent.
  std::size_t header_count(std::string_view name) const;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `target` (which should start with "/").
  std::string url(std::string_view target = "/") const;

  // Scripts the answer to a path. A request matches its exact target first,
  // then its path without the query. The same answer is played every time.
  void on(std::string path, Answer answer);
  // A sequence: the n-th request to the path gets the n-th answer; the last
  // one repeats.
  void on(std::string path, std::vector<Answer> answers);
  // The answer for paths without a script (by default a 404).
  void otherwise(Answer answer);

  // Every request received so far, in arrival order.
  std::vector<Request> requests() const;
  // Requests whose target is `path`, or whose path (without query) is `path`.
  std::size_t count(std::string_view path) const;
  // Connections accepted so far (also those that sent no complete request).
  std::size_t connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavlo::testing
