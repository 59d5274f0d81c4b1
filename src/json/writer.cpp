/*
 * Turns a sequence of open, key, value and close calls into JSON text appended to the caller's
 * buffer. Two parallel stacks, one entry per open container, record whether that container has an
 * item yet, which decides the comma, and whether each value takes a line of its own. after_key_
 * marks that the next value belongs to the key just written, so it gets neither comma nor line
 * break. append_string copies each stretch that needs no escaping with one append.
 */
#include "json/writer.h"

#include "base/decimal.h"
#include "base/utf8.h"

namespace tavlo::json {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Bytes from run up to i are copied in one append only when an escape or replacement interrupts
  // them, or at the end.
  size_t run = 0;  // start of the pending stretch that needs no escaping
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t next = i;
      char32_t cp = base::decode_utf8(s, next);
      // decode_utf8 answers kReplacement both for ill-formed bytes and for a real U+FFFD, so the
      // three-byte form starting 0xEF is told apart and kept as written.
      if (cp != base::kReplacement || (next - i == 3 && p[i] == 0xEF)) {
        i = next;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      // Resumes past every byte the decoder consumed, so the whole ill-formed sequence yields one
      // U+FFFD.
      i = run = next;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::newline_indent(size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  // key() already placed the comma and line break before the key, so the value that follows adds
  // neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;  // the top-level value
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  // The indent equals the open depth: a member of an object nested in an array gets four spaces.
  if (pretty_) newline_indent(has_items_.size());
  else if (lines_.back()) out_.push_back('\n');
}

void Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_items_.push_back(false);
  lines_.push_back(false);
}

void Writer::close(char bracket) {
  bool had = has_items_.back();
  bool lines = lines_.back();
  has_items_.pop_back();
  lines_.pop_back();
  // The container is popped first, so the closing bracket is indented one level less than its
  // items. An empty container closes right after its opening bracket, giving "[]".
  if (pretty_ && had) newline_indent(has_items_.size());
  else if (lines && had) out_.push_back('\n');
  out_.push_back(bracket);
}

void Writer::integer(int64_t v) {
  before_value();
  base::append_decimal(out_, v);
}

// The unsigned overload of append_decimal, for values above the int64_t range.
void Writer::count(uint64_t v) {
  before_value();
  base::append_decimal(out_, v);
}

}  // namespace tavlo::json
