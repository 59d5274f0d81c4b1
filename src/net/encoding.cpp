#include "net/encoding.h"

#include <optional>

#include "base/charset.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace tavlo::net {
namespace {

using base::Encoding;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The XML declaration at the start of `body`, "<?xml" to "?>", or empty. A
// declaration is short, so only the first kilobyte is searched.
std::string_view xml_declaration(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && is_blank(body[i])) ++i;
  std::string_view decl = body.substr(i, 1024);
  if (!decl.starts_with("<?xml") || decl.size() < 6 || !is_blank(decl[5])) return {};
  size_t end = decl.find("?>");
  return end == std::string_view::npos ? std::string_view() : decl.substr(0, end + 2);
}

// The encoding the first bytes show beyond doubt: a byte-order mark (which
// stays in the text as U+FEFF), or, without one, the "<" or "<?" that an XML
// document in UTF-32 or UTF-16 begins with (XML 1.0, appendix F). The two
// marks of UTF-32 come before those of UTF-16, whose little-endian mark
// begins the same way.
std::optional<Encoding> encoding_from_first_bytes(std::string_view b) {
  using namespace std::string_view_literals;
  struct Start {
    std::string_view bytes;
    Encoding encoding;
  };
  static constexpr Start kStarts[] = {
      {"\x00\x00\xFE\xFF"sv, Encoding::utf32be}, {"\xFF\xFE\x00\x00"sv, Encoding::utf32le},
      {"\xEF\xBB\xBF"sv, Encoding::utf8},        {"\xFE\xFF"sv, Encoding::utf16be},
      {"\xFF\xFE"sv, Encoding::utf16le},         {"\x00\x00\x00\x3C"sv, Encoding::utf32be},
      {"\x3C\x00\x00\x00"sv, Encoding::utf32le}, {"\x00\x3C\x00\x3F"sv, Encoding::utf16be},
      {"\x3C\x00\x3F\x00"sv, Encoding::utf16le},
  };
  for (const Start& s : kStarts)
    if (b.starts_with(s.bytes)) return s.encoding;
  return std::nullopt;
}

// Whether `encoding` reads the ASCII the body begins with as written: the
// bytes up to its first byte that is not ASCII, a NUL or a shift or escape
// of the ISO-2022 encodings, at most a kilobyte (the XML declaration, when
// there is one, among them). A body that begins with markup in ASCII is not
// in UTF-16, nor in an encoding that makes other characters of those bytes.
// A start of fewer than four such bytes shows nothing.
bool reads_ascii_as_written(std::string_view body, Encoding encoding) {
  if (encoding == Encoding::replacement) return true;  // refuses every body alike
  size_t n = 0;
  while (n < body.size() && n < 1024) {
    const auto c = static_cast<unsigned char>(body[n]);
    if (c == 0 || c >= 0x80 || c == 0x0E || c == 0x0F || c == 0x1B) break;
    ++n;
  }
  if (n < 4) return true;
  const std::string_view head = body.substr(0, n);
  return base::decode(head, encoding) == head;
}

// Whether a body that is not valid UTF-8 is still UTF-8 in the main: more
// well-formed characters beyond ASCII than ill-formed sequences, as in a
// UTF-8 text with a few damaged bytes. Text in another encoding seldom
// forms UTF-8 sequences by chance.
bool mostly_utf8(std::string_view body) {
  size_t well = 0, ill = 0;
  for (size_t pos = 0; pos < body.size();) {
    if (static_cast<unsigned char>(body[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t c = base::decode_utf8(body, pos);
    const bool real_fffd = pos - start == 3 && body.compare(start, 3, "\xEF\xBF\xBD") == 0;
    ++(c == base::kReplacement && !real_fffd ? ill : well);
  }
  return well > ill;
}

}  // namespace

std::string_view content_type_charset(std::string_view content_type) {
  for (size_t semi = content_type.find(';'); semi != std::string_view::npos; semi = content_type.find(';')) {
    content_type.remove_prefix(semi + 1);
    std::string_view param = trim_blanks(content_type.substr(0, content_type.find(';')));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || base::ascii_lower(trim_blanks(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_blanks(param.substr(eq + 1));
    // Servers quote the value with either quote; an unclosed quote runs to
    // the end of the parameter.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const size_t close = value.find(value.front(), 1);
      value = value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    return value;
  }
  return {};
}

std::string_view declared_xml_encoding(std::string_view body) {
  std::string_view decl = xml_declaration(body);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = decl.substr(at + 8);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (!rest.starts_with('=')) return {};
  rest.remove_prefix(1);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return {};
  size_t close = rest.find(rest.front(), 1);
  return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  if (auto sure = encoding_from_first_bytes(body)) return base::decode(body, *sure);

  // The XML declaration's encoding, when it reads the declaration itself.
  auto declared = [body]() -> std::optional<Encoding> {
    auto e = base::encoding_for_label(declared_xml_encoding(body));
    if (e && !reads_ascii_as_written(body, *e)) e.reset();
    return e;
  };
  if (auto server = base::encoding_for_label(content_type_charset(content_type))) {
    if (*server == Encoding::utf8) {
      if (base::is_valid_utf8(body)) return std::string(body);
      // Servers that send "utf-8" with every file are wrong about a body
      // that is not UTF-8 and says what it is.
      auto d = declared();
      if (d && *d != Encoding::utf8 && !mostly_utf8(body)) return base::decode(body, *d);
      return base::lossy_utf8(body);
    }
    if (reads_ascii_as_written(body, *server)) return base::decode(body, *server);
  }
  if (auto d = declared()) return base::decode(body, *d);
  return base::lossy_utf8(body);
}

}  // namespace tavlo::net
