#include "feed/encoding.h"

#include <optional>

#include "base/charset.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace tavlo::feed {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_utf8_name(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return lower == "utf-8" || lower == "utf8";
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

// `body` read as `name`, or none when no converter knows that name or the
// body shows it is wrong: an encoding that does not read the body's own
// ASCII XML declaration as written (a "UTF-16" label on such a body) is not
// the body's.
std::optional<std::string> read_as(std::string_view body, std::string_view name, std::string_view declaration) {
  if (is_utf8_name(name)) return base::lossy_utf8(body);
  if (!declaration.empty() && base::decode_charset(declaration, name) != declaration) return std::nullopt;
  return base::decode_charset(body, name);
}

// The encoding a byte-order mark names, or empty. The mark is the surest
// word of all; these encodings read it as the character U+FEFF.
std::string_view bom_encoding(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (body.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (body.starts_with("\xFE\xFF")) return "UTF-16BE";
  return {};
}

}  // namespace

std::string_view content_type_charset(std::string_view content_type) {
  for (size_t semi = content_type.find(';'); semi != std::string_view::npos; semi = content_type.find(';')) {
    content_type.remove_prefix(semi + 1);
    std::string_view param = trim_blanks(content_type.substr(0, content_type.find(';')));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || base::ascii_lower(trim_blanks(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_blanks(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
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
  const std::string_view declaration = xml_declaration(body);
  for (std::string_view name : {bom_encoding(body), content_type_charset(content_type), declared_xml_encoding(body)}) {
    if (name.empty()) continue;
    if (auto text = read_as(body, name, declaration)) return std::move(*text);
  }
  return base::lossy_utf8(body);
}

}  // namespace tavlo::feed
