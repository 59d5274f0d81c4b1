#pragma once
// Web addresses as browsers read them (the WHATWG URL rules): parsing an
// absolute address, resolving a reference against a base, the serialised form
// and its parts, and the application/x-www-form-urlencoded form of texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::url {

// A parsed address. It is only ever built by `parse` and `parse_plain`, so it
// is always valid; every part is a view into `href()`.
class Url {
 public:
  // The serialised form (taken along from an address about to go).
  const std::string& href() const& { return href_; }
  std::string href() && { return std::move(href_); }
  // The scheme in lower case, without ":".
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username() const { return part(user_start_, user_end_); }
  std::string_view password() const { return part(pass_start_, pass_end_); }
  // False for addresses such as "mailto:x" that have no host at all; a
  // "file:///x" address has a host, the empty one.
  bool has_host() const { return has_host_; }
  // The serialised host without the port: a lower-case domain, dotted IPv4,
  // "[...]" IPv6, or an opaque host of a non-special scheme. Empty when none.
  std::string_view host() const { return part(host_start_, host_end_); }
  // The port; none when absent or the scheme's default (which is dropped).
  std::optional<std::uint16_t> port() const {
    if (port_ < 0) return std::nullopt;
    return static_cast<std::uint16_t>(port_);
  }
  // The serialised path ("/a/b", or the opaque path of "mailto:x").
  std::string_view path() const { return part(path_start_, path_end_); }
  bool has_opaque_path() const { return opaque_path_; }
  // The query without "?", none when the address has no "?".
  std::optional<std::string_view> query() const {
    if (query_start_ == kNone) return std::nullopt;
    return part(query_start_ + 1, query_end_);
  }
  // The fragment without "#", none when the address has no "#".
  std::optional<std::string_view> fragment() const {
    if (fragment_start_ == kNone) return std::nullopt;
    return part(fragment_start_ + 1, static_cast<std::uint32_t>(href_.size()));
  }
  // http, https, ws, wss, ftp or file.
  bool is_special() const { return special_; }
  // The serialised origin ("https://host:port"), or "null" for an opaque one.
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Builder;
  Url() = default;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::string_view part(std::uint32_t b, std::uint32_t e) const { return std::string_view(href_).substr(b, e - b); }

  std::string href_;
  std::uint32_t scheme_end_ = 0;
  std::uint32_t user_start_ = 0, user_end_ = 0;
  std::uint32_t pass_start_ = 0, pass_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::uint32_t query_start_ = kNone, query_end_ = 0;
  std::uint32_t fragment_start_ = kNone;
  std::int32_t port_ = -1;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses `input` as an address, resolved against `base` when one is given
// (a relative reference needs one). None when the input is not a valid URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// What parse(input, &base) gives, at a fraction of its cost, for the plainest
// forms a page links to: a path ("/a/b.xml", "b.xml") against an http or https
// base, or an http or https address with a lower-case ASCII domain, each with
// or without a query, all of bytes that no step of the parser changes. None
// for any other input, which parse then reads.
std::optional<Url> parse_plain(std::string_view input, const Url& base);

// The application/x-www-form-urlencoded bytes of a text: ASCII letters and
// digits and "*-._" as they are, a space as "+", every other byte as "%XX"
// with upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// Splits a form body (or a query) at "&" into name-value pairs, "+" read as a
// space and percent escapes decoded; bytes that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view form);

// Decodes "%XX" escapes (an invalid escape stays as written); the bytes are
// returned as they are, not checked as UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace tavlo::url
