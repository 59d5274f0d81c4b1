/*
 * Turns the simplest answers into JSON text: no value as null, text as a quoted JSON string, a
 * count as a JSON number.
 */
#include "lib/answers.h"

#include "json/writer.h"

namespace tavlo::app {

std::string answer_json(base::Unit) { return "null"; }

std::string answer_json(const std::string& text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string answer_json(uint64_t count) {
  std::string out;
  json::Writer w(out);
  w.count(count);
  return out;
}

}  // namespace tavlo::app
