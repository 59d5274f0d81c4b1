/*
 * Tests for readers that turn JSON text into Item, Source, ReadingList and Library records. Each
 * record is accepted either as an object with named keys or as an array of values by position, and
 * the tests pin defaults, exact error text with line and column, and the per-record key bitmasks
 * that keep_left_out uses to merge a read record with a local one. The local helpers run a reader
 * over the text and then call finish, so text left over after a valid value is also an error.
 */
#include "store/record_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo::store {
namespace {

using json::Reader;

// Returns the reader's error if the read fails. Otherwise it returns finish's error if anything
// but whitespace follows, and "ok" only when both succeed, so a read error always takes precedence
// over trailing text.
template <typename F>
std::string outcome(std::string_view text, F read) {
  Reader r(text);
  auto v = read(r);
  if (!v) return v.error();
  if (auto st = r.finish(); !st) return st.error();
  return "ok";
}

std::string item_outcome(std::string_view text) { return outcome(text, read_item_record); }
std::string source_outcome(std::string_view text) { return outcome(text, read_source_record); }
std::string list_outcome(std::string_view text) { return outcome(text, read_reading_list_record); }

// A failed read is reported with its message but does not stop the test, and a default Item is
// returned so the caller's comparison still runs. Trailing text is not checked here.
Item read_item_ok(std::string_view text) {
  Reader r(text);
  auto v = read_item_record(r);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : Item{};
}

// The elements of an Item's array form, from position 0.
const std::vector<std::string> kItemElements = {
    R"("g")", R"("t")", R"("s")", R"("c")", R"("a")", R"("l")", "null", "5", "true", "true",
    "6", R"("n")", R"("d")", R"("p")", R"("j")", "null", "7", "false", R"("src")", R"("st")",
    "null", "true", "8", "9"};

// Builds an n-element array from the first n entries of kItemElements, padding past the 24th with
// 1. For example, item_array(2) is ["g","t"], and item_array(25) ends in ,1.
std::string item_array(size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += i < kItemElements.size() ? kItemElements[i] : "1";
  }
  return s + "]";
}

// Matching is exact and case-sensitive, with no prefixes or snake_case forms, and each returned
// index is the key's position in the array form. For example, sourceAddress is 18 and deletedAt is
// 23 for Item.
TEST(RecordReader, FieldMatching) {
  EXPECT_EQ(match_item_field("guid"), 0);
  EXPECT_EQ(match_item_field("sourceAddress"), 18);
  EXPECT_EQ(match_item_field("deletedAt"), 23);
  EXPECT_EQ(match_item_field("source_address"), kOtherField);
  EXPECT_EQ(match_item_field("Guid"), kOtherField);
  EXPECT_EQ(match_item_field("guidx"), kOtherField);
  EXPECT_EQ(match_item_field("gui"), kOtherField);
  EXPECT_EQ(match_source_field("kind"), 3);
  EXPECT_EQ(match_source_field("deletedAt"), 8);
  EXPECT_EQ(match_source_field("guid"), kOtherField);
  EXPECT_EQ(default_source_kind(), "web");
}

// Key order does not matter. Only guid, title, published and sourceAddress are required, and every
// other field keeps its default.
TEST(RecordReader, MinimalItemTakesDefaults) {
  Item it = read_item_ok(R"({"sourceAddress":"feed","published":-5,"title":"T","guid":"g"})");
  Item want;
  want.guid = "g";
  want.title = "T";
  want.published = -5;
  want.sourceAddress = "feed";
  EXPECT_EQ(it, want);
  // Null and a missing key are the same for an optional field; an empty text is not absent.
  Item n = read_item_ok(R"({"guid":"g","title":"","published":0,"sourceAddress":"","link":null,"note":""})");
  EXPECT_FALSE(n.link.has_value());
  ASSERT_TRUE(n.note.has_value());
  EXPECT_EQ(*n.note, "");
}

