/*
 * Implements the pull reader declared in reader.h. next() scans from pos_: bytes up to the next
 * "<" become a text event, and a "<" is passed to read_markup, which picks a reader for end tags,
 * "<!" markup, "<?" instructions or tags by the byte after it. Each reader sets name_, attr_text_
 * or text_, moves pos_ past what it consumed and stores the event. open_ is a stack of start-tag
 * names that end tags must match. fail() sets finished_, so every later next() returns the same
 * error.
 */
#include "xml/reader.h"

#include <cstring>

#include "base/utf8.h"

namespace tavlo::xml {
namespace {

constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_xml_space(s[b])) ++b;
  while (e > b && is_xml_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Callers search from an offset just past an opener, which can lie beyond the end of a cut-off
// document; such an offset yields npos.
size_t find_from(std::string_view s, std::string_view what, size_t from) {
  return from > s.size() ? std::string_view::npos : s.find(what, from);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scalar value of a numeric reference body ("#123" or "#x7B"), or -1.
int64_t numeric_reference(std::string_view ref) {
  ref.remove_prefix(1);  // '#'
  int base = 10;
  if (!ref.empty() && ref[0] == 'x') {
    base = 16;
    ref.remove_prefix(1);
  }
  if (ref.empty()) return -1;
  int64_t v = 0;
  for (char c : ref) {
    int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return -1;
    v = v * base + d;
    if (v > 0x10FFFF) return -1;
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return -1;
  return v;
}

const char kTagNotClosed[] = "syntax error: tag not closed: `>` not found before end of input";

}  // namespace

// Runs between references are copied unchanged, and each reference is the text up to the next ";".
// For example "a&lt;b" becomes "a<b", while "a & b" has no ";" and fails. "&;" is an empty
// reference and falls through to the failing branch.
bool unescape(std::string_view raw, std::string& out) {
  size_t i = 0;
  for (;;) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return true;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return false;
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (!ref.empty() && ref[0] == '#') {
      int64_t v = numeric_reference(ref);
      if (v < 0) return false;
      base::append_utf8(out, static_cast<char32_t>(v));
    } else {
      return false;
    }
    i = semi + 1;
  }
}

// done_ is set first so that any return that does not find an attribute ends the iteration. For `
// a="1" b c='2'` the iterator yields a=1, passes over b because no "=" follows it, then yields
// c=2.
void AttributeIterator::advance() {
  done_ = true;
  for (;;) {
    size_t i = 0, n = rest_.size();
    while (i < n && is_xml_space(rest_[i])) ++i;
    if (i == n) {
      rest_ = {};
      return;
    }
    size_t k = i;
    while (k < n && !is_xml_space(rest_[k]) && rest_[k] != '=' && rest_[k] != '"' && rest_[k] != '\'') ++k;
    std::string_view key = rest_.substr(i, k - i);
    size_t j = k;
    while (j < n && is_xml_space(rest_[j])) ++j;
    if (j < n && rest_[j] == '=') {
      ++j;
      while (j < n && is_xml_space(rest_[j])) ++j;
      if (j < n && (rest_[j] == '"' || rest_[j] == '\'')) {
        size_t close = rest_.find(rest_[j], j + 1);
        if (close == std::string_view::npos) {  // unterminated: nothing more to read
          rest_ = {};
          return;
        }
        std::string_view value = rest_.substr(j + 1, close - j - 1);
        rest_ = rest_.substr(close + 1);
        // A quoted value with no name before it is consumed but not reported.
        if (key.empty()) continue;
        cur_ = {key, value};
        done_ = false;
        return;
      }
      // An unquoted value: pass over it.
      while (j < n && !is_xml_space(rest_[j])) ++j;
      rest_ = rest_.substr(j);
      continue;
    }
    // A name without "=" (or a stray quote): pass over it.
    rest_ = rest_.substr(k > i ? k : i + 1);
  }
}

Reader::Reader(std::string_view document, Options options) : doc_(document), options_(options) {
  // A UTF-8 byte order mark is skipped. Offsets are still counted from the true start of the
  // document.
  if (doc_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

std::string_view Reader::local_name() const {
  size_t colon = name_.find(':');
  return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
}

Event Reader::fail(std::string message) {
  error_ = std::move(message);
  finished_ = true;
  return event_ = Event::error;
}

// Text with references is resolved into text_buf_, which is why a text view lasts only until the
// next call. With trim_text, pieces that are only whitespace are skipped by continuing the loop.
Event Reader::next() {
  if (finished_) return event_;
  const size_t n = doc_.size();
  for (;;) {
    if (pos_ >= n) {
      finished_ = true;
      return event_ = Event::eof;
    }
    event_begin_ = pos_;
    if (doc_[pos_] == '<') return read_markup();
    const void* lt = std::memchr(doc_.data() + pos_, '<', n - pos_);
    size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - doc_.data()) : n;
    std::string_view raw = doc_.substr(pos_, end - pos_);
    pos_ = end;
    if (options_.trim_text) {
      raw = trim_xml_space(raw);
      if (raw.empty()) continue;
    }
    if (raw.find('&') == std::string_view::npos) {
      text_ = raw;
    } else {
      text_buf_.clear();
      if (!unescape(raw, text_buf_)) continue;  // an unknown or broken reference drops the piece
      text_ = text_buf_;
    }
    return event_ = Event::text;
  }
}

Event Reader::read_markup() {
  // A "<" as the last byte goes to read_tag, which then fails because no ">" follows.
  if (pos_ + 1 < doc_.size()) {
    char c = doc_[pos_ + 1];
    if (c == '/') return read_end_tag();
    if (c == '!') return read_bang();
    if (c == '?') return read_pi();
  }
  return read_tag();
}

Event Reader::read_tag() {
  const size_t n = doc_.size();
  size_t i = pos_ + 1;
  while (i < n && !is_xml_space(doc_[i]) && doc_[i] != '/' && doc_[i] != '>') ++i;
  size_t name_end = i;
  char quote = 0;
  // A ">" inside a quoted attribute value does not close the tag. In `<a x="1>2"/>` the content is
  // `a x="1>2"/`, the trailing "/" makes an empty event, the name is "a" and the attribute text is
  // ` x="1>2"`.
  for (; i < n; ++i) {
    char c = doc_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= n) return fail(kTagNotClosed);
  std::string_view content = doc_.substr(pos_ + 1, i - pos_ - 1);
  pos_ = i + 1;
  bool empty = !content.empty() && content.back() == '/';
  if (empty) content.remove_suffix(1);
  size_t name_len = name_end - (event_begin_ + 1);
  // The clamp keeps the name split inside content after the "/" is removed.
  if (name_len > content.size()) name_len = content.size();
  name_ = content.substr(0, name_len);
  attr_text_ = content.substr(name_len);
  if (empty) return event_ = Event::empty;
  // Only start tags are pushed onto open_, since an empty-element tag closes itself.
  open_.push_back(name_);
  return event_ = Event::start;
}

Event Reader::read_end_tag() {
  // read_markup calls this only when pos_+1 is below the size, so the length passed to memchr is
  // never negative.
  const void* gt = std::memchr(doc_.data() + pos_ + 2, '>', doc_.size() - pos_ - 2);
  if (!gt) return fail(kTagNotClosed);
  size_t close = static_cast<size_t>(static_cast<const char*>(gt) - doc_.data());
  std::string_view name = doc_.substr(pos_ + 2, close - pos_ - 2);
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  pos_ = close + 1;
  name_ = name;
  attr_text_ = {};
  if (open_.empty()) {
    return fail("ill-formed document: close tag `</" + std::string(name) + ">` does not match any open tag");
  }
  // The name must equal the innermost open name exactly. For example `<a><b></a>` fails, expecting
  // `</b>`.
  if (open_.back() != name) {
    return fail("ill-formed document: expected `</" + std::string(open_.back()) + ">`, but `</" + std::string(name) +
                ">` was found");
  }
  open_.pop_back();
  return event_ = Event::end;
}

Event Reader::read_bang() {
  const size_t n = doc_.size();
  // rest is everything after "<!". Comment and CDATA openers are compared case-sensitively, while
  // DOCTYPE is compared ignoring case.
  std::string_view rest = doc_.substr(pos_ + 2);
  // `fold` compares the letters of `rest` upper-cased.
  auto matches = [&](std::string_view what, size_t count, bool fold) {
    for (size_t k = 0; k < count; ++k) {
      char c = rest[k];
      if (fold && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != what[k]) return false;
    }
    return true;
  };
  auto starts = [&](std::string_view what, bool fold) {
    return rest.size() >= what.size() && matches(what, what.size(), fold);
  };
  // At the end of the input a cut-off opener still tells what was meant.
  auto cut_prefix_of = [&](std::string_view what, bool fold) {
    return !rest.empty() && rest.size() < what.size() && matches(what, rest.size(), fold);
  };
  // A comment or CDATA section: its text runs from after the opener to the closer.
  auto section = [&](std::string_view opener, std::string_view closer, Event kind, const char* unclosed) {
    const size_t start = pos_ + 2 + opener.size();
    // The search for the closer starts after the full opener, so `<!-->` does not close itself and
    // fails as an unclosed comment. After a cut-off opener, start can pass the end of the
    // document, and find_from then reports npos.
    size_t close = find_from(doc_, closer, start);
    if (close == std::string_view::npos) return fail(unclosed);
    text_ = doc_.substr(start, close - start);
    pos_ = close + closer.size();
    return event_ = kind;
  };
  if (starts("--", false) || cut_prefix_of("--", false))
    return section("--", "-->", Event::comment,
                   "syntax error: comment not closed: `-->` not found before end of input");
  if (starts("[CDATA[", false) || cut_prefix_of("[CDATA[", false))
    return section("[CDATA[", "]]>", Event::cdata,
                   "syntax error: CDATA not closed: `]]>` not found before end of input");
  if (starts("DOCTYPE", true) || cut_prefix_of("DOCTYPE", true)) {
    // The internal subset may hold ">" inside brackets or quotes.
    size_t i = pos_ + 9;
    int brackets = 0;
    char quote = 0;
    for (; i < n; ++i) {
      char c = doc_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // A stray "]" never pushes the count below zero, so it cannot hide a later ">".
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        break;
      }
    }
    if (i >= n) return fail("syntax error: DOCTYPE not closed: `>` not found before end of input");
    std::string_view content = doc_.substr(pos_ + 9, i - pos_ - 9);
    pos_ = i + 1;
    // The trimmed body must begin with a name. For example `<!DOCTYPE html>` reports "html", and
    // `<!DOCTYPE [..]>` fails.
    std::string_view body = trim_xml_space(content);
    if (body.empty() || body[0] == '[')
      return fail("ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type");
    text_ = body;
    return event_ = Event::doctype;
  }
  return fail("syntax error: unknown or missed symbol in markup");
}

Event Reader::read_pi() {
  size_t close = find_from(doc_, "?>", pos_ + 2);
  if (close == std::string_view::npos)
    return fail("syntax error: processing instruction or xml declaration not closed: `?>` not found before end of input");
  // `<?xml version="1.0"?>` reports `xml version="1.0"`.
  text_ = doc_.substr(pos_ + 2, close - pos_ - 2);
  pos_ = close + 2;
  return event_ = Event::pi;
}

}  // namespace tavlo::xml
