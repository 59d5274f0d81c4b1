// The command argument reader on arbitrary bytes.
//
// The top-level members are found again with the JSON reader; checks: a text
// that is not one JSON object has no keys; a key present answers a value of
// its type (the later of two) or the wrong-type text, a key absent the missing-key text (or
// nothing, for an optional one); texts read are UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/reader.h"
#include "lib/args.h"

using namespace tavlo;

namespace {

constexpr std::string_view kCommand = "fuzz_command";

struct Member {
  std::string key;
  std::optional<std::string> text;  // the value, when it is a string
};

// The members of the text when it is one JSON object, else none at all.
std::vector<Member> object_members(std::string_view text) {
  json::Reader r(text);
  std::vector<Member> members;
  if (!r.begin_object().ok()) return {};
  for (;;) {
    std::string_view key;
    auto more = r.next_key(key);
    if (!more.ok()) return {};
    if (!*more) break;
    Member m{std::string(key), std::nullopt};
    auto value = r.skip();
    if (!value.ok()) return {};
    json::Reader v(*value);
    if (auto kind = v.peek(); kind.ok() && *kind == json::Kind::string) {
      auto s = v.read_string();
      if (s.ok()) m.text = std::move(*s);
    }
    members.push_back(std::move(m));
  }
  if (!r.finish().ok()) return {};
  return members;
}

bool wrong_type(const std::string& e, std::string_view key, std::string_view expected) {
  std::string head = "invalid args `" + std::string(key) + "` for command `" + std::string(kCommand) +
                     "`: invalid type: ";
  return e.rfind(head, 0) == 0 && e.ends_with(", expected " + std::string(expected));
}

void check_key(const app::Args& args, std::string_view key, bool present) {
  const std::string missing = app::Args::missing_key_text(kCommand, key);
  auto t = args.text(kCommand, key);
  auto f = args.flag(kCommand, key);
  auto o = args.optional_text(kCommand, key);
  auto l = args.text_list(kCommand, key);
  if (!present) {
    FUZZ_CHECK(!t && t.error() == missing);
    FUZZ_CHECK(!f && f.error() == missing);
    FUZZ_CHECK(o.ok() && !o->has_value());
    FUZZ_CHECK(!l && l.error() == missing);
    return;
  }
  if (t) FUZZ_CHECK(fuzz::utf8(*t));
  else FUZZ_CHECK(wrong_type(t.error(), key, "a string"));
  if (!f) FUZZ_CHECK(wrong_type(f.error(), key, "a boolean"));
  if (o) {
    FUZZ_CHECK(fuzz::utf8(*o));
  } else {
    FUZZ_CHECK(wrong_type(o.error(), key, "a string"));
  }
  // A text is also an optional text.
  if (t) FUZZ_CHECK(o && *o && **o == *t);
  if (l) {
    for (const auto& s : *l) FUZZ_CHECK(fuzz::utf8(s));
  } else {
    FUZZ_CHECK(wrong_type(l.error(), key, "a sequence") || wrong_type(l.error(), key, "a string"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  app::Args args(text);
  auto members = object_members(text);
  for (const auto& m : members) {
    check_key(args, m.key, true);
    // Of a key given twice the later value counts.
    const Member* last = nullptr;
    for (const auto& other : members)
      if (other.key == m.key) last = &other;
    auto t = args.text(kCommand, m.key);
    FUZZ_CHECK(t.ok() == last->text.has_value());
    if (t) FUZZ_CHECK(*t == *last->text);
  }
  for (std::string_view k : {"address", "items", "guid", "x"}) {
    bool present = false;
    for (const auto& known : members) present = present || known.key == k;
    check_key(args, k, present);
  }
  return 0;
}
