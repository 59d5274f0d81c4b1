// The JSON reader and the record readers on arbitrary bytes.
//
// Checks: every error is positioned; every string and key read is UTF-8; a
// value the typed reads walk whole is one skip() accepts, and a text skip() rejects fails the typed reads with the same
// error; writing what the walk read and walking that again gives the same
// text; the records read_library reads come back unchanged through the
// shared file's writer.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "store/record_reader.h"
#include "store/serialise.h"
#include "store/sync.h"

using namespace tavlo;

namespace {

// Walks one value with the typed reads, writing it again through `w`.
base::Status walk(json::Reader& r, json::Writer& w) {
  auto kind = r.peek();
  if (!kind) return base::Error{kind.error()};
  switch (*kind) {
    case json::Kind::null: {
      if (auto taken = r.take_null(); !taken) return base::Error{taken.error()};
      w.null();
      return {};
    }
    case json::Kind::boolean: {
      auto b = r.read_bool();
      if (!b) return base::Error{b.error()};
      w.boolean(*b);
      return {};
    }
    case json::Kind::number: {
      auto n = r.read_number();
      if (!n) return base::Error{n.error()};
      if (n->type == json::Number::Type::unsigned_integer) {
        w.count(n->u);
      } else if (n->type == json::Number::Type::signed_integer) {
        FUZZ_CHECK(n->i < 0);
        w.integer(n->i);
      } else {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, n->f);
        FUZZ_CHECK(res.ec == std::errc());
        std::string_view t(buf, static_cast<size_t>(res.ptr - buf));
        // A whole double is written with a fraction so that it stays a double.
        std::string text(t);
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        w.raw(text);
      }
      return {};
    }
    case json::Kind::string: {
      auto s = r.read_string();
      if (!s) return base::Error{s.error()};
      FUZZ_CHECK(fuzz::utf8(*s));
      w.string(*s);
      return {};
    }
    case json::Kind::array: {
      if (auto st = r.begin_array(); !st) return st;
      w.begin_array();
      for (;;) {
        auto more = r.next_element();
        if (!more) return base::Error{more.error()};
        if (!*more) break;
        if (auto st = walk(r, w); !st) return st;
      }
      w.end_array();
      return {};
    }
    case json::Kind::object: {
      if (auto st = r.begin_object(); !st) return st;
      w.begin_object();
      for (;;) {
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return base::Error{more.error()};
        if (!*more) break;
        FUZZ_CHECK(fuzz::utf8(key));
        w.key(key);
        if (auto st = walk(r, w); !st) return st;
      }
      w.end_object();
      return {};
    }
  }
  return {};
}

// The walk of a whole text, with the written copy; an error text otherwise.
base::Result<std::string> walk_text(std::string_view text) {
  json::Reader r(text);
  std::string out;
  json::Writer w(out);
  if (auto st = walk(r, w); !st) return base::Error{st.error()};
  if (auto st = r.finish(); !st) return base::Error{st.error()};
  return out;
}

void check_library(const store::Library& a, const store::Library& b) {
  FUZZ_CHECK(a.version == b.version);
  FUZZ_CHECK(a.savedAt == b.savedAt);
  FUZZ_CHECK(a.sources == b.sources);
  FUZZ_CHECK(a.lists == b.lists);
  FUZZ_CHECK(a.saved == b.saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The typed reads against skip().
  auto walked = walk_text(text);
  json::Reader skipper(text);
  auto skipped = skipper.skip();
  std::string skip_error;
  if (!skipped) {
    skip_error = skipped.error();
  } else if (auto st = skipper.finish(); !st) {
    skip_error = st.error();
  }
  const bool skip_ok = skip_error.empty();
  if (walked) {
    FUZZ_CHECK(skip_ok);
    auto again = walk_text(*walked);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *walked);
  } else {
    FUZZ_CHECK(fuzz::is_positioned_error(walked.error()));
  }
  if (!skipped) FUZZ_CHECK(fuzz::is_positioned_error(skipped.error()));
  // The other way round, and both fail alike, unless the typed reads met a
  // limit of their own (nesting, a number beyond a double).
  if (!walked) {
    const std::string& e = walked.error();
    bool limit = e.rfind("recursion limit exceeded at ", 0) == 0 || e.rfind("number out of range at ", 0) == 0;
    if (!limit) {
      if (skip_ok) std::fprintf(stderr, "typed reads failed alone: %s\n", e.c_str());
      FUZZ_CHECK(!skip_ok);
      if (e != skip_error) std::fprintf(stderr, "typed: %s\nskip: %s\n", e.c_str(), skip_error.c_str());
      FUZZ_CHECK(e == skip_error);
    }
  }

  // The shared file: read, write, read again.
  auto lib = store::read_library(text);
  if (lib) {
    FUZZ_CHECK(fuzz::utf8(lib->sources));
    FUZZ_CHECK(fuzz::utf8(lib->lists));
    FUZZ_CHECK(fuzz::utf8(lib->saved));
    auto written = store::serialise_library(*lib);
    auto back = store::read_library(written);
    if (!back) std::fprintf(stderr, "re-read: %s\n", back.error().c_str());
    FUZZ_CHECK(back.ok());
    check_library(*lib, *back);
  } else {
    FUZZ_CHECK(fuzz::is_positioned_error(lib.error()));
  }

  // The bare record arrays, as the commands receive them.
  {
    json::Reader r(text);
    auto items = store::read_items(r);
    if (items) {
      FUZZ_CHECK(fuzz::utf8(*items));
      std::string out;
      json::Writer w(out);
      w.begin_array();
      for (const auto& i : *items) store::serialise_item(w, i);
      w.end_array();
      json::Reader r2(out);
      auto back = store::read_items(r2);
      FUZZ_CHECK(back.ok());
      FUZZ_CHECK(*back == *items);
    } else {
      FUZZ_CHECK(fuzz::is_positioned_error(items.error()));
    }
  }
  {
    json::Reader r(text);
    auto sources = store::read_sources(r);
    if (sources) FUZZ_CHECK(fuzz::utf8(*sources));
    else FUZZ_CHECK(fuzz::is_positioned_error(sources.error()));
  }
  {
    json::Reader r(text);
    auto lists = store::read_reading_lists(r);
    if (lists) FUZZ_CHECK(fuzz::utf8(*lists));
    else FUZZ_CHECK(fuzz::is_positioned_error(lists.error()));
  }
  return 0;
}