// The same Item must come from the 24-element array and from the object. The object's null and
// false entries equal the defaults, and its unknown laterKey is skipped whatever its nesting.
TEST(RecordReader, FullItemInBothForms) {
  Item want;
  want.guid = "g";
  want.title = "t";
  want.summary = "s";
  want.content = "c";
  want.author = "a";
  want.link = "l";
  want.published = 5;
  want.isRead = true;
  want.isSaved = true;
  want.savedAt = 6;
  want.note = "n";
  want.doi = "d";
  want.pmid = "p";
  want.journal = "j";
  want.citationCount = 7;
  want.sourceAddress = "src";
  want.sourceTitle = "st";
  want.isPaper = true;
  want.updatedAt = 8;
  want.deletedAt = 9;
  EXPECT_EQ(read_item_ok(item_array(24)), want);
  EXPECT_EQ(read_item_ok(R"({"guid":"g","title":"t","summary":"s","content":"c","author":"a","link":"l",
    "imageUrl":null,"published":5,"isRead":true,"isSaved":true,"savedAt":6,"note":"n","doi":"d",
    "pmid":"p","journal":"j","pdfUrl":null,"citationCount":7,"isOpenAccess":false,
    "sourceAddress":"src","sourceTitle":"st","sourceIconUrl":null,"isPaper":true,"updatedAt":8,
    "deletedAt":9,"laterKey":{"x":[1,2,{"y":null}]}})"),
            want);
  // 19 elements: the rest take their defaults.
  Item short_form = read_item_ok(item_array(19));
  // Nineteen elements reach sourceAddress at index 18, which is the shortest array the Item reader
  // accepts.
  EXPECT_EQ(short_form.sourceAddress, "src");
  EXPECT_EQ(short_form.sourceTitle, "");
  EXPECT_FALSE(short_form.isPaper);
  EXPECT_EQ(short_form.updatedAt, 0);
  EXPECT_FALSE(short_form.deletedAt.has_value());
}

