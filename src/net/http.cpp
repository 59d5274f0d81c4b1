#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/decimal.h"
#include "base/utf8.h"
#include "net/content_coding.h"
#include "net/encoding.h"
#include "url/url.h"

namespace tavlo::net {

const char* const kUserAgent = "Tavlo/1.0 (+https://tavlo.moravent.io) RSS reader";

namespace {

using Clock = std::chrono::steady_clock;
using base::decimal;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The code of a status line: "HTTP/", a version ("1.1", "2"), one space,
// three digits, then a space or the end of the line.
std::optional<long> status_code(std::string_view line) {
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  size_t i = 5;
  if (!digit(i)) return std::nullopt;
  ++i;
  if (i < line.size() && line[i] == '.') {
    if (!digit(i + 1)) return std::nullopt;
    i += 2;
  }
  if (i >= line.size() || line[i] != ' ' || !digit(i + 1) || !digit(i + 2) || !digit(i + 3)) return std::nullopt;
  std::string_view rest = line.substr(i + 4);
  if (!rest.empty() && rest.front() != ' ' && !trim_ows(rest).empty()) return std::nullopt;
  return (line[i + 1] - '0') * 100 + (line[i + 2] - '0') * 10 + (line[i + 3] - '0');
}

// The values of a Content-Length header ("10", or a list such as "10, 10"),
// or none when one is not a plain decimal number (the client judges those).
std::optional<std::vector<uint64_t>> length_values(std::string_view value) {
  std::vector<uint64_t> out;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view v = trim_ows(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    out.push_back(n);
  }
  return out;
}

// The transfer codings of a Transfer-Encoding value other than chunked, which
// the client undoes itself: it hands on a body in any other (gzip, deflate)
// still coded, which no reader could take for the answer.
void note_transfer_codings(std::string_view value, std::string& unread) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    coding = trim_ows(coding.substr(0, coding.find(';')));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (coding.empty() || ascii_iequal(coding, "chunked") || ascii_iequal(coding, "identity")) continue;
    if (!unread.empty()) unread += ", ";
    unread += coding;
  }
}

// An error text is shown on a line and kept as a source's last error: at
// most about 300 characters, cut at a character's start.
std::string bounded(std::string text, size_t limit = 300) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\u2026";
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request-response exchange (one hop of a redirect chain).
struct Exchange {
  Exchange(const HttpSettings& s, const url::Url& a) : settings(s), address(a) {}
  const HttpSettings& settings;
  const url::Url& address;

