#pragma once
// A small, lenient XML pull reader over a document held in memory.
//
// It knows no DTD and loads nothing: only the five predefined entities and
// numeric character references are resolved. A text piece holding any other
// reference (or a malformed one) is dropped whole, without error. Comments,
// processing instructions, the XML declaration and a DOCTYPE are reported and
// may be ignored. An empty-element tag is one event. An end tag must name the
// innermost open element; the end of the input ends the document even while
// elements are still open.
//
// Views returned by the reader point into the document or into the reader's
// own buffers; they stay valid until the next call of next().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::xml {

enum class Event {
  start,        // <name ...>
  end,          // </name>
  empty,        // <name .../>
  text,         // character data, references resolved
  cdata,        // <![CDATA[...]]>, content as written
  comment,      // <!--...-->
  pi,           // <?...?>, the XML declaration included
  doctype,      // <!DOCTYPE ...>
  eof,          // the end of the input (repeats)
  error,        // a read error; see error() (repeats)
};

struct Options {
  // Trim XML whitespace (space, tab, CR, LF) from both ends of every text
  // piece and leave out pieces of whitespace only.
  bool trim_text = false;
};

// One attribute of a start or empty-element tag, as written.
struct Attribute {
  std::string_view name;  // qualified name
  std::string_view raw;   // value between the quotes, references unresolved
};

// Resolves the predefined entities and numeric references of `raw`, appending
// to `out`. False (with `out` partly written) when a reference is unknown or
// malformed, or a bare "&" stands in the text.
bool unescape(std::string_view raw, std::string& out);

// Iterates the readable attributes of a tag's attribute text; attributes the
// reader cannot read (no "=", an unquoted or unterminated value) are passed over.
class AttributeIterator {
 public:
  AttributeIterator() = default;
  explicit AttributeIterator(std::string_view rest) : rest_(rest) { advance(); }
  const Attribute& operator*() const { return cur_; }
  const Attribute* operator->() const { return &cur_; }
  AttributeIterator& operator++() {
    advance();
    return *this;
  }
  bool operator==(const AttributeIterator& o) const { return done_ == o.done_ && (done_ || rest_.data() == o.rest_.data()); }

 private:
  void advance();
  std::string_view rest_;
  Attribute cur_;
  bool done_ = true;
};

struct AttributeRange {
  std::string_view text;
  AttributeIterator begin() const { return AttributeIterator(text); }
  AttributeIterator end() const { return {}; }
};

class Reader {
 public:
  explicit Reader(std::string_view document, Options options = {});

  // Reads the next event.
  Event next();

  Event event() const { return event_; }

  // Start, empty and end tags: the qualified name as written.
  std::string_view name() const { return name_; }
  // The part of name() after its first ":" (the whole name without one).
  std::string_view local_name() const;

  // Start and empty tags: their attributes in document order.
  AttributeRange attributes() const { return {attr_text_}; }

  // Text: the resolved text. CDATA, comment, pi, doctype: the content as written.
  std::string_view text() const { return text_; }

  // Error: "syntax error: ..." or "ill-formed document: ...".
  const std::string& error() const { return error_; }

  // Elements open after the current event (a start tag counts itself).
  size_t depth() const { return open_.size(); }

  // Byte offset where the current event begins.
  size_t offset() const { return event_begin_; }
  // Byte offset just past the current event (past the ">" of a tag), where
  // the markup inside a start tag's element begins.
  size_t end_offset() const { return pos_; }

 private:
  Event fail(std::string message);
  Event read_markup();
  Event read_tag();
  Event read_end_tag();
  Event read_bang();
  Event read_pi();

  std::string_view doc_;
  size_t pos_ = 0;
  size_t event_begin_ = 0;
  Options options_;
  Event event_ = Event::eof;
  bool finished_ = false;

  std::string_view name_;
  std::string_view attr_text_;
  std::string_view text_;
  std::string text_buf_;
  std::string error_;
  // Names of the open elements, innermost last (views into the document).
  std::vector<std::string_view> open_;
};

}  // namespace tavlo::xml
