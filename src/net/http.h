#pragma once
// The one HTTP GET routine: everything the program reads from the network
// comes through `http_get_text`. Callers take an `HttpGet` so tests can put a
// scripted routine in its place.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavlo::net {

// The failure of one request.
struct FetchError {
  // The HTTP status, present only when the server answered 400 or above.
  std::optional<std::uint16_t> status;
  // The text shown to the reader, unchanged, wherever the failure is reported.
  std::string message;

  friend bool operator==(const FetchError&, const FetchError&) = default;
};

// The body of the final response as text, or a FetchError.
class [[nodiscard]] FetchResult {
 public:
  FetchResult(std::string text) : v_(std::in_place_index<0>, std::move(text)) {}
  FetchResult(FetchError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  std::string& value() & { return std::get<0>(v_); }
  const std::string& value() const& { return std::get<0>(v_); }
  std::string&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& operator*() const& { return value(); }
  std::string&& operator*() && { return std::move(*this).value(); }
  const FetchError& error() const { return std::get<1>(v_); }

 private:
  std::variant<std::string, FetchError> v_;
};

// The routine's signature: the address, and the Accept value when the caller
// gives one.
using HttpGet = std::function<FetchResult(std::string_view address, std::optional<std::string_view> accept)>;

// "Tavlo/1.0 (+<maker's address>) RSS reader", sent with every request.
extern const char* const kUserAgent;

// The fixed request settings. Only tests use other values (time-outs in
// milliseconds); the program always uses the defaults.
struct HttpSettings {
  std::chrono::milliseconds connect_timeout{15000};
  // The longest any one wait for data from the server may last.
  std::chrono::milliseconds read_timeout{20000};
  // Counted on the decompressed body; a body of exactly this size is accepted.
  std::size_t body_limit = 10485760;
  // A chain holds at most limit - 1 redirects.
  int redirect_limit = 5;
  // The heads of one answer (status lines and header lines) and the trailers
  // of a chunked body, in bytes: far above what servers send, and below the
  // HTTP client's own limit (300 KB with lines of at most 100 KB), so a head
  // too large is always reported as such.
  std::size_t head_limit = 204800;
  // The longest a whole call may last, redirects included, so every request
  // ends however slowly a server sends. A large feed (a few MB, far less
  // when compressed) arrives in seconds on an ordinary link and within this
  // on a slow one; a refresh waits for no source longer.
  std::chrono::milliseconds deadline{60000};
  // Once the answer has begun, each span of this length must bring at least
  // `low_speed_bytes`, so a trickle is cut well before the deadline. The span
  // is the read time-out's, so a pause the read time-out allows only fails
  // when what surrounds it is a trickle too.
  std::chrono::milliseconds low_speed_window{20000};
  std::size_t low_speed_bytes = 1024;
};

// One GET of an absolute http or https address, following redirects; the
// whole body as text, decoded as decode_body (net/encoding.h) reads it with
// the answer's Content-Type, or a FetchError.
// Nothing is kept between calls; any number may run at once.
FetchResult http_get_text(std::string_view address, std::optional<std::string_view> accept = std::nullopt);

// A bound that work made of several requests puts on the requests its
// thread makes while the bound lives: each ends by `until` at the latest,
// and within a tenth of a second once `*stop` is set (when given), failing
// with `why`; a request started after that fails at once. Bounds do not
// nest: the inner one replaces the outer while it lives.
class RequestBound {
 public:
  RequestBound(std::chrono::steady_clock::time_point until, const std::atomic<bool>* stop, std::string why);
  ~RequestBound();
  RequestBound(const RequestBound&) = delete;
  RequestBound& operator=(const RequestBound&) = delete;

  bool reached(std::chrono::steady_clock::time_point now) const {
    return now >= until_ || (stop_ != nullptr && stop_->load());
  }
  std::chrono::steady_clock::time_point until() const { return until_; }
  const std::string& why() const { return why_; }

 private:
  std::chrono::steady_clock::time_point until_;
  const std::atomic<bool>* stop_;
  std::string why_;
  const RequestBound* outer_;
};
FetchResult http_get_text(std::string_view address, std::optional<std::string_view> accept,
                          const HttpSettings& settings);

}  // namespace tavlo::net