  CURL* easy = nullptr;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};

  bool connected = false;      // the request may go out: read time-outs count from here
  bool saw_status = false;     // a status line arrived
  long line_status = 0;        // the code it carries, as we read it
  bool bad_status = false;
  bool headers_done = false;   // the final response's head is complete
  long status = 0;
  std::optional<std::string> location;
  std::string content_type;             // of the final response: it may name the body's charset
  bool redirect = false;                // this answer is a redirect (300 to 398 with a Location)
  std::optional<url::Url> redirect_to;  // where it leads, when its Location resolves
  bool bad_header = false;
  size_t head_bytes = 0;  // of every head of this exchange, 1xx answers included
  bool head_too_big = false;
  bool too_big = false;
  bool stopped_at_head = false;  // we ended the transfer after the head on purpose
  bool switched = false;         // an answer 101: the server left HTTP
  std::optional<uint64_t> length;     // the Content-Length of this head
  std::string conflicting_lengths;    // two that differ, as "5 and 10"
  std::vector<std::string> codings;   // the Content-Encoding of this head, in the order applied
  std::string unread_transfer;        // its transfer codings other than chunked
  std::optional<ContentDecoder> decoder;  // made when the first body byte arrives
  std::string coding_failure;         // why the body could not be decoded
  bool body_seen = false;
  Clock::time_point last_data;
  // The low-speed check: the span that began with the answer's first bytes
  // (or with the previous span) and the bytes of whole lines and body pieces
  // it has brought so far.
  std::optional<Clock::time_point> span_start;
  size_t span_bytes = 0;

  void received(size_t n) {
    last_data = Clock::now();
    if (!span_start) span_start = last_data;
    span_bytes += n;
  }

  // A line of the trailers after a chunked body: counted with the head and
  // read by the head's rules.
  size_t on_trailer(std::string_view line, size_t n) {
    head_bytes += n;
    if (head_bytes > settings.head_limit) {
      head_too_big = true;
      return 0;
    }
    if (line == "\r\n" || line == "\n" || line.front() == ' ' || line.front() == '\t') return n;
    if (line.find(':') == std::string_view::npos) {
      bad_header = true;
      return 0;
    }
    return n;
  }

  void note_length(std::string_view value) {
    std::optional<std::vector<uint64_t>> values = length_values(value);
    if (!values) return;
    for (uint64_t v : *values) {
      if (length && *length != v && conflicting_lengths.empty())
        conflicting_lengths = decimal(*length) + " and " + decimal(v);
      length = v;
    }
  }

  // Appends decoded bytes to the body, within its limit.
  bool keep(std::string_view data) {
    // The limit is on the decompressed bytes, so a small gzip body that
    // inflates past it stops here.
    if (data.size() > settings.body_limit - body.size()) {
      too_big = true;
      return false;
    }
    body.append(data);
    return true;
  }

  static int on_prereq(void* self, char*, char*, int, int) {
    auto* x = static_cast<Exchange*>(self);
    x->connected = true;
    x->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t n = size * count;
    x->received(n);
    std::string_view line(data, n);
    if (n == 0) return n;
    if (x->headers_done) return x->on_trailer(line, n);
    // A head too large (an endless one above all) is a malformed answer. Our
    // limit comes before the client's own, which it reports as a failure to
    // receive.
    x->head_bytes += n;
    if (x->head_bytes > x->settings.head_limit) {
      x->head_too_big = true;
      return 0;
    }
    // A status line, its protocol name in any letter case as the client
    // takes it. The client reads the code of such a line only when the name
    // is upper case (otherwise it assumes 200), so the code is ours to read.
    if (ascii_iequal(line.substr(0, 5), "HTTP/")) {
      // A new head (after a 1xx answer there is another).
      std::optional<long> code = status_code(line);
      if (!code) {
        x->bad_status = true;
        return 0;
      }
      x->saw_status = true;
      x->line_status = *code;
      x->location.reset();
      x->content_type.clear();
      x->length.reset();
      x->conflicting_lengths.clear();
      x->codings.clear();
      x->unread_transfer.clear();
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      const long code = x->line_status;
      if (code == 101) {
        // No request of ours asks to change protocols: what follows would
        // be another protocol's bytes, not this answer's body.
        x->switched = true;
        return 0;
      }
      if (code >= 100 && code < 200) {
        long client_code = 0;
        curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &client_code);
        if (client_code >= 100 && client_code < 200) return n;
        // The client took this interim head for the final one and would
        // read the real head as the body.
        x->bad_status = true;
        return 0;
      }
      x->headers_done = true;
      x->status = code;
      if (code >= 300 && code <= 398 && x->location) {
        // Resolved against the address of this hop, as a browser would. A
        // Location that does not resolve still makes this a redirect, one
        // that cannot be followed; its body is never the answer.
        x->redirect = true;
        x->redirect_to = url::parse(*x->location, &x->address);
        x->stopped_at_head = true;
        return 0;
      }
      // A body whose length is in doubt is not read.
      if (code < 400 && !x->conflicting_lengths.empty()) return 0;
      if (code >= 400) {
        // Such a body is never read, so an endless one cannot hold us.
        x->stopped_at_head = true;
        return 0;
      }
      return n;
    }
    if (line.front() == ' ' || line.front() == '\t') return n;  // a folded continuation
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      x->bad_header = true;
      return 0;
    }
    std::string_view name = line.substr(0, colon);
    if (ascii_iequal(name, "location")) x->location = std::string(trim_ows(line.substr(colon + 1)));
    if (ascii_iequal(name, "content-type")) x->content_type = trim_ows(line.substr(colon + 1));
    if (ascii_iequal(name, "content-length")) x->note_length(line.substr(colon + 1));
    if (ascii_iequal(name, "content-encoding")) add_content_codings(line.substr(colon + 1), x->codings);
    if (ascii_iequal(name, "transfer-encoding")) note_transfer_codings(line.substr(colon + 1), x->unread_transfer);
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t n = size * count;
    x->received(n);
    x->body_seen = x->body_seen || n > 0;
    if (!x->unread_transfer.empty()) {
      x->coding_failure = "the body is sent in the transfer coding " + x->unread_transfer + ", which is not read";
      return 0;
    }
    if (x->codings.empty()) return x->keep(std::string_view(data, n)) ? n : 0;
    // The body arrives as it was sent; we undo its codings ourselves, so that
    // a compressed stream that never reached its end is not taken for whole.
    if (!x->decoder) {
      auto made = ContentDecoder::make(x->codings);
      if (!made) {
        x->coding_failure = made.error();
        return 0;
      }
      x->decoder.emplace(std::move(*made));
    }
    auto pushed = x->decoder->push(std::string_view(data, n), [x](std::string_view d) { return x->keep(d); });
    if (!pushed) {
      x->coding_failure = pushed.error();
      return 0;
    }
    return x->too_big ? 0 : n;
  }

  // After a transfer the client called complete: whether the body's codings
  // reached their end. An empty body is empty whatever its coding says.
  base::Status body_complete() const {
    if (!decoder || !body_seen) return {};
    return decoder->finish();
  }
};

