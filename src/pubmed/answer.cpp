/*
 * Turns a research service's answer that came with a success status but is not the expected kind
 * into one sentence for the reader. `answer_fault` drops a leading UTF-8 byte order mark and
 * surrounding white space, then branches on the first character. '<' leads to XML checks (an ERROR
 * element, HTML markers, a kind mismatch, truncation), '{' or '[' leads to JSON checks, and
 * anything else is quoted as plain text. `shown_text` flattens and limits every quoted piece.
 */
#include "pubmed/answer.h"

#include "base/unicode.h"
#include "json/pointer.h"
#include "xml/reader.h"

namespace tavlo::pubmed {
namespace {

std::string_view without_mark(std::string_view body) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (body.starts_with(kMark)) body.remove_prefix(kMark.size());
  return body;
}

// Lowers ASCII letters only, in at most the first `n` bytes, so the HTML test is case-blind and
// looks no further than that.
std::string ascii_lower_head(std::string_view s, size_t n) {
  std::string out(s.substr(0, n));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_html(std::string_view body) {
  const std::string head = ascii_lower_head(body, 1024);
  return head.starts_with("<!doctype html") || head.find("<html") != std::string::npos ||
         head.find("<body") != std::string::npos;
}

// The text of the first ERROR element (NCBI's form of a refusal in XML).
std::optional<std::string> error_element(std::string_view body) {
  xml::Reader r(body);
  for (;;) {
    switch (r.next()) {
      case xml::Event::start:
        // Both spellings count as the service's refusal; the consecutive text events after the
        // start tag are joined as its message.
        if (r.local_name() == "ERROR" || r.local_name() == "Error") {
          std::string text;
          while (r.next() == xml::Event::text) text += r.text();
          return text;
        }
        break;
      case xml::Event::eof:
      case xml::Event::error:
        return std::nullopt;
      default:
        break;
    }
  }
}

}  // namespace

bool xml_cut_short(std::string_view body) {
  body = base::trim(without_mark(body));
  if (!body.starts_with('<')) return false;
  xml::Reader r(body);
  for (;;) {
    switch (r.next()) {
      // Reaching the end with an element still open means the answer stopped partway.
      case xml::Event::eof: return r.depth() > 0;
      // Another reader error counts as truncation only when no '>' follows the reader's offset,
      // meaning the body ends inside a tag; other malformed XML is not called cut short.
      case xml::Event::error: return body.find('>', r.offset()) == std::string_view::npos;
      default: break;
    }
  }
}

std::string shown_text(std::string_view text, size_t limit) {
  std::string line;
  bool space = false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Leading white space is dropped and runs collapse to one space; trailing white space is
      // never written. "  a \n b  " becomes "a b".
      space = !line.empty();
      continue;
    }
    if (b < 0x20 || b == 0x7F) continue;
    if (space) line.push_back(' ');
    space = false;
    line.push_back(c);
  }
  if (line.size() <= limit) return line;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  line.resize(cut);
  return line + "\u2026";
}

std::optional<std::string> answer_fault(std::string_view service, std::string_view body, AnswerKind expected) {
  const std::string who(service);
  body = base::trim(without_mark(body));
  if (body.empty()) return who + " answered with an empty answer";
  if (body.front() == '<') {
    if (auto own = error_element(body)) {
      const std::string text = shown_text(*own);
      // An ERROR element with empty text still counts as a refusal, without a quoted reason.
      return text.empty() ? who + " refused the request" : who + " refused the request: " + text;
    }
    if (is_html(body)) return who + " answered with an HTML page";
    if (expected == AnswerKind::json) return who + " answered with XML, not JSON";
    if (xml_cut_short(body)) return "the " + who + " answer is cut short";
    return std::nullopt;
  }
  if (body.front() == '{' || body.front() == '[') {
    const auto checked = json::check_document(body);
    if (checked) {
      const std::optional<std::string_view> own = json::find_pointer(body, "/error");
      const std::optional<std::string> text = own ? json::as_string(*own) : std::nullopt;
      // The "/error" lookup runs only on well-formed JSON, and only a string that is non-empty
      // once shown counts.
      if (text && !shown_text(*text).empty()) return who + " refused the request: " + shown_text(*text);
    }
    if (expected == AnswerKind::xml) return who + " answered with JSON, not XML";
    // Only the checker's "EOF while parsing" message marks truncation; other JSON faults give
    // nullopt, leaving the caller's own message.
    if (!checked && checked.error().starts_with("EOF while parsing")) return "the " + who + " answer is cut short";
    return std::nullopt;
  }
  return who + " answered with plain text: " + shown_text(body, 120);
}

}  // namespace tavlo::pubmed
