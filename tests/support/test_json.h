/*
 * Parses JSON text into a JsonValue tree for test tables. JsonReader walks a string_view with a
 * single offset p and recurses through value() for arrays and objects. Any syntax error throws
 * runtime_error naming the offset. parse_test_json reads one value and then allows only
 * whitespace. Objects keep their members in source order, duplicates included.
 */
#pragma once
// A tiny JSON reader for test fixtures (conformance tables), header-only so
// benchmarks can use it too. Not the program's JSON reader: it throws on bad
// input and turns a lone surrogate escape into U+FFFD, as a browser's
// USVString conversion does.

#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::testing {

// One struct holds every kind; only the fields that belong to `kind` are filled, and the rest keep
// their defaults.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::vector<std::pair<std::string, JsonValue>> object;

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  // Linear search that returns the first member with this key; it returns nullptr when the key is
  // absent or the value is not an object.
  const JsonValue* find(std::string_view key) const {
    for (const auto& [k, v] : object)
      if (k == key) return &v;
    return nullptr;
  }
};

namespace detail {

// Writes one code point as 1 to 4 UTF-8 bytes; for example U+00E9 gives C3 A9.
inline void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct JsonReader {
  std::string_view s;
  size_t p = 0;

  [[noreturn]] void fail() { throw std::runtime_error("bad test JSON at " + std::to_string(p)); }
  void ws() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) ++p;
  }
  // Reads exactly four hex digits of either case and advances p; "00e9" gives 0xE9.
  unsigned hex4() {
    if (p + 4 > s.size()) fail();
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[p++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
      else fail();
    }
    return v;
  }
  std::string str() {
    if (s[p] != '"') fail();
    ++p;
    std::string out;
    // Unescaped bytes, control characters included, are copied as they are.
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p >= s.size()) fail();
      char e = s[p++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u = hex4();
          if (u >= 0xD800 && u < 0xDC00 && p + 6 <= s.size() && s[p] == '\\' && s[p + 1] == 'u') {
            size_t save = p;
            p += 2;
            unsigned lo = hex4();
            if (lo >= 0xDC00 && lo < 0xE000) {
              append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
              break;
            }
            // When the second escape is not a low surrogate, p is rewound so it is decoded on its
            // own, and the high half becomes U+FFFD.
            p = save;
          }
          if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
          append_utf8(out, u);
          break;
        }
        default: fail();
      }
    }
    // A string with no closing quote throws.
    if (p >= s.size()) fail();
    ++p;
    return out;
  }
  JsonValue value() {
    ws();
    if (p >= s.size()) fail();
    JsonValue v;
    char c = s[p];
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      v.string = str();
    } else if (c == '[') {
      v.kind = JsonValue::Kind::Array;
      ++p;
      ws();
      if (p < s.size() && s[p] == ']') {
        ++p;
        return v;
      }
      for (;;) {
        v.array.push_back(value());
        ws();
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == ']') {
          ++p;
          break;
        }
        fail();
      }
    } else if (c == '{') {
      v.kind = JsonValue::Kind::Object;
      ++p;
      ws();
      if (p < s.size() && s[p] == '}') {
        ++p;
        return v;
      }
      for (;;) {
        ws();
        std::string k = str();
        ws();
        if (p >= s.size() || s[p] != ':') fail();
        ++p;
        v.object.emplace_back(std::move(k), value());
        ws();
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == '}') {
          ++p;
          break;
        }
        fail();
      }
    } else if (s.substr(p, 4) == "null") {
      p += 4;
    } else if (s.substr(p, 4) == "true") {
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
      p += 4;
    } else if (s.substr(p, 5) == "false") {
      v.kind = JsonValue::Kind::Bool;
      p += 5;
    } else {
      // Gathers the run of sign, digit, dot and exponent characters and lets from_chars read a
      // double from it; it fails when no number can be read at the start.
      size_t start = p;
      while (p < s.size() && (std::string_view("+-.eE0123456789").find(s[p]) != std::string_view::npos)) ++p;
      if (p == start) fail();
      v.kind = JsonValue::Kind::Number;
      if (std::from_chars(s.data() + start, s.data() + p, v.number).ec != std::errc()) fail();
    }
    return v;
  }
};

}  // namespace detail

inline JsonValue parse_test_json(std::string_view text) {
  detail::JsonReader r{text};
  JsonValue v = r.value();
  r.ws();
  // Anything other than whitespace after the first value throws.
  if (r.p != text.size()) r.fail();
  return v;
}

}  // namespace tavlo::testing