std::string describe(CURLcode code, const char* errbuf) {
  std::string out = curl_easy_strerror(code);
  std::string_view extra = trim_ows(errbuf);
  // curl often ends its detail with the same general text; say it once.
  const std::string tail = ": " + out;
  if (extra.size() > tail.size() && extra.substr(extra.size() - tail.size()) == tail)
    extra.remove_suffix(tail.size());
  if (!extra.empty() && extra != out) {
    out += ": ";
    out += extra;
  }
  return out;
}

FetchError failure(std::string_view address, std::string_view kind, std::string_view detail) {
  std::string m;
  if (!address.empty()) {
    m += address;
    m += ": ";
  }
  m += kind;
  if (!detail.empty()) {
    m += ": ";
    m += detail;
  }
  return FetchError{std::nullopt, bounded(base::lossy_utf8(m))};
}

FetchError read_failure(std::string_view detail) {
  return FetchError{std::nullopt, bounded(base::lossy_utf8("could not read the response: " + std::string(detail)))};
}

std::string too_big_text(const HttpSettings& s) {
  return "the response body is larger than " + decimal(static_cast<long long>(s.body_limit)) + " bytes";
}

std::string silence_text(const HttpSettings& s) {
  return "no data from the server for " + decimal(static_cast<long long>(s.read_timeout.count())) + " ms";
}

std::string late_text(const HttpSettings& s) {
  return "the answer took longer than " + decimal(static_cast<long long>(s.deadline.count())) + " ms";
}

std::string slow_text(const HttpSettings& s) {
  return "the server sent less than " + decimal(static_cast<long long>(s.low_speed_bytes)) + " bytes in " +
         decimal(static_cast<long long>(s.low_speed_window.count())) + " ms";
}

// The address as error messages show it: a password in it is masked, since
// the message is shown to the reader and kept as a source's last error, and
// a long one (a data: address of a redirect) is cut.
std::string shown(const url::Url& u) {
  if (u.password().empty()) return bounded(u.href(), 160);
  const std::string& h = u.href();
  size_t start = h.find("//") + 2;
  size_t at = h.find('@', start);  // the first "@" ends the user info: others are escaped
  return bounded(h.substr(0, start) + std::string(u.username()) + ":***" + h.substr(at), 160);
}

