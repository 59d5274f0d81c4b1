// The URL parser on arbitrary bytes. An input with a NUL byte is read as
// "reference NUL base"; otherwise as an absolute address.
//
// Checks: the serialised form is printable ASCII, its parts stand where the Url says,
// and it parses back to itself (alone and against the base); the query's
// pairs are UTF-8; form_decode undoes form_encode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "url/url.h"

using namespace tavlo;

namespace {

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x7F || static_cast<unsigned char>(c) < 0x20) return false;  // an opaque path may hold spaces
  return true;
}

void check(const url::Url& u, const url::Url* base) {
  const std::string& href = u.href();
  FUZZ_CHECK(ascii(href));
  FUZZ_CHECK(!u.scheme().empty());
  FUZZ_CHECK(href.compare(0, u.scheme().size() + 1, std::string(u.scheme()) + ":") == 0);
  if (u.query()) FUZZ_CHECK(href.find("?" + std::string(*u.query())) != std::string::npos);
  if (u.fragment()) FUZZ_CHECK(href.ends_with("#" + std::string(*u.fragment())));
  FUZZ_CHECK(!u.origin().empty());
  for (const auto& [k, v] : url::form_decode(u.query().value_or(""))) {
    FUZZ_CHECK(fuzz::utf8(k));
    FUZZ_CHECK(fuzz::utf8(v));
  }
  auto again = url::parse(href);
  if (!again) std::fprintf(stderr, "href does not parse: %s\n", href.c_str());
  FUZZ_CHECK(again.has_value());
  if (again->href() != href) std::fprintf(stderr, "href %s\nparses to %s\n", href.c_str(), again->href().c_str());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->host() == u.host() && again->path() == u.path() && again->port() == u.port());
  if (base) {
    auto against = url::parse(href, base);
    FUZZ_CHECK(against.has_value() && against->href() == href);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  if (nul == std::string_view::npos) {
    if (auto u = url::parse(in)) check(*u, nullptr);
  } else {
    std::string_view ref = in.substr(0, nul);
    std::string_view base_text = in.substr(nul + 1);
    if (auto base = url::parse(base_text)) {
      check(*base, nullptr);
      if (auto u = url::parse(ref, &*base)) check(*u, &*base);
    }
  }

  for (const auto& [k, v] : url::form_decode(in)) {
    FUZZ_CHECK(fuzz::utf8(k));
    FUZZ_CHECK(fuzz::utf8(v));
  }
  if (fuzz::utf8(in) && !in.empty()) {
    auto pairs = url::form_decode(url::form_encode(in));
    FUZZ_CHECK(pairs.size() == 1);
    FUZZ_CHECK(pairs[0].first == in && pairs[0].second.empty());
  }
  std::string decoded = url::percent_decode(in);
  FUZZ_CHECK(decoded.size() <= in.size());
  return 0;
}