// Columns count the characters consumed on the current line when the error arises. For example,
// "{}" gives 1, because only the opening brace is consumed before the missing key is noticed, and
// a type error points at the last character of the bad value.
TEST(RecordReader, ItemFaults) {
  const std::string base = R"("guid":"g","title":"t","published":1,"sourceAddress":"s")";
  struct Case {
    std::string text;
    std::string want;
  };
  // A null for a required string fails, while a null under an unknown key such as kind is skipped.
  // "-0" is read as floating point rather than an integer. 9223372036854775808 is one past the
  // largest i64, so it is an invalid value and not an invalid type.
  const std::vector<Case> cases = {
      {"{}", "missing field `guid` at line 1 column 1"},
      {R"({"guid":"g","title":"t"})", "missing field `published` at line 1 column 23"},
      {"{\n  \"guid\": \"g\"\n}", "missing field `title` at line 3 column 0"},
      {R"({"Guid":"g","title":"t","published":1,"sourceAddress":"s"})", "missing field `guid` at line 1 column 57"},
      {R"({"guid":"g","title":"t","published":1,"source_address":"s"})",
       "missing field `sourceAddress` at line 1 column 58"},
      {"{" + base + R"(,"summary":null})", "invalid type: null, expected a string at line 1 column 72"},
      {"{" + base + R"(,"kind":null})", "ok"},
      {R"({"guid":"g","title":"t","published":1.5,"sourceAddress":"s"})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 39"},
      {R"({"guid":"g","title":"t","published":"123","sourceAddress":"s"})",
       "invalid type: string \"123\", expected i64 at line 1 column 41"},
      {R"({"guid":"g","title":"t","published":-0,"sourceAddress":"s"})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 38"},
      {R"({"guid":"g","title":"t","published":9223372036854775808,"sourceAddress":"s"})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 55"},
      {"{" + base + R"(,"isRead":1})", "invalid type: integer `1`, expected a boolean at line 1 column 68"},
      {"{" + base + R"(,"isRead":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 73"},
      {"{" + base + R"(,"title":"t"})", "duplicate field `title` at line 1 column 65"},
      {R"({"title":null,"title":"t"})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"link":null,"link":"x"})", "duplicate field `link` at line 1 column 19"},
      {R"({"deletedAt":null,"deletedAt":null})", "duplicate field `deletedAt` at line 1 column 29"},
      {"{" + base + R"(,"extra":1,"extra":[{}]})", "ok"},
      {"{" + base + R"(,"extra":[1,]})", "trailing comma at line 1 column 70"},
      {"{" + base + R"(,"extra":{"a" 1}})", "expected `:` at line 1 column 72"},
      {"42", "invalid type: integer `42`, expected struct Item at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"?", "expected value at line 1 column 1"},
      {"{" + base, "EOF while parsing an object at line 1 column 57"},
      // Array forms and their length rules.
      {"[]", "invalid length 0, expected struct Item with 24 elements at line 1 column 1"},
      {item_array(1), "invalid length 1, expected struct Item with 24 elements at line 1 column 4"},
      {item_array(2), "invalid length 7, expected struct Item with 24 elements at line 1 column 8"},
      {item_array(5), "invalid length 7, expected struct Item with 24 elements at line 1 column 20"},
      {item_array(7), "invalid length 7, expected struct Item with 24 elements at line 1 column 29"},
      {item_array(8), "invalid length 18, expected struct Item with 24 elements at line 1 column 31"},
      {item_array(18), "invalid length 18, expected struct Item with 24 elements at line 1 column 72"},
      {item_array(19), "ok"},
      {item_array(24), "ok"},
      {item_array(25), "trailing characters at line 1 column 99"},
      {item_array(24).substr(0, 97) + ",]", "trailing comma at line 1 column 99"},
      {item_array(24).substr(0, 97) + " x", "trailing characters at line 1 column 99"},
      {R"(["g","t","","","",null,null,null])", "invalid type: null, expected i64 at line 1 column 32"},
  };
  // The input text is printed with any mismatch, so a failing row can be found among many similar
  // ones.
  for (const auto& c : cases) EXPECT_EQ(item_outcome(c.text), c.want) << "text: " << c.text;
}

// Only address and title are required for a Source. A missing kind defaults to "web" and muted to
// false, and a two-element array takes the same defaults.
TEST(RecordReader, Sources) {
  Reader r(R"({"address":"a","title":"t"})");
  auto s = read_source_record(r);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->kind, "web");
  EXPECT_FALSE(s->muted);
  Reader a(R"(["a","t",null,"paper","pubmed","f",true,3,null])");
  auto full = read_source_record(a);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->kind, "paper");
  EXPECT_EQ(full->repository, "pubmed");
  EXPECT_EQ(full->folder, "f");
  EXPECT_TRUE(full->muted);
  EXPECT_EQ(full->updatedAt, 3);
  Reader two(R"(["a","t"])");
  auto defaults = read_source_record(two);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->kind, "web");

  // Unlike Item, where kind is an unknown key and may be null, kind is a Source field and must be
  // a string when present.
  EXPECT_EQ(source_outcome(R"({"address":"a","title":"t","kind":null})"),
            "invalid type: null, expected a string at line 1 column 38");
  EXPECT_EQ(source_outcome(R"(["a"])"), "invalid length 1, expected struct Source with 9 elements at line 1 column 4");
  EXPECT_EQ(source_outcome(R"([])"), "invalid length 0, expected struct Source with 9 elements at line 1 column 1");
  // A tenth element is rejected as trailing characters once all nine positions are read.
  EXPECT_EQ(source_outcome(R"(["a","t",null,"web",null,null,false,0,null,1])"),
            "trailing characters at line 1 column 44");
  EXPECT_EQ(source_outcome(R"({"title":"t"})"), "missing field `address` at line 1 column 12");
  EXPECT_EQ(source_outcome("true"), "invalid type: boolean `true`, expected struct Source at line 1 column 4");
}

// Only name is required for a ReadingList. The items list keeps duplicates and order as given, and
// must be an array of strings: it cannot be null, a bare string, or contain null.
TEST(RecordReader, ReadingLists) {
  Reader r(R"({"name":"n"})");
  auto l = read_reading_list_record(r);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(*l, (ReadingList{"n", 0, {}, 0, std::nullopt}));
  Reader f(R"({"name":"n","createdAt":1,"items":["a","b","a"],"updatedAt":2,"deletedAt":3})");
  auto full = read_reading_list_record(f);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ReadingList{"n", 1, {"a", "b", "a"}, 2, 3}));

  EXPECT_EQ(list_outcome(R"({"name":"n","items":[null]})"), "invalid type: null, expected a string at line 1 column 25");
  EXPECT_EQ(list_outcome(R"({"name":"n","items":"a"})"),
            "invalid type: string \"a\", expected a sequence at line 1 column 23");
  EXPECT_EQ(list_outcome(R"({"name":"n","items":null})"), "invalid type: null, expected a sequence at line 1 column 24");
  EXPECT_EQ(list_outcome(R"({"name":"n","items":["a",]})"), "trailing comma at line 1 column 26");
  EXPECT_EQ(list_outcome("[]"), "invalid length 0, expected struct ReadingList with 5 elements at line 1 column 1");
  EXPECT_EQ(list_outcome(R"(["n"])"), "ok");
  EXPECT_EQ(list_outcome(R"(["n",1,[],2,null,5])"), "trailing characters at line 1 column 18");
}

