#pragma once
// A streaming JSON writer that appends straight to a text buffer, in the
// compact layout (no whitespace) or the pretty layout (two-space indent,
// ": " after keys, "[]" for an empty array, no final line break).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::json {

enum class Layout { compact, pretty };

// Appends `s` as a JSON string: quotation mark and reverse solidus escaped,
// \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the other
// controls, everything else as raw UTF-8. Ill-formed UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view s);

class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::compact) : out_(out), pretty_(layout == Layout::pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // An array whose every value begins a line of its own, and whose end
  // does too when it has values: "[\n1,\n2\n]" in the compact layout (the
  // pretty one does so anyway). No string holds a raw line break, so a
  // reader can find each value of a long array by its line alone. Ended
  // with end_array.
  void begin_lines() {
    open('[');
    lines_.back() = true;
  }

  // The key of the next member; the value follows with one of the calls below.
  void key(std::string_view k);

  void string(std::string_view s) {
    before_value();
    append_string(out_, s);
  }
  void integer(int64_t v);
  void count(uint64_t v);
  void boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
  }
  void null() {
    before_value();
    out_ += "null";
  }
  // Writes text that is already JSON (one whole value).
  void raw(std::string_view json) {
    before_value();
    out_ += json;
  }

  // An absent value is written null.
  void optional_string(const std::optional<std::string>& s) { s ? string(std::string_view(*s)) : null(); }
  void optional_integer(const std::optional<int64_t>& v) { v ? integer(*v) : null(); }

  // Member shorthands.
  template <typename T>
  void member(std::string_view k, const T& v) {
    key(k);
    write(v);
  }

 private:
  void write(std::string_view s) { string(s); }
  void write(const std::string& s) { string(std::string_view(s)); }
  void write(const char* s) { string(std::string_view(s)); }
  void write(const std::optional<std::string>& s) { optional_string(s); }
  void write(const std::optional<int64_t>& v) { optional_integer(v); }
  void write(int64_t v) { integer(v); }
  void write(uint64_t v) { count(v); }
  void write(bool v) { boolean(v); }

  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_indent(size_t level);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // per open container: has it a member yet?
  std::vector<bool> lines_;      // per open container: a line per value?
};

}  // namespace tavlo::json
