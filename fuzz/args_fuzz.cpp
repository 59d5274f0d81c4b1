// The command argument reader on arbitrary bytes.
//
// The top-level members are found again with the JSON reader; checks: a text
// that is not one JSON object has no keys; a key present answers a value of
// its type or the wrong-type text, a key absent the missing-key text (or
// nothing, for an optional one); texts read are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/reader.h"
#include "lib/args.h"

using namespace tavlo;

namespace {

constexpr std::string_view kCommand = "fuzz_command";

// The keys of the text when it is one JSON object, else none at all.
std::vector<std::string> object_keys(std::string_view text) {
  json::Reader r(text);
  std::vector<std::string> keys;
  if (!r.begin_object().ok()) return {};
  for (;;) {
    std::string_view key;
    auto more = r.next_key(key);
    if (!more.ok()) return {};
    if (!*more) break;
    keys.emplace_back(key);
    if (!r.skip().ok()) return {};
  }
  if (!r.finish().ok()) return {};
  return keys;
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
  auto keys = object_keys(text);
  for (const auto& k : keys) check_key(args, k, true);
  for (std::string_view k : {"address", "items", "guid", "x"}) {
    bool present = false;
    for (const auto& known : keys) present = present || known == k;
    check_key(args, k, present);
  }
  return 0;
}