// The array readers require a JSON array whose elements are each read with the single-record
// reader. A top-level object fails at column 0 before anything is consumed.
TEST(RecordReader, RecordArrays) {
  auto items = [](std::string_view text) { return outcome(text, read_items); };
  // Two adjacent braces on one line: the column is that of the opening brace, counted from 1.
  EXPECT_EQ(items("[{}]"), "missing field `guid` at line 1 column 2");
  EXPECT_EQ(items("  [ {}]"), "missing field `guid` at line 1 column 5");
  EXPECT_EQ(items("[5]"), "invalid type: integer `5`, expected struct Item at line 1 column 2");
  EXPECT_EQ(items("{}"), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(items("[]"), "ok");
  const std::string good = R"({"guid":"g","title":"t","published":1,"sourceAddress":"s"})";
  EXPECT_EQ(items("[" + good + ",]"), "trailing comma at line 1 column 61");
  // Two elements with no comma between them fail at the second element's opening brace.
  EXPECT_EQ(items("[" + good + " " + good + "]"), "expected `,` or `]` at line 1 column 61");

  // One bad element among a hundred fails the whole array.
  std::string many = "[";
  for (int i = 0; i < 100; ++i) many += (i ? "," : "") + good;
  const std::string all_good = many + "]";
  Reader ok(all_good);
  auto all = read_items(ok);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 100u);
  // A worked column: each good record is 58 characters, so "[" plus 100 records plus 99 commas is
  // 5900 characters. The following ,{"guid":"g" adds 12 more, giving column 5912.
  const std::string one_bad = many + R"(,{"guid":"g"},)" + good + "]";
  Reader bad(one_bad);
  EXPECT_EQ(read_items(bad).error(), "missing field `title` at line 1 column 5912");

  // The object form and the array form may be mixed within one list.
  Reader sources(R"([{"address":"a","title":"t"},["b","u"]])");
  auto s = read_sources(sources);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[1].address, "b");
  Reader lists(R"([{"name":"x"}])");
  auto l = read_reading_lists(lists);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 1u);
}

// read_library takes the text itself and rejects trailing text on its own. version must fit in
// u32, savedAt must be an integer, the three lists are optional, and unknown keys like future are
// skipped.
TEST(RecordReader, Library) {
  auto lib = read_library(
      "{\n  \"version\": 2,\n  \"savedAt\": 12,\n  \"sources\": [{\"address\":\"a\",\"title\":\"t\"}],\n"
      "  \"lists\": [],\n  \"saved\": [],\n  \"future\": {\"x\": 1}\n}");
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(lib->version, 2u);
  EXPECT_EQ(lib->savedAt, 12);
  EXPECT_EQ(lib->sources.size(), 1u);

  auto lib_outcome = [](std::string_view text) {
    auto v = read_library(text);
    return v ? std::string("ok") : v.error();
  };
  // Whitespace before and after the document is allowed, and an error in whitespace-only input
  // reports the line it reached. Three leading non-JSON bytes are not skipped. The array form
  // needs version and savedAt and allows up to 5 elements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":3,"savedAt":0})", "ok"},
      {R"({"version":2})", "missing field `savedAt` at line 1 column 12"},
      {R"({})", "missing field `version` at line 1 column 1"},
      {R"({"savedAt":1,"sources":[]})", "missing field `version` at line 1 column 25"},
      {R"({"version":2,"savedAt":1,"version":2})", "duplicate field `version` at line 1 column 34"},
      {R"({"version":-1,"savedAt":1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296,"savedAt":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":"2","savedAt":1})", "invalid type: string \"2\", expected u32 at line 1 column 14"},
      {R"({"version":2,"savedAt":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 26"},
      {R"({"version":2,"savedAt":1,"sources":null})",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"version":2,"savedAt":1,"saved":[{"guid":"g"}]})", "missing field `title` at line 1 column 45"},
      {R"({"version":2,"savedAt":1} x)", "trailing characters at line 1 column 27"},
      {" \t\r\n{\"version\":2,\"savedAt\":1} \n", "ok"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"version\":2,\"savedAt\":1}", "expected value at line 1 column 1"},
      {"[]", "invalid length 0, expected struct Library with 5 elements at line 1 column 1"},
      {"[2]", "invalid length 1, expected struct Library with 5 elements at line 1 column 2"},
      {"[2,1]", "ok"},
      {"[2,1,[],[],[]]", "ok"},
      {"[2,1,[],[],[],[]]", "trailing characters at line 1 column 15"},
      {"7", "invalid type: integer `7`, expected struct Library at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lib_outcome(text), want) << "text: " << text;
}