bool fetchable(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

// The outcome of one hop: a final result, or a redirect with the next
// address (none when its Location does not resolve).
struct Hop {
  std::optional<FetchResult> result;
  std::optional<url::Url> next;
};

thread_local const RequestBound* bound = nullptr;

// Sets the request's options on `x.easy`: the address, the fixed request
// settings and the callbacks into `x`. `headers` must outlive the transfer.
void set_request_options(Exchange& x, curl_slist* headers) {
  CURL* c = x.easy;
  curl_easy_setopt(c, CURLOPT_URL, x.address.href().c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // our own loop follows them
  curl_easy_setopt(c, CURLOPT_PROXY, "");           // never a proxy, whatever the environment says
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);      // the address is already in its final form
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the body's codings are ours to undo
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(x.settings.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, x.errbuf);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Exchange::on_prereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
}

// How a transfer ended: the client finished it (with `code`), or it failed,
// or one of our limits cut it.
struct Ending {
  bool client_failed = false;    // the multi interface itself failed
  bool silent_too_long = false;  // no data for the read time-out
  bool late = false;             // the whole call's deadline passed
  bool slow = false;             // a low-speed span brought too little
  CURLcode code = CURLE_OK;      // the client's own result when it finished
  bool cut = false;              // the thread's request bound ended it
};

// Runs the transfer of `x`, added to `multi`, until the client finishes it
// or the per-read time-out, the low-speed span or `deadline` ends it. The
// multi interface lets us wake often enough to enforce each of them precisely.
Ending run_transfer(CURLM* multi, Exchange& x, Clock::time_point deadline) {
  Ending end;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.client_failed = true;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) end.code = msg->data.result;
      break;
    }
    using std::chrono::milliseconds;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      end.late = true;
      break;
    }
    if (bound != nullptr && bound->reached(now)) {
      end.cut = true;
      break;
    }
    auto wait = std::min(milliseconds(1000), std::chrono::ceil<milliseconds>(deadline - now));
    if (bound != nullptr)
      wait = std::min({wait, milliseconds(100), std::chrono::ceil<milliseconds>(bound->until() - now)});
    if (x.connected) {
      auto idle = std::chrono::duration_cast<milliseconds>(now - x.last_data);
      if (idle >= x.settings.read_timeout) {
        end.silent_too_long = true;
        break;
      }
      wait = std::min(wait, x.settings.read_timeout - idle);
    }
    if (x.span_start) {
      auto spent = std::chrono::duration_cast<milliseconds>(now - *x.span_start);
      if (spent >= x.settings.low_speed_window) {
        if (x.span_bytes < x.settings.low_speed_bytes) {
          end.slow = true;
          break;
        }
        x.span_start = now;
        x.span_bytes = 0;
        spent = milliseconds(0);
      }
      wait = std::min(wait, x.settings.low_speed_window - spent);
    }
    const long wait_ms = std::max(1L, static_cast<long>(wait.count()));
    // Any wait that ends with the socket ready is a wait that saw data:
    // bytes of a head line, or compressed bytes that inflate to nothing yet,
    // count as much as whole lines and body pieces do.
    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), &ready);
    if (ready > 0 && x.connected) {
      x.last_data = Clock::now();
      // The low-speed span starts with the first bytes on the socket, so a
      // status line dripped a byte at a time is cut like any other trickle.
      if (!x.span_start) x.span_start = x.last_data;
    }
  }
  return end;
}

// The outcome of a hop from how its transfer ended and what `x` saw: the
// final result (an error text for every failure), or the redirect's next address.
Hop outcome(Exchange& x, const Ending& end) {
  const HttpSettings& settings = x.settings;
  const auto& [client_failed, silent_too_long, late, slow, code, cut] = end;
  const std::string href = shown(x.address);
  if (client_failed) return {failure(href, "Network Error", "the HTTP client failed"), {}};
  if (cut) return {FetchError{std::nullopt, bound->why()}, {}};
  if (silent_too_long || late || slow) {
    const std::string why = late ? late_text(settings) : slow ? slow_text(settings) : silence_text(settings);
    if (x.headers_done) return {read_failure(why), {}};
    return {failure(href, "Network Error", "Timeout was reached: " + why), {}};
  }
  if (x.redirect) return {std::nullopt, std::move(x.redirect_to)};
  if (x.headers_done && x.status >= 400) {
    return {FetchError{static_cast<std::uint16_t>(x.status), "the server answered " + decimal(x.status)}, {}};
  }
  if (x.switched) return {failure(href, "Bad Status", "the answer 101 switches to another protocol"), {}};
  if (x.bad_status) return {failure(href, "Bad Status", "the status line of the response is malformed"), {}};
  if (x.bad_header) return {failure(href, "Bad Header", "a header line of the response has no colon"), {}};
  if (!x.conflicting_lengths.empty())
    return {failure(href, "Bad Header", "the response gives two lengths, " + x.conflicting_lengths), {}};
  if (x.head_too_big)
    return {failure(href, "Bad Header",
                    "the head of the response is larger than " + decimal(static_cast<long long>(settings.head_limit)) +
                        " bytes"),
            {}};
  if (x.too_big) return {read_failure(too_big_text(settings)), {}};
  if (!x.coding_failure.empty()) return {read_failure(x.coding_failure), {}};
  if (code == CURLE_OK) {
    if (auto whole = x.body_complete(); !whole) return {read_failure(whole.error()), {}};
    return {FetchResult(decode_body(x.body, x.content_type)), {}};
  }

  const std::string detail = describe(code, x.errbuf);
  // The client reads trailer lines itself before handing them on: one past
  // its buffer it reports as if memory had run out, one without a colon as a
  // bad argument. Either way the answer is malformed.
  if (x.headers_done && code == CURLE_RECV_ERROR && std::strstr(x.errbuf, "Out of memory in chunked-encoding"))
    return {failure(href, "Bad Header", "a header line of the response is too long"), {}};
  if (x.headers_done && code == CURLE_BAD_FUNCTION_ARGUMENT)
    return {failure(href, "Bad Header", "a header line of the response has no colon"), {}};
  if (x.headers_done) return {read_failure(detail), {}};  // the head came, the body broke off
  if (!x.connected) {
    if (code == CURLE_COULDNT_RESOLVE_HOST) return {failure(href, "Dns Failed", detail), {}};
    if (code == CURLE_URL_MALFORMAT) return {failure(href, "Bad URL", detail), {}};
    return {failure(href, "Connection Failed", detail), {}};
  }
  // Connected, but no usable head: a status line curl could not read (it
  // calls an unknown protocol "HTTP/0.9"), a broken head, or silence.
  if (!x.saw_status && (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL))
    return {failure(href, "Bad Status", detail), {}};
  if (code == CURLE_WEIRD_SERVER_REPLY) return {failure(href, "Bad Header", detail), {}};
  // The client refuses a single head line past its own limit as if memory
  // had run out; it is the answer that is malformed.
  if (code == CURLE_OUT_OF_MEMORY) return {failure(href, "Bad Header", "a header line of the response is too long"), {}};
  return {failure(href, "Network Error", detail), {}};
}

