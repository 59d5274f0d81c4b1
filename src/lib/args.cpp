/*
 * Splits a call's argument text once into its top-level keys, each with the offset and length of
 * its value's text, and reads single values on demand by running a fresh json::Reader over that
 * slice. Each typed read checks the kind with peek before taking anything. On a mismatch, a second
 * reader over the same slice describes the value from its start for the wrong-type error. Every
 * reader builds its errors from the same two texts.
 */
#include "lib/args.h"

#include "json/reader.h"

namespace tavlo::app {

namespace {

// The reader's description of the value `r` stands before, as the type
// message names it. Every value here has passed skip() already, so only a
// number beyond a double's range can fail to be described.
std::string describe(json::Reader& r) {
  auto found = r.describe_next();
  return found ? std::move(*found) : std::string("number");
}

// "invalid args `{key}` for command `{command}`: ", the head of both error texts.
std::string args_error_head(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  return out;
}

}  // namespace

// Any failure, including one after several good members, ends in clear(), so partial arguments
// never count.
Args::Args(std::string json_text) : text_(std::move(json_text)) {
  json::Reader r(text_);
  if (!r.begin_object().ok()) return;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(key);
    if (!more.ok()) break;
    if (!*more) {
      if (r.finish().ok()) return;
      break;  // something after the object: not JSON either
    }
    std::string k(key);  // the view lives only until the next call
    auto value = r.skip();
    if (!value.ok()) break;
    // Offsets, unlike views, stay valid when Args is copied or moved, since text_ then has new
    // storage.
    members_.emplace_back(std::move(k), std::make_pair(static_cast<size_t>(value->data() - text_.data()), value->size()));
  }
  members_.clear();  // not JSON: no keys
}

std::optional<std::string_view> Args::raw(std::string_view key) const {
  std::optional<std::string_view> found;
  // Every member is scanned and the last match wins, so of a duplicated key the later value
  // counts.
  for (const auto& [k, span] : members_) {
    if (k == key) found = std::string_view(text_).substr(span.first, span.second);
  }
  return found;
}

std::string Args::missing_key_text(std::string_view command, std::string_view key) {
  // For command "article" and key "guid": "invalid args `guid` for command `article`: command
  // article missing required key guid".
  std::string out = args_error_head(command, key);
  out += "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string Args::wrong_type_text(std::string_view command, std::string_view key, std::string_view found,
                                  std::string_view expected) {
  return args_error_head(command, key) + json::type_message(found, expected);
}

base::Result<std::string> Args::text(std::string_view command, std::string_view key) const {
  auto v = raw(key);
  if (!v) return base::Error{missing_key_text(command, key)};
  json::Reader r(*v);
  if (auto kind = r.peek(); kind.ok() && *kind == json::Kind::string) {
    auto s = r.read_string();
    if (s) return std::move(*s);
  }
  // A fresh reader because r may already stand past the value it failed on.
  json::Reader again(*v);
  return base::Error{wrong_type_text(command, key, describe(again), "a string")};
}

base::Result<bool> Args::flag(std::string_view command, std::string_view key) const {
  auto v = raw(key);
  if (!v) return base::Error{missing_key_text(command, key)};
  json::Reader r(*v);
  if (auto kind = r.peek(); kind.ok() && *kind == json::Kind::boolean) {
    auto b = r.read_bool();
    if (b) return *b;
  }
  json::Reader again(*v);
  return base::Error{wrong_type_text(command, key, describe(again), "a boolean")};
}

base::Result<bool> Args::optional_flag(std::string_view command, std::string_view key) const {
  auto v = raw(key);
  if (!v) return false;
  json::Reader r(*v);
  // Anything but null goes to flag(), which reads the value again and reports a non-boolean
  // against "a boolean".
  if (auto kind = r.peek(); kind.ok() && *kind == json::Kind::null) return false;
  return flag(command, key);
}

base::Result<std::optional<std::string>> Args::optional_text(std::string_view command, std::string_view key) const {
  auto v = raw(key);
  if (!v) return std::optional<std::string>();
  json::Reader r(*v);
  auto kind = r.peek();
  if (kind.ok() && *kind == json::Kind::null) return std::optional<std::string>();
  if (kind.ok() && *kind == json::Kind::string) {
    auto s = r.read_string();
    if (s) return std::optional<std::string>(std::move(*s));
  }
  json::Reader again(*v);
  return base::Error{wrong_type_text(command, key, describe(again), "a string")};
}

base::Result<std::vector<std::string>> Args::text_list(std::string_view command, std::string_view key) const {
  auto v = raw(key);
  if (!v) return base::Error{missing_key_text(command, key)};
  json::Reader r(*v);
  auto kind = r.peek();
  if (!kind.ok() || *kind != json::Kind::array || !r.begin_array().ok()) {
    json::Reader again(*v);
    return base::Error{wrong_type_text(command, key, describe(again), "a sequence")};
  }
  std::vector<std::string> out;
  for (;;) {
    auto more = r.next_element();
    // The loop ends after the closing bracket; the values were already checked by skip() in the
    // constructor.
    if (!more.ok() || !*more) break;
    auto element = r.peek();
    if (element.ok() && *element == json::Kind::string) {
      auto s = r.read_string();
      if (s) {
        out.push_back(std::move(*s));
        continue;
      }
    }
    // describe(r) uses the reader standing at the offending element, so for ["a", 3] the error
    // names 3, not the array.
    return base::Error{wrong_type_text(command, key, describe(r), "a string")};
  }
  return out;
}

}  // namespace tavlo::app