// The keys each record gave, for the merge to keep the local values of the rest.
TEST(RecordReader, LibraryKeysSayWhichKeysEachRecordGave) {
  // A 19-element Item array, the shortest the reader accepts.
  const std::string item19 = R"(["g","t","","","",null,null,1,false,false,null,null,null,null,null,null,0,false,"s"])";
  LibraryKeys keys;
  auto lib = read_library(R"({"version":2,"savedAt":1,)"
                          R"("sources":[{"address":"a","title":"t","siteUrl":null,"unknown":1},["b","u","x"]],)"
                          R"("lists":[{"name":"n","items":[]},["m"]],)"
                          R"("saved":[{"guid":"g","title":"t","published":1,"sourceAddress":"s","note":null},)" +
                              item19 + "]}",
                          &keys);
  ASSERT_TRUE(lib) << lib.error();
  // Bit i is set when the key at array position i was given. A key given as null still counts, as
  // siteUrl and note do here, and unknown keys set nothing. An array of n elements sets the low n
  // bits, so ["m"] gives 0b1 and item19 gives (1<<19)-1.
  EXPECT_EQ(keys.sources, (std::vector<GivenKeys>{0b111, 0b111}));
  EXPECT_EQ(keys.lists, (std::vector<GivenKeys>{0b101, 0b1}));
  const GivenKeys required = 1u << 0 | 1u << 1 | 1u << 7 | 1u << 18;
  EXPECT_EQ(keys.saved, (std::vector<GivenKeys>{required | 1u << 11, (1u << 19) - 1}));

  // Lists that are left out give no keys; a second read starts afresh.
  ASSERT_TRUE(read_library(R"({"version":2,"savedAt":1})", &keys));
  // Each read clears the previous bitmasks, so lists left out of the document leave their key
  // vectors empty.
  EXPECT_TRUE(keys.sources.empty() && keys.lists.empty() && keys.saved.empty());
}

// For every field whose bit is clear, keep_left_out copies the local value into the record. Fields
// whose bits are set keep the read values, including a read nullopt, which is why folder ends up
// empty here.
TEST(RecordReader, KeepLeftOutTakesTheLocalValueOfEveryMissingKey) {
  Source local{"a", "Local", "https://site/", "paper", "arxiv", "Work", true, 100, 7};
  Source remote{"a", "Remote", std::nullopt, "web", std::nullopt, std::nullopt, false, 101, std::nullopt};
  Source kept = remote;
  keep_left_out(kept, local, 1u << 0 | 1u << 1 | 1u << 5 | 1u << 7);  // address, title, folder, updatedAt
  EXPECT_EQ(kept, (Source{"a", "Remote", "https://site/", "paper", "arxiv", std::nullopt, true, 101, 7}));
  Source all = remote;
  keep_left_out(all, local, kEveryKey);
  // With every bit set, nothing is taken from the local copy.
  EXPECT_EQ(all, remote);

  ReadingList list{"n", 0, {}, 5, std::nullopt};
  keep_left_out(list, ReadingList{"n", 3, {"g1", "g2"}, 4, 9}, 1u << 0 | 1u << 3);
  // Bits 0 and 3 keep name and updatedAt 5, while createdAt, items and deletedAt come from the
  // local list.
  EXPECT_EQ(list, (ReadingList{"n", 3, {"g1", "g2"}, 5, 9}));
}

}  // namespace
}  // namespace tavlo::store