// One request-response exchange, one hop of a redirect chain: the request
// set up, its transfer run to its end, and what came of it.
Hop exchange(const url::Url& address, std::optional<std::string_view> accept, const HttpSettings& settings,
             Clock::time_point deadline) {
  Exchange x(settings, address);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return {failure(shown(address), "Network Error", "the HTTP client could not start"), {}};
  x.easy = easy.get();

  std::string accept_line = "Accept: ";
  accept_line += accept ? *accept : std::string_view("*/*");
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept_line.c_str()));
  set_request_options(x, headers.get());
  curl_multi_add_handle(multi.get(), x.easy);
  const Ending end = run_transfer(multi.get(), x, deadline);
  curl_multi_remove_handle(multi.get(), x.easy);
  return outcome(x, end);
}

}  // namespace

RequestBound::RequestBound(std::chrono::steady_clock::time_point until, const std::atomic<bool>* stop, std::string why)
    : until_(until), stop_(stop), why_(std::move(why)), outer_(bound) {
  bound = this;
}

RequestBound::~RequestBound() { bound = outer_; }

FetchResult http_get_text(std::string_view address, std::optional<std::string_view> accept) {
  return http_get_text(address, accept, HttpSettings{});
}

FetchResult http_get_text(std::string_view address, std::optional<std::string_view> accept,
                          const HttpSettings& settings) {
  global_init();
  // The address is read the way a browser reads it; one that does not parse
  // is a bad URL before any connection is tried.
  std::optional<url::Url> current = url::parse(address);
  if (!current) return failure({}, "Bad URL", "the address is not a valid absolute URL");
  const Clock::time_point deadline = Clock::now() + settings.deadline;
  int redirects = 0;
  for (;;) {
    // Only http and https, on the first request and on every hop.
    if (!fetchable(*current))
      return failure(shown(*current), "Unknown Scheme", "only http and https addresses are fetched");
    if (bound != nullptr && bound->reached(Clock::now())) return FetchError{std::nullopt, bound->why()};
    Hop hop = exchange(*current, accept, settings, deadline);
    if (hop.result) return std::move(*hop.result);
    if (redirects + 1 >= settings.redirect_limit)
      return failure(shown(*current), "Too Many Redirects",
                     "the redirect limit of " + decimal(settings.redirect_limit) + " was reached");
    if (!hop.next) return failure(shown(*current), "Bad URL", "the Location of a redirect is not a valid address");
    ++redirects;
    current = std::move(hop.next);
  }
}

}  // namespace tavlo::net
