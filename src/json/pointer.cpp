/*
 * Looks values up inside a JSON text by walking it with a fresh Reader on each call, never
 * building a tree. Each answer is a view into the caller's text, except keys and strings, which
 * are decoded into copies. find_pointer resolves one reference token at a time: kind_of says
 * whether the current value is an object or an array, then find_member or element_at narrows the
 * current view to the member or element. The list helpers answer an empty vector both for a value
 * of another kind and for a syntax fault met part way through.
 */
#include "json/pointer.h"

#include <limits>

namespace tavlo::json {
namespace {

// The reference token between two slashes, with its escapes resolved.
std::string unescape_token(std::string_view token) {
  // Each "~0" or "~1" pair is decoded once and left to right, so "a~1b" gives "a/b" and "~01"
  // gives "~1", not "/". A "~" before any other byte is kept as written.
  std::string out;
  out.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// A decimal array index: digits only, no leading zero unless it is "0".
std::optional<size_t> parse_index(std::string_view token) {
  // "0" is accepted, "007" and "" are not. The check before each step refuses any index that would
  // overflow size_t.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  size_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    const size_t d = static_cast<size_t>(c - '0');
    if (v > (std::numeric_limits<size_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Every element before `index` is skipped in full. An array shorter than index + 1 ends with
// next_element answering false, which gives none.
std::optional<std::string_view> element_at(std::string_view value, size_t index) {
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::array || !r.begin_array()) return std::nullopt;
  for (size_t i = 0;; ++i) {
    auto more = r.next_element();
    if (!more || !*more) return std::nullopt;
    auto v = r.skip();
    if (!v) return std::nullopt;
    if (i == index) return *v;
  }
}

}  // namespace

Status check_document(std::string_view text) {
  Reader r(text);
  if (auto v = r.skip(); !v) return Error{v.error()};
  return r.finish();
}

std::optional<Kind> kind_of(std::string_view value) {
  Reader r(value);
  auto kind = r.peek();
  if (!kind) return std::nullopt;
  return *kind;
}

// Members whose key does not match are left unread. next_key then passes over their values because
// a colon is still pending.
std::optional<std::string_view> find_member(std::string_view value, std::string_view key) {
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::object || !r.begin_object()) return std::nullopt;
  std::optional<std::string_view> found;
  for (;;) {
    std::string_view k;
    auto more = r.next_key(k);
    // A syntax fault anywhere in the object gives none, even after a match was found.
    if (!more) return std::nullopt;
    if (!*more) return found;
    if (k == key) {
      auto v = r.skip();
      if (!v) return std::nullopt;
      found = *v;  // a later member of the same name replaces it
    }
  }
}

std::optional<std::string_view> find_pointer(std::string_view value, std::string_view pointer) {
  // An empty pointer names the whole text, unchecked. Any other pointer must start with "/".
  if (pointer.empty()) return value;
  if (pointer.front() != '/') return std::nullopt;
  std::string_view rest = pointer.substr(1);
  std::optional<std::string_view> current = value;
  for (;;) {
    const size_t slash = rest.find('/');
    // When no slash remains, substr(0, npos) takes the rest as the last token. A pointer of "/"
    // looks up the member with the empty key.
    const std::string token = unescape_token(rest.substr(0, slash));
    // Worked case: "/a/0" on {"a":[5]} takes the member "a" as "[5]", then element 0 as "5".
    auto kind = kind_of(*current);
    if (kind == Kind::object) {
      current = find_member(*current, token);
    } else if (kind == Kind::array) {
      auto index = parse_index(token);
      current = index ? element_at(*current, *index) : std::nullopt;
    } else {
      current = std::nullopt;
    }
    if (!current) return std::nullopt;
    if (slash == std::string_view::npos) return current;
    rest = rest.substr(slash + 1);
  }
}

std::vector<std::pair<std::string, std::string_view>> object_members(std::string_view value) {
  std::vector<std::pair<std::string, std::string_view>> out;
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::object || !r.begin_object()) return out;
  for (;;) {
    std::string_view k;
    auto more = r.next_key(k);
    if (!more) return {};
    if (!*more) return out;
    // The key is copied before the reader moves on, because k may view the reader's own scratch
    // buffer, which the next key overwrites and which dies with r.
    std::string key(k);
    auto v = r.skip();
    if (!v) return {};
    out.emplace_back(std::move(key), *v);
  }
}

std::vector<std::string_view> array_elements(std::string_view value) {
  std::vector<std::string_view> out;
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::array || !r.begin_array()) return out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return {};
    if (!*more) return out;
    auto v = r.skip();
    if (!v) return {};
    out.push_back(*v);
  }
}

std::optional<std::string> as_string(std::string_view value) {
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::string) return std::nullopt;
  // read_string decodes escapes, so the answer is the string's content without quotes.
  auto s = r.read_string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

std::optional<int64_t> as_i64(std::string_view value) {
  Reader r(value);
  auto kind = r.peek();
  if (!kind || *kind != Kind::number) return std::nullopt;
  auto n = r.read_number();
  if (!n) return std::nullopt;
  switch (n->type) {
    case Number::Type::signed_integer:
      return n->i;
    case Number::Type::unsigned_integer:
      // A non-negative integer above INT64_MAX gives none rather than wrapping.
      if (n->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(n->u);
    case Number::Type::floating:
      // Doubles include "1.0", "1e3", integers beyond 64 bits and "-0", which scan_number reads as
      // a double.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tavlo::json
