#pragma once
// Undoing the content codings of an answer's body (gzip, deflate, br, zstd)
// as its pieces arrive. The HTTP client is told to hand the body over as it
// came, because it does not say whether a compressed stream reached its end:
// a body cut short inside its stream would pass for a whole one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavlo::net {

namespace detail {
struct CodingLayer;
}

// The codings of a Content-Encoding header value, in the order they were
// applied: names lower-cased, blanks around them and empty names dropped,
// "identity" left out.
void add_content_codings(std::string_view header_value, std::vector<std::string>& codings);

class ContentDecoder {
 public:
  // Where the decoded bytes go; false stops decoding (a limit was reached).
  using Sink = std::function<bool(std::string_view decoded)>;

  // A decoder for `codings` (the order of add_content_codings); fails with
  // the text for the reader when a coding is unknown. (The HTTP client
  // itself refuses an answer of more than five.)
  static base::Result<ContentDecoder> make(const std::vector<std::string>& codings);

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

  // Decodes the next piece of the body into `sink`. Fails with the text for
  // the reader when the data is damaged. Bytes after the end of the outer
  // stream are passed over, as they always were.
  base::Status push(std::string_view piece, const Sink& sink);
  // After the last piece: fails unless every stream reached its end.
  base::Status finish() const;

 private:
  ContentDecoder() = default;
  base::Status push_into(size_t layer, std::string_view piece, const Sink& sink);
  std::vector<std::unique_ptr<detail::CodingLayer>> layers_;  // the last coding applied first
  bool stopped_ = false;                         // the sink asked to stop
};

}  // namespace tavlo::net
