#include "store/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "fixture.h"
#include "store/items.h"
#include "store/record_reader.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store {
namespace {

using base::Result;
using testing::DbTest;
using testing::json_of;
using testing::make_item;
namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000'000;

void write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Source make_source(const std::string& address, const std::string& title, int64_t updated) {
  Source s;
  s.address = address;
  s.title = title;
  s.updatedAt = updated;
  return s;
}

Item saved_item(const std::string& guid, int64_t updated, int64_t saved_at = 50) {
  Item i = make_item(guid);
  i.isSaved = true;
  i.savedAt = saved_at;
  i.updatedAt = updated;
  return i;
}

class Sync : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    folder = dir.file("shared");
    fs::create_directory(folder);
    shared = folder + "/tavlo-library.json";
    temp = folder + "/tavlo-library.json.tmp";
  }
  void TearDown() override {
    detail::set_rename_for_tests(nullptr);
    detail::set_step_hook_for_tests(nullptr);
    detail::set_direct_write_hook_for_tests(nullptr);
  }

  Source source(const std::string& address) {
    auto all = load_all_sources(db);
    EXPECT_TRUE(all) << all.error();
    for (const auto& s : *all)
      if (s.address == address) return s;
    ADD_FAILURE() << "no source " << address;
    return {};
  }
  bool source_exists(const std::string& address) {
    auto all = load_all_sources(db);
    EXPECT_TRUE(all) << all.error();
    return all && std::any_of(all->begin(), all->end(), [&](const Source& s) { return s.address == address; });
  }
  ReadingList list(const std::string& name) {
    auto all = load_all_lists(db);
    EXPECT_TRUE(all) << all.error();
    auto l = take_list_named(std::move(*all), name);
    if (!l) ADD_FAILURE() << "no list " << name;
    return l ? *l : ReadingList{};
  }
  std::string library_text(const Library& lib) {
    auto t = serialise_library(lib);
    EXPECT_FALSE(t.empty());
    return t;
  }
  void expect_fails(const std::string& want) {
    auto r = sync_with_folder(db, folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }

  std::string folder, shared, temp;
};

TEST_F(Sync, FirstSyncWritesTheGoldenLayout) {
  base::FakeClock clock(kNow);
  Source s = make_source("https://example.org/feed", "Example", 10);
  s.siteUrl = "https://example.org/";
  ASSERT_TRUE(upsert_source(db, s));
  Item i = saved_item("g1", 20);
  i.note = "line one\nline \"two\"";
  i.doi = "10.1/x";
  ASSERT_TRUE(merge_item(db, i));
  ASSERT_TRUE(upsert_list(db, ReadingList{"Reading", 5, {"g1"}, 6, std::nullopt}));
  ASSERT_TRUE(upsert_list(db, ReadingList{"Empty", 7, {}, 8, 9}));

  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncReport{0, 0, 0, 1, 1}));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(read_text(shared), tavlo::testing::read_test_data("sync/golden-library.json"));
}

TEST_F(Sync, EmptyLibraryIntoEmptyFolder) {
  base::FakeClock clock(kNow);
  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncReport{0, 0, 0, 0, 0}));
  EXPECT_EQ(read_text(shared),
            "{\n  \"version\": 2,\n  \"savedAt\": 1700000000000,\n  \"sources\": [],\n  \"lists\": [],\n"
            "  \"saved\": []\n}");
}

TEST_F(Sync, TwoDatabasesThroughOneFolder) {
  auto opened = open_database(dir.file("phone.db"));
  ASSERT_TRUE(opened) << opened.error();
  Connection other = std::move(*opened);

  ASSERT_TRUE(upsert_source(db, make_source("a", "A here", 10)));
  ASSERT_TRUE(upsert_source(db, make_source("b", "B here", 30)));
  ASSERT_TRUE(upsert_source(db, make_source("c", "C here", 40)));
  ASSERT_TRUE(merge_item(db, saved_item("g1", 10)));
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {"g1"}, 10, std::nullopt}));

  ASSERT_TRUE(upsert_source(other, make_source("a", "A there", 20)));  // newer there
  ASSERT_TRUE(upsert_source(other, make_source("b", "B there", 10)));  // older there
  ASSERT_TRUE(upsert_source(other, make_source("c", "C there", 40)));  // equal
  ASSERT_TRUE(upsert_list(other, ReadingList{"L", 1, {"g2", "g3"}, 20, std::nullopt}));

  auto first = sync_with_folder(db, folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (SyncReport{0, 0, 0, 3, 1}));

  auto second = sync_with_folder(other, folder);
  ASSERT_TRUE(second) << second.error();
  // b is older there, so b comes in; a and c stay; g1 is new there; the list stays (newer there).
  EXPECT_EQ(*second, (SyncReport{1, 1, 0, 3, 1}));

  auto third = sync_with_folder(db, folder);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, (SyncReport{1, 0, 1, 3, 1}));
  EXPECT_EQ(source("a").title, "A there");
  EXPECT_EQ(source("b").title, "B here");
  EXPECT_EQ(source("c").title, "C here");  // equal stamps keep the local record
  auto members = list("L").items;
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"g2", "g3"}));  // unknown guids are taken all the same

  // Both sides now agree: nothing more moves.
  auto again = sync_with_folder(other, folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (SyncReport{0, 0, 0, 3, 1}));
  Connection moved = std::move(other);
}

TEST_F(Sync, RemoteRecordRules) {
  ASSERT_TRUE(upsert_source(db, make_source("feed", "Live", 10)));
  Item kept = make_item("unsaved-article", 1000, "feed");
  ASSERT_TRUE(merge_item(db, kept));
  ASSERT_TRUE(upsert_list(db, ReadingList{"Old", 1, {"x"}, 50, std::nullopt}));
  Item unsaved_here = make_item("was-saved");
  unsaved_here.updatedAt = 70;
  ASSERT_TRUE(merge_item(db, unsaved_here));

  Library remote;
  remote.savedAt = 1;
  Source tomb = make_source("feed", "Gone", 20);
  tomb.deletedAt = 20;
  remote.sources = {make_source("dup", "first", 5), make_source("dup", "second", 5), make_source("dup", "third", 6),
                    tomb};
  remote.lists = {ReadingList{"Old", 1, {"y"}, 50, std::nullopt}};
  remote.saved = {saved_item("was-saved", 70)};
  std::string text = library_text(remote);
  // A key of a later edition is read past and not written back.
  text.insert(1, "\n  \"laterKey\": {\"nested\": [1, 2]},");
  write_text(shared, text);

  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  // dup: first taken, second equal (skipped), third newer; feed's tombstone taken.
  EXPECT_EQ(*r, (SyncReport{3, 0, 0, 2, 0}));
  EXPECT_EQ(source("dup").title, "third");
  EXPECT_EQ(source("feed").deletedAt, std::optional<int64_t>(20));
  auto article = item_by_guid(db, "unsaved-article");
  ASSERT_TRUE(article);
  EXPECT_TRUE(article->has_value());  // a remote tombstone leaves the articles alone
  EXPECT_EQ(list("Old").items, std::vector<std::string>{"x"});  // equal stamp: local members stay
  auto not_saved = item_by_guid(db, "was-saved");
  ASSERT_TRUE(not_saved && *not_saved);
  EXPECT_FALSE((*not_saved)->isSaved);
  EXPECT_EQ(read_text(shared).find("laterKey"), std::string::npos);
  EXPECT_EQ(read_text(shared).find("was-saved"), std::string::npos);
}

// A record named twice in the file: the second copy meets the first as
// written, and wins only when it is newer still; one older than the local
// record never wins.
TEST_F(Sync, ARecordNamedTwiceMeetsItsFirstCopy) {
  ASSERT_TRUE(upsert_list(db, ReadingList{"L", 1, {"old"}, 4, std::nullopt}));
  Item local = saved_item("g", 4);
  local.note = "local";
  ASSERT_TRUE(merge_item(db, local));

  auto noted = [](int64_t updated, const char* note) {
    Item i = saved_item("g", updated);
    i.note = note;
    return i;
  };
  Library remote;
  remote.savedAt = 1;
  remote.lists = {ReadingList{"L", 1, {"a"}, 5, std::nullopt}, ReadingList{"L", 1, {"b"}, 5, std::nullopt},
                  ReadingList{"L", 1, {"c"}, 6, std::nullopt}, ReadingList{"L", 1, {"d"}, 3, std::nullopt}};
  remote.saved = {noted(5, "first"), noted(5, "second"), noted(6, "third"), noted(2, "stale")};
  write_text(shared, library_text(remote));

  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncReport{0, 2, 2, 0, 1}));
  EXPECT_EQ(list("L").items, std::vector<std::string>{"c"});
  EXPECT_EQ(list("L").updatedAt, 6);
  auto g = item_by_guid(db, "g");
  ASSERT_TRUE(g && *g);
  EXPECT_EQ((*g)->note, std::optional<std::string>("third"));
}

TEST_F(Sync, UnreadableFilesChangeNothing) {
  ASSERT_TRUE(upsert_source(db, make_source("keep", "Keep", 10)));
  const std::string good_source = R"({"address":"new","title":"New","updatedAt":99})";
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "the shared file could not be read: EOF while parsing a value at line 1 column 0"},
      {" \n\t", "the shared file could not be read: EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"version\":2,\"savedAt\":1}", "the shared file could not be read: expected value at line 1 column 1"},
      {"{\n  \"version\": 2\n}", "the shared file could not be read: missing field `savedAt` at line 3 column 0"},
      {R"({"version":3,"savedAt":1,"sources":[)" + good_source + "]}",
       "the shared file was written by a newer version of Tavlo"},
      {R"({"version":2,"savedAt":1,"sources":[)" + good_source + R"(,{"title":"no address"}]})",
       "the shared file could not be read: missing field `address` at line 1 column 104"},
      {"{\"version\":2,\"savedAt\":1,\"saved\":[]} \xFF", "the shared folder could not be read: the file is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_text(shared, c.text);
    auto r = sync_with_folder(db, folder);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
    EXPECT_EQ(read_text(shared), c.text);
    EXPECT_FALSE(fs::exists(temp));
    auto all = load_all_sources(db);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
  }
  EXPECT_EQ(std::string_view("the shared file was written by a newer version of Tavlo").size(), 55u);
}

TEST_F(Sync, FolderFaults) {
  // A folder that does not exist reads as no file, and then cannot be written to.
  auto missing = sync_with_folder(db, dir.file("nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the shared folder could not be written to: No such file or directory");

  fs::create_directory(shared);
  expect_fails("the shared folder could not be read: Is a directory");
}

TEST_F(Sync, TemporaryFileIsNeverFollowedThroughALink) {
  const std::string elsewhere = dir.file("elsewhere.txt");
  write_text(elsewhere, "precious");
  fs::create_symlink(elsewhere, temp);
  expect_fails("the shared folder could not be written to: Too many levels of symbolic links");
  EXPECT_EQ(read_text(elsewhere), "precious");
  EXPECT_FALSE(fs::exists(shared));
}

int failing_rename(const char*, const char*) {
  errno = EBUSY;
  return -1;
}

TEST_F(Sync, FailedRenameWritesTheFileDirectly) {
  base::FakeClock clock(kNow);
  write_text(shared, library_text(Library{2, 1, {make_source("s", "S", 1)}, {}, {}}));
  detail::set_rename_for_tests(&failing_rename);
  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncReport{1, 0, 0, 1, 0}));
  // The temporary file goes once the shared file is whole and flushed.
  EXPECT_FALSE(fs::exists(temp));
  auto lib = read_library(read_text(shared));
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(lib->savedAt, kNow);
  EXPECT_EQ(lib->sources, (std::vector<Source>{make_source("s", "S", 1)}));

  // Written over a longer old text, which ends up cut to the new length.
  write_text(shared, read_text(shared) + std::string(100'000, ' '));
  ASSERT_TRUE(sync_with_folder(db, folder));
  EXPECT_TRUE(read_text(shared).ends_with("]\n}"));

  // When the direct write fails too (here: the shared name is a dangling link).
  fs::remove(shared);
  fs::create_symlink(dir.file("absent-target"), shared);
  expect_fails("the shared file could not be replaced: Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(dir.file("absent-target")));
}

TEST_F(Sync, DatabaseFailureMidMergeKeepsEarlierWritesAndWritesNoFile) {
  Library remote{2, 1, {make_source("s1", "S1", 5)}, {}, {saved_item("g", 5)}};
  const std::string text = library_text(remote);
  write_text(shared, text);
  exec("DROP TABLE items");
  expect_fails("the local database refused: no such table: items");
  EXPECT_EQ(source("s1").title, "S1");
  EXPECT_EQ(read_text(shared), text);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Sync, AFailedReadOfLocalRecordsFailsTheSync) {
  // Treating such a failure as "no local records" would let older remote
  // records overwrite newer local ones.
  write_text(shared, library_text(Library{2, 1, {make_source("s1", "S1", 5)}, {}, {}}));
  exec("ALTER TABLE sources RENAME TO sources_gone");
  expect_fails("the local database refused: no such table: sources");

  write_text(shared, library_text(Library{2, 1, {}, {ReadingList{"L", 1, {}, 5, std::nullopt}}, {}}));
  exec("ALTER TABLE sources_gone RENAME TO sources");
  exec("DROP TABLE list_items");
  auto r = sync_with_folder(db, folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("the local database refused: no such table: list_items", 0), 0u) << r.error();
}

// What a newer remote record does to a fully populated local source, list
// and article: a key it leaves out keeps the local value, a key given as
// null clears it (where the merge takes incoming values at all).
TEST_F(Sync, KeysARemoteRecordLeavesOutKeepTheLocalValues) {
  const std::string feed = "https://l.example/feed";
  Source local_source{feed, "Local feed", "https://l.example/", "paper", "arxiv", "Work", true, 100, std::nullopt};
  ReadingList local_list{"L", 5, {"g1", "g2"}, 100, std::nullopt};
  Item local_item = saved_item("g1", 100, 90);
  local_item.content = "Local content, longer than any remote one";
  local_item.author = "Local Author";
  local_item.link = "https://l.example/1";
  local_item.imageUrl = "https://l.example/1.jpg";
  local_item.isRead = true;
  local_item.note = "my note";
  local_item.doi = "10.1/l";
  local_item.pmid = "123";
  local_item.journal = "J Local";
  local_item.pdfUrl = "https://l.example/1.pdf";
  local_item.citationCount = 7;
  local_item.isOpenAccess = true;
  local_item.sourceAddress = feed;
  local_item.sourceIconUrl = "https://l.example/icon";
  local_item.isPaper = true;

  struct Case {
    std::string what, source, list, item;  // the remote records' keys after the identity ones
    std::function<void(Source&, ReadingList&, Item&)> changes;  // what the merge changes locally
  };
  const std::vector<Case> cases = {
      {"only the required keys and a newer stamp", R"("title":"T","updatedAt":101)", R"("updatedAt":101)",
       R"("title":"T g1","published":1000,"sourceAddress":")" + feed + R"(","updatedAt":101)",
       [](Source& s, ReadingList& l, Item& i) {
         s.title = "T";
         s.updatedAt = l.updatedAt = i.updatedAt = 101;
         i.title = "T g1";
       }},
      {"every optional key null",
       R"("title":"Local feed","siteUrl":null,"repository":null,"folder":null,"updatedAt":101,"deletedAt":null)",
       R"("updatedAt":101,"deletedAt":null)",
       R"("title":"Title g1","published":1000,"sourceAddress":")" + feed +
           R"(","link":null,"imageUrl":null,"savedAt":null,"note":null,"doi":null,"pmid":null,"journal":null,)"
           R"("pdfUrl":null,"sourceIconUrl":null,"updatedAt":101,"deletedAt":null)",
       [](Source& s, ReadingList& l, Item& i) {
         s.siteUrl = s.repository = s.folder = std::nullopt;
         s.updatedAt = l.updatedAt = i.updatedAt = 101;
         // A stored image and identifiers stay, the source's icon never changes.
         i.link = i.note = std::nullopt;
         i.savedAt = std::nullopt;
       }},
      {"values that differ",
       R"("title":"Local feed","kind":"web","muted":false,"updatedAt":101,"deletedAt":101)",
       R"("createdAt":9,"items":[],"updatedAt":101)",
       R"("title":"Title g1","published":5,"sourceAddress":"elsewhere","summary":"","author":"","isRead":false,)"
       R"("isSaved":false,"citationCount":0,"isOpenAccess":false,"isPaper":false,"updatedAt":101,"deletedAt":101)",
       [](Source& s, ReadingList& l, Item& i) {
         s.kind = "web";
         s.muted = false;
         s.deletedAt = 101;
         s.updatedAt = l.updatedAt = i.updatedAt = 101;
         l.createdAt = 9;
         l.items.clear();
         // Publication and source columns never change through a merge.
         i.summary = i.author = "";
         i.isRead = i.isSaved = i.isOpenAccess = false;
         i.citationCount = 0;
         i.deletedAt = 101;
         i.savedAt = std::nullopt;  // an unsave that leaves savedAt out clears the save time
       }},
      {"an older stamp changes nothing", R"("title":"T","updatedAt":99)", R"("updatedAt":99)",
       R"("title":"T","published":1000,"sourceAddress":")" + feed + R"(","updatedAt":99)",
       [](Source&, ReadingList&, Item&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM sources; DELETE FROM lists; DELETE FROM list_items; DELETE FROM items");
    ASSERT_TRUE(upsert_source(db, local_source));
    ASSERT_TRUE(upsert_list(db, local_list));
    ASSERT_TRUE(merge_item(db, local_item));
    write_text(shared, R"({"version":2,"savedAt":1,"sources":[{"address":")" + feed + "\"," + c.source +
                           R"(}],"lists":[{"name":"L",)" + c.list + R"(}],"saved":[{"guid":"g1",)" + c.item + "}]}");
    Source want_source = local_source;
    ReadingList want_list = local_list;
    Item want_item = local_item;
    c.changes(want_source, want_list, want_item);

    auto r = sync_with_folder(db, folder);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(source(feed), want_source);
    EXPECT_EQ(list("L"), want_list);
    auto item = item_by_guid(db, "g1");
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(json_of(**item), json_of(want_item));
    // The file written back carries every key, and the article while it is saved.
    EXPECT_EQ(r->itemsOut, want_item.isSaved && !want_item.deletedAt ? 1u : 0u);
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sources, std::vector<Source>{want_source});
  }
}

// Runs one sync on another thread. A sync that blocks on a pipe in the
// folder is freed by opening that pipe from this side, and the test fails.
Result<SyncReport> sync_or_free(Connection& db, const std::string& folder, const std::string& pipe) {
  auto running = std::async(std::launch::async, [&] { return sync_with_folder(db, folder); });
  if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the sync blocked on " << pipe;
    int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    auto r = running.get();
    ::close(fd);
    return r;
  }
  return running.get();
}

TEST_F(Sync, APipeInPlaceOfEitherFileFailsAtOnce) {
  ASSERT_TRUE(upsert_source(db, make_source("s", "S", 1)));
  ASSERT_EQ(::mkfifo(shared.c_str(), 0644), 0);
  auto r = sync_or_free(db, folder, shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the shared folder could not be read: not a regular file");
  EXPECT_FALSE(fs::exists(temp));

  fs::remove(shared);
  ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0);
  r = sync_or_free(db, folder, temp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the shared folder could not be written to: not a regular file");
  EXPECT_FALSE(fs::exists(shared));

  // The same pipe with a reader waiting on it is still no file to write into.
  int reader = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  r = sync_or_free(db, folder, temp);
  ::close(reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the shared folder could not be written to: not a regular file");

  fs::remove(temp);
  r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sourcesOut, 1u);
}

// A shared file that carries the mark of a direct write cut short, beside a
// temporary file with a whole library: that library is merged and the shared
// file repaired. Any other unreadable shared file is refused and left alone,
// however whole the temporary file beside it.
TEST_F(Sync, ASharedFileCutShortByTheDirectWriteIsRepairedFromTheTemporaryFile) {
  base::FakeClock clock(kNow);
  const std::string whole = library_text(Library{2, 1, {make_source("s", "S", 5)}, {}, {saved_item("g", 5)}});
  struct Case {
    std::string shared_text, temp_text;
    bool temp_exists;
    std::string error;  // empty: repaired
  };
  const std::vector<Case> cases = {
      {"#" + whole.substr(1), whole, true, ""},
      {"#", whole, true, ""},
      {"", whole, true, "the shared file could not be read: EOF while parsing a value at line 1 column 0"},
      {whole.substr(0, whole.size() / 2), whole, true,
       "the shared file could not be read: " + read_library(whole.substr(0, whole.size() / 2)).error()},
      {"\xFF", whole, true, "the shared folder could not be read: the file is not valid UTF-8"},
      {"", "", false, "the shared file could not be read: EOF while parsing a value at line 1 column 0"},
      {"#" + whole.substr(1), "", false, "the shared file could not be read: expected value at line 1 column 1"},
      {"#" + whole.substr(1), whole.substr(0, 10), true,
       "the shared file could not be read: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared_text.substr(0, 20));
    exec("DELETE FROM sources; DELETE FROM items");
    write_text(shared, c.shared_text);
    fs::remove(temp);
    if (c.temp_exists) write_text(temp, c.temp_text);
    auto r = sync_with_folder(db, folder);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(read_text(shared), c.shared_text);
      EXPECT_EQ(fs::exists(temp), c.temp_exists);
      if (c.temp_exists) {
        EXPECT_EQ(read_text(temp), c.temp_text);
      }
      EXPECT_FALSE(source_exists("s"));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (SyncReport{1, 1, 0, 1, 1}));
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sources, std::vector<Source>{make_source("s", "S", 5)});
    EXPECT_FALSE(fs::exists(temp));
  }

  // A shared file that reads well is taken, whatever the temporary file holds.
  write_text(shared, library_text(Library{2, 1, {make_source("t", "T", 5)}, {}, {}}));
  write_text(temp, whole);
  auto r = sync_with_folder(db, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sourcesIn, 1u);
  EXPECT_EQ(r->itemsIn, 0u);
}

// For the child process: the step at which it kills itself, or the pipe on
// which it tells when the direct write begins.
int g_kill_at_step = -1;
int g_began_pipe = -1;

void kill_at_step(int step) {
  if (step == g_kill_at_step) ::raise(SIGKILL);
}

void tell_the_write_began(int step) {
  if (step == 0) (void)!::write(g_began_pipe, "!", 1);
}

// Another device's process, killed while it writes the shared file directly
// (its rename fails), at each step of that write and at moments of the
// clock. The next sync here must read a whole library, the old or the new.
TEST_F(Sync, AKillDuringTheDirectWriteLeavesAWholeLibrary) {
  ASSERT_TRUE(upsert_source(db, make_source("here", "Here", 1)));
  Item big = saved_item("big", 1);
  big.content = std::string(1 << 20, 'x');  // so that a write takes a while
  ASSERT_TRUE(merge_item(db, big));
  ASSERT_TRUE(sync_with_folder(db, folder));
  const std::string old_text = read_text(shared);

  // Steps 0 to 3 by the hook; then kills 0 to 4 ms after the write begins.
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    write_text(shared, old_text);
    fs::remove(temp);
    const std::string newcomer = "new-" + std::to_string(round);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto other = open_database(dir.file(newcomer + ".db"));
      if (!other || !upsert_source(*other, make_source(newcomer, "New", 2))) ::_exit(2);
      detail::set_rename_for_tests(&failing_rename);
      g_kill_at_step = round;
      g_began_pipe = ready[1];
      detail::set_direct_write_hook_for_tests(round < 4 ? &kill_at_step : &tell_the_write_began);
      ::_exit(sync_with_folder(*other, folder) ? 0 : 3);
    }
    ::close(ready[1]);
    if (round >= 4) {
      char c;
      if (::read(ready[0], &c, 1) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(round - 4));
        ::kill(child, SIGKILL);
      }
    }
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0) << status;

    // The folder holds the old text, the new one, or an unreadable file beside a whole new library.
    const std::string left = read_text(shared);
    const bool readable = read_library(left).ok();
    const bool new_one = readable && left != old_text;
    if (!readable) {
      auto spare = read_library(read_text(temp));
      ASSERT_TRUE(spare) << spare.error();
      EXPECT_EQ(spare->sources.size(), 2u);
    }
    if (round < 4) {
      EXPECT_EQ(round == 0, readable && !new_one);
    }

    auto r = sync_with_folder(db, folder);
    ASSERT_TRUE(r) << r.error();
    const bool took_new = source_exists(newcomer);
    EXPECT_EQ(took_new, !readable || new_one);
    EXPECT_TRUE(read_library(read_text(shared)));
    exec("DELETE FROM sources WHERE address = '" + newcomer + "'");
  }
}

// What the sync answers and leaves for each state of the folder. An old
// whole temporary file beside a shared file that cannot be read (the other
// device's cloud client half-way through, a file of another writer, a newer
// version) is never taken: the sync fails as it would without it and leaves
// both files and the database alone.
TEST_F(Sync, FolderStatesBesideAnOldTemporaryFile) {
  base::FakeClock clock(kNow);
  ASSERT_TRUE(upsert_source(db, make_source("here", "Here", 1)));
  Item local = saved_item("unsaved-later", 10);
  local.title = "Caf\xC3\xA9";
  const std::string other = library_text(Library{2, 7, {make_source("theirs", "Th\xC3\xA9irs", 9)}, {}, {local}});
  // An old library, from before the reader unsaved an article there.
  const std::string old_temp =
      library_text(Library{2, 1, {make_source("stale", "Stale", 5)}, {}, {saved_item("unsaved-later", 99)}});
  std::string latin1 = other;
  latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
  std::string newer = other;
  newer.replace(newer.find("\"version\": 2"), 12, "\"version\": 3");
  const std::string half = other.substr(0, other.size() / 2);
  const std::string marked = "#" + other.substr(1);

  struct Case {
    std::string what;
    std::optional<std::string> shared_text, temp_text;  // none: no such file
    std::string error;  // empty: the sync succeeds
  };
  const std::vector<Case> cases = {
      {"cut in half", half, old_temp, "the shared file could not be read: " + read_library(half).error()},
      {"empty", "", old_temp, "the shared file could not be read: EOF while parsing a value at line 1 column 0"},
      {"only whitespace", "\n  ", old_temp,
       "the shared file could not be read: EOF while parsing a value at line 2 column 2"},
      {"an empty object", "{}", old_temp, "the shared file could not be read: missing field `version` at line 1 column 1"},
      {"a byte-order mark", "\xEF\xBB\xBF" + other, old_temp,
       "the shared file could not be read: expected value at line 1 column 1"},
      {"one Latin-1 byte", latin1, old_temp, "the shared folder could not be read: the file is not valid UTF-8"},
      {"version 3", newer, old_temp, "the shared file was written by a newer version of Tavlo"},
      {"the mark, without a temporary file", marked, std::nullopt,
       "the shared file could not be read: expected value at line 1 column 1"},
      {"the mark, beside a version-3 temporary file", marked, newer,
       "the shared file was written by a newer version of Tavlo"},
      {"the mark, beside a temporary file cut in half", marked, half,
       "the shared file could not be read: expected value at line 1 column 1"},
      {"an interrupted direct write", marked, other, ""},
      {"a good file beside an old temporary file", other, old_temp, ""},
      {"no file, an old temporary file", std::nullopt, old_temp, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM sources WHERE address <> 'here'; DELETE FROM items");
    fs::remove(shared);
    fs::remove(temp);
    if (c.shared_text) write_text(shared, *c.shared_text);
    if (c.temp_text) write_text(temp, *c.temp_text);
    auto r = sync_with_folder(db, folder);
    EXPECT_FALSE(source_exists("stale"));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(read_text(shared), *c.shared_text);
      EXPECT_EQ(fs::exists(temp), c.temp_text.has_value());
      if (c.temp_text) {
        EXPECT_EQ(read_text(temp), *c.temp_text);
      }
      EXPECT_FALSE(source_exists("theirs"));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(temp));
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(source_exists("theirs"), c.shared_text.has_value());
    std::vector<std::string> written;
    for (const auto& s : back->sources) written.push_back(s.address);
    std::sort(written.begin(), written.end());
    const std::vector<std::string> want =
        c.shared_text ? std::vector<std::string>{"here", "theirs"} : std::vector<std::string>{"here"};
    EXPECT_EQ(written, want);
  }
}

// A save, an unsave and a tombstone from the phone edition, against an
// article stored here as purged, saved or saved-and-deleted (an older merge
// could leave that): a row the merge leaves saved is live, one it leaves
// deleted is unsaved, so the purge removes it in time; an unsaved row has no
// save time unless the record gives one.
TEST_F(Sync, ASaveFromThePhoneRevivesAndATombstoneUnsaves) {
  base::FakeClock clock(kNow);
  enum class Local { none, purged, saved, saved_and_deleted };
  struct Case {
    std::string what;
    Local local;
    std::string keys;  // the remote record's keys after guid, title, published, sourceAddress
    bool saved;
    std::optional<int64_t> saved_at, deleted_at;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"a save of a purged article, deletedAt left out", Local::purged,
       R"("content":"Back again","isSaved":true,"savedAt":200,"updatedAt":300)", true, 200, std::nullopt,
       "Back again"},
      {"a save of a purged article, deletedAt null", Local::purged,
       R"("isSaved":true,"savedAt":200,"updatedAt":300,"deletedAt":null)", true, 200, std::nullopt, ""},
      {"a save of a purged article that says it is deleted", Local::purged,
       R"("isSaved":true,"savedAt":200,"updatedAt":300,"deletedAt":250)", false, std::nullopt, 250, ""},
      {"an older save of a purged article", Local::purged, R"("isSaved":true,"savedAt":200,"updatedAt":30)", false,
       std::nullopt, 40, ""},
      {"a tombstone of a saved article, isSaved left out", Local::saved, R"("updatedAt":300,"deletedAt":250)", false,
       std::nullopt, 250, "Local content"},
      {"a tombstone of a saved article that says it is saved", Local::saved,
       R"("isSaved":true,"savedAt":200,"updatedAt":300,"deletedAt":250)", false, std::nullopt, 250, "Local content"},
      {"an unsave without savedAt", Local::saved, R"("isSaved":false,"updatedAt":300)", false, std::nullopt,
       std::nullopt, "Local content"},
      {"an unsave that gives savedAt", Local::saved, R"("isSaved":false,"savedAt":77,"updatedAt":300)", false, 77,
       std::nullopt, "Local content"},
      {"a note on a saved article", Local::saved, R"("note":"n","updatedAt":300)", true, 90, std::nullopt,
       "Local content"},
      {"a record that says nothing of a saved-and-deleted row", Local::saved_and_deleted, R"("updatedAt":300)", false,
       std::nullopt, 40, "Local content"},
      {"a save of a saved-and-deleted row", Local::saved_and_deleted, R"("isSaved":true,"updatedAt":300)", true, 90,
       std::nullopt, "Local content"},
      {"a new article that says it is saved and deleted", Local::none,
       R"("isSaved":true,"savedAt":200,"updatedAt":300,"deletedAt":250)", false, std::nullopt, 250, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM items");
    fs::remove(shared);
    if (c.local != Local::none) {
      Item stored = saved_item("g", 100, 90);
      stored.content = "Local content";
      if (c.local == Local::purged) {
        stored.isSaved = false;
        stored.savedAt = std::nullopt;
        stored.content = stored.summary = "";
      }
      if (c.local != Local::saved) stored.deletedAt = 40;
      ASSERT_TRUE(merge_item(db, stored));
    }
    write_text(shared, R"({"version":2,"savedAt":1,"saved":[{"guid":"g","title":"T","published":1000,)"
                       R"("sourceAddress":"src",)" + c.keys + "}]}");
    auto r = sync_with_folder(db, folder);
    ASSERT_TRUE(r) << r.error();
    auto got = item_by_guid(db, "g");
    ASSERT_TRUE(got && *got);
    const Item& g = **got;
    EXPECT_EQ(g.isSaved, c.saved);
    EXPECT_EQ(g.savedAt, c.saved_at);
    EXPECT_EQ(g.deletedAt, c.deleted_at);
    EXPECT_EQ(g.content, c.content);
    EXPECT_FALSE(g.isSaved && g.deletedAt) << "saved and hidden";
    // The window and the file show a saved article exactly when it is live.
    auto listed = load_saved_items(db);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), c.saved ? 1u : 0u);
    EXPECT_EQ(r->itemsOut, c.saved ? 1u : 0u);
    EXPECT_EQ(read_text(shared).find("\"guid\": \"g\"") != std::string::npos, c.saved);
    // The purge removes what stays deleted, once its time has come.
    clock.set(kNow + kRemoveAfterMs + 1000);
    ASSERT_TRUE(purge_items(db));
    auto after = item_by_guid(db, "g");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->has_value(), !c.deleted_at.has_value());
    clock.set(kNow);
  }
}

// A list the merge leaves deleted has no members, in the database and in the
// file written back; a live list keeps its members when the record leaves
// `items` out and takes the record's when it gives them.
TEST_F(Sync, ADeletedListHasNoMembersAfterAMerge) {
  struct Case {
    std::string what, keys;  // after "name"
    std::vector<std::string> members;
    std::optional<int64_t> deleted_at;
  };
  const std::vector<Case> cases = {
      {"a tombstone without items", R"("updatedAt":200,"deletedAt":150)", {}, 150},
      {"a tombstone that lists items", R"("items":["g3"],"updatedAt":200,"deletedAt":150)", {}, 150},
      {"a live list without items", R"("updatedAt":200)", {"g1", "g2"}, std::nullopt},
      {"a live list with items", R"("items":["g3","g3"],"updatedAt":200)", {"g3"}, std::nullopt},
      {"an older tombstone", R"("updatedAt":50,"deletedAt":40)", {"g1", "g2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM lists; DELETE FROM list_items");
    ASSERT_TRUE(upsert_list(db, ReadingList{"L", 5, {"g1", "g2"}, 100, std::nullopt}));
    write_text(shared, R"({"version":2,"savedAt":1,"lists":[{"name":"L",)" + c.keys + "}]}");
    auto r = sync_with_folder(db, folder);
    ASSERT_TRUE(r) << r.error();
    ReadingList l = list("L");
    EXPECT_EQ(l.items, c.members);
    EXPECT_EQ(l.deletedAt, c.deleted_at);
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->lists.size(), 1u);
    EXPECT_EQ(back->lists[0].items, c.members);
  }
}

// ---- a sync beside the commands -------------------------------------

// A change of one article, which must find it stored.
base::Status stored(const Result<bool>& found) {
  if (!found) return base::Error{found.error()};
  if (!*found) return base::Error{"the article is not stored"};
  return {};
}

// What a test does at the moments of a sync.
std::function<void(detail::SyncStep)> g_on_step;
void on_step(detail::SyncStep step) {
  if (g_on_step) g_on_step(step);
}

class SyncBesideCommands : public Sync {
 protected:
  void SetUp() override {
    Sync::SetUp();
    auto opened = open_database(dir.file("store.db"));
    ASSERT_TRUE(opened) << opened.error();
    store.db = std::move(*opened);
    detail::set_step_hook_for_tests(&on_step);
    // A batch of one record: the tests act between any two of them.
    detail::set_merge_batch_for_tests(1);
  }
  void TearDown() override {
    g_on_step = nullptr;
    detail::set_merge_batch_for_tests(0);
    Sync::TearDown();
  }
  template <typename F>
  auto with_store(F&& f) {
    std::lock_guard lock(store.mutex);
    return f(store.db);
  }
  Store store;
};

// The shared file is read, parsed and written, and the library written back
// is read, without the Store: a command answers at every moment of a sync.
TEST_F(SyncBesideCommands, TheStoreIsFreeWhileTheFileIsReadAndWritten) {
  ASSERT_TRUE(with_store([](Connection& db) { return upsert_source(db, make_source("here", "Here", 1)); }));
  write_text(shared, library_text(Library{2, 1, {make_source("s", "S", 5)}, {}, {saved_item("g", 5)}}));
  std::vector<detail::SyncStep> seen;
  g_on_step = [&](detail::SyncStep step) {
    seen.push_back(step);
    ASSERT_TRUE(store.mutex.try_lock()) << static_cast<int>(step);
    EXPECT_TRUE(update_item_read(store.db, "g", true));
    store.mutex.unlock();
  };
  auto r = sync_with_folder(store, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncReport{1, 1, 0, 2, 1}));
  using S = detail::SyncStep;
  EXPECT_EQ(seen, (std::vector<S>{S::file_read, S::record_merged, S::record_merged, S::merged, S::temp_opened,
                                  S::temp_half, S::temp_written, S::renamed, S::done}));
}

// A command changes each remote record just before the sync reaches it (and
// so after the sync has read the file): every such change is newer than the
// file's record and stays, and the file written back holds the database as
// the merge and the commands left it.
TEST_F(SyncBesideCommands, AChangeMadeDuringTheSyncIsNeverOverwritten) {
  ASSERT_TRUE(with_store([](Connection& db) -> base::Status {
    for (const char* address : {"s0", "s1"})
      if (auto st = upsert_source(db, make_source(address, "local", 100)); !st) return st;
    for (const char* guid : {"g0", "g1", "g2"}) {
      Item i = saved_item(guid, 100);
      i.note = "local";
      if (auto st = merge_item(db, i); !st) return st;
    }
    for (const char* name : {"L0", "L1"})
      if (auto st = upsert_list(db, ReadingList{name, 1, {"x"}, 100, std::nullopt}); !st) return st;
    return {};
  }));
  Library remote{2, 1, {make_source("s0", "remote", 200), make_source("s1", "remote", 200)}, {}, {}};
  for (const char* guid : {"g0", "g1", "g2"}) {
    Item i = saved_item(guid, 200);
    i.note = "remote";
    remote.saved.push_back(i);
  }
  remote.lists = {ReadingList{"L0", 1, {"remote"}, 200, std::nullopt},
                  ReadingList{"L1", 1, {"remote"}, 200, std::nullopt}};
  write_text(shared, library_text(remote));

  // The records in the order the sync meets them; after the n-th, a command
  // changes the next one.
  const std::vector<std::function<base::Status(Connection&)>> changes = {
      [](Connection& db) { return upsert_source(db, make_source("s1", "mine", base::now_ms())); },
      [](Connection& db) { return stored(update_item_note(db, "g0", std::string("mine"))); },
      [](Connection& db) { return stored(update_item_note(db, "g1", std::string("mine"))); },
      [](Connection& db) { return stored(update_item_note(db, "g2", std::string("mine"))); },
      [](Connection& db) { return stored(add_item_to_list(db, "L0", "g0")); },
      [](Connection& db) { return stored(add_item_to_list(db, "L1", "g0")); },
  };
  size_t merged = 0;
  g_on_step = [&](detail::SyncStep step) {
    if (step != detail::SyncStep::record_merged) return;
    if (merged < changes.size()) {
      EXPECT_TRUE(with_store(changes[merged]));
    }
    ++merged;
  };
  auto r = sync_with_folder(store, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(merged, 7u);
  EXPECT_EQ(*r, (SyncReport{1, 0, 0, 2, 3}));

  with_store([&](Connection& db) {
    auto sources = load_all_sources(db);
    auto lists = load_all_lists(db);
    auto saved = load_saved_items_full(db);
    ASSERT_TRUE(sources && lists && saved);
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_EQ((*sources)[0].title, "remote");  // merged before any change
    EXPECT_EQ((*sources)[1].title, "mine");
    for (const auto& i : *saved) EXPECT_EQ(i.note, std::optional<std::string>("mine")) << i.guid;
    for (const auto& l : *lists) EXPECT_EQ(l.items, (std::vector<std::string>{"g0", "x"})) << l.name;
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sources, *sources);
    EXPECT_EQ(back->lists, *lists);
    EXPECT_EQ(back->saved, *saved);
  });
}

// What the merge's statements saw, for the test below.
std::function<void(std::string_view)> g_on_statement;
void on_statement(sqlite3*, std::string_view sql) {
  if (g_on_statement) g_on_statement(sql);
}

// The records go in in batches, each one transaction: a reader beside sees
// none of a batch until it is whole, and a command that comes to wait for
// the Store goes as soon as the record under way is merged, seeing the
// batches before it stored.
TEST_F(SyncBesideCommands, RecordsAreMergedInBatchesThatACommandInterrupts) {
  detail::set_merge_batch_for_tests(0);
  Library remote{2, 1, {}, {}, {}};
  for (int n = 0; n < 2'500; ++n) remote.saved.push_back(saved_item(std::string("g").append(std::to_string(n)), 5));
  write_text(shared, library_text(remote));
  const std::string file = dir.file("store.db");
  auto stored_beside = [&] {
    Connection reader(nullptr);
    auto opened = open_reader(file);
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return -1;
    reader = std::move(*opened);
    auto n = detail::read_first<int64_t>(reader, "SELECT count(*) FROM items", detail::no_params,
                                         [](detail::RowReader& r) { return r.integer(0); });
    return n && *n ? static_cast<int>(**n) : -1;
  };

  const auto sync_thread = std::this_thread::get_id();
  int merged = 0, seen_mid_batch = -1, merged_when_it_ran = -1, seen_by_it = -1;
  std::thread command;
  g_on_statement = [&](std::string_view sql) {
    if (std::this_thread::get_id() != sync_thread || !sql.starts_with("INSERT INTO items(")) return;
    ++merged;
    if (merged == 5) seen_mid_batch = stored_beside();
    if (merged != 10) return;
    command = std::thread([&] {
      with_store([&](Connection&) {
        merged_when_it_ran = merged;
        seen_by_it = stored_beside();
      });
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store.mutex.waiters() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  detail::set_statement_hook_for_tests(&on_statement);
  auto r = sync_with_folder(store, folder);
  detail::set_statement_hook_for_tests(nullptr);
  g_on_statement = nullptr;
  if (command.joinable()) command.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->itemsIn, 2'500u);
  EXPECT_EQ(seen_mid_batch, 0);
  EXPECT_EQ(merged_when_it_ran, 10);
  EXPECT_EQ(seen_by_it, 10);
  EXPECT_EQ(merged, 2'500);
}

// Two syncs of one folder at once, from two databases, run one after the
// other: the second, started while the first is half-way through writing its
// temporary file, waits for it, and neither spoils the other's file.
TEST_F(SyncBesideCommands, TwoSyncsAtOnceRunOneAfterTheOther) {
  Store other;
  auto opened = open_database(dir.file("other.db"));
  ASSERT_TRUE(opened) << opened.error();
  other.db = std::move(*opened);
  Item big = saved_item("big", 1);
  big.content = std::string(256 << 10, 'b');
  ASSERT_TRUE(with_store([&](Connection& db) { return merge_item(db, big); }));
  ASSERT_TRUE(with_store([](Connection& db) { return upsert_source(db, make_source("one", "One", 1)); }));
  {
    std::lock_guard lock(other.mutex);
    ASSERT_TRUE(upsert_source(other.db, make_source("two", "Two", 1)));
  }
  const auto first_thread = std::this_thread::get_id();
  std::future<Result<SyncReport>> second;
  g_on_step = [&](detail::SyncStep step) {
    if (std::this_thread::get_id() != first_thread || step != detail::SyncStep::temp_half || second.valid()) return;
    second = std::async(std::launch::async, [&] { return sync_with_folder(other, folder); });
    // Were it not made to wait, it would be done well within this.
    (void)second.wait_for(std::chrono::seconds(2));
  };
  auto first = sync_with_folder(store, folder);
  ASSERT_TRUE(second.valid());
  auto then = second.get();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(then) << then.error();
  EXPECT_EQ(*then, (SyncReport{1, 1, 0, 2, 1}));
  auto back = read_library(read_text(shared));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sources.size(), 2u);
  EXPECT_EQ(back->saved.size(), 1u);
  EXPECT_FALSE(fs::exists(temp));
}

// ---- a sync killed at any moment ---------------------------------------

// For the child process: the moment of the exchange (or of the direct write)
// at which it kills itself, and the pipe on which it tells that the merge is done.
int g_kill_at_sync_step = -1;
int g_merged_pipe = -1;

void kill_at_sync_step(detail::SyncStep step) {
  if (step == detail::SyncStep::merged && g_merged_pipe >= 0) (void)!::write(g_merged_pipe, "!", 1);
  if (static_cast<int>(step) == g_kill_at_sync_step) ::raise(SIGKILL);
}

enum class Start { empty_folder, good_file, old_temporary_file, interrupted_direct_write, interrupted_link };

// One device's process killed at every moment of its sync, from one state of
// the folder; after each kill the folder must hold a whole library (the old
// one or the new one, never a stale copy), and a second device and then the
// first must sync through it, with nothing left beside the shared file.
class SyncKilled : public Sync {
 protected:
  void SetUp() override {
    Sync::SetUp();
    Item old_item = saved_item("old-item", 5);
    old_item.content = std::string(128 << 10, 'o');  // so that each write takes a while
    old_text = library_text(Library{2, 1, {make_source("old", "Old", 5)}, {}, {old_item}});
    stale_text = library_text(Library{2, 1, {make_source("stale", "Stale", 5)}, {}, {}});
  }

  // The library that the folder holds: the shared file's, or the temporary
  // file's beside a shared file with the direct write's mark; none when
  // there is no shared file.
  Result<std::optional<Library>> folder_library() {
    if (!fs::exists(shared)) return std::optional<Library>{};
    const std::string text = read_text(shared);
    if (auto lib = read_library(text)) return std::optional<Library>(std::move(*lib));
    if (text.empty() || text[0] != '#') return base::Error{"the shared file is no library and has no mark"};
    auto spare = read_library(read_text(temp));
    if (!spare) return base::Error{"a marked shared file beside no whole library: " + spare.error()};
    return std::optional<Library>(std::move(*spare));
  }

  static bool has_source(const Library& lib, const std::string& address) {
    return std::any_of(lib.sources.begin(), lib.sources.end(), [&](const Source& s) { return s.address == address; });
  }

  void lay_out(Start start) {
    fs::remove(shared);
    fs::remove(temp);
    switch (start) {
      case Start::empty_folder: break;
      case Start::good_file: write_text(shared, old_text); break;
      case Start::old_temporary_file:
        write_text(shared, old_text);
        write_text(temp, stale_text);
        break;
      case Start::interrupted_direct_write:
        write_text(shared, "#" + old_text.substr(1, old_text.size() / 2));
        write_text(temp, old_text);
        break;
      case Start::interrupted_link:  // a shared file linked into place, the temporary name not yet removed
        write_text(shared, old_text);
        fs::create_hard_link(shared, temp);
        break;
    }
  }

  // Runs device A's sync in a child that is killed at `step` of the exchange
  // (or, when `delay_us` is not negative, that long after its merge is done).
  void run_killed(const std::string& a_db, int step, int direct_step, int delay_us, bool rename_fails) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto a = open_database(a_db);
      if (!a || !upsert_source(*a, make_source("a", "A", 2))) ::_exit(2);
      Item mine = saved_item("a-item", 2);
      mine.content = std::string(128 << 10, 'a');
      if (!merge_item(*a, mine)) ::_exit(2);
      if (rename_fails) detail::set_rename_for_tests(&failing_rename);
      g_kill_at_sync_step = step;
      g_kill_at_step = direct_step;
      g_merged_pipe = ready[1];
      detail::set_step_hook_for_tests(&kill_at_sync_step);
      detail::set_direct_write_hook_for_tests(&kill_at_step);
      ::_exit(sync_with_folder(*a, folder) ? 0 : 3);
    }
    ::close(ready[1]);
    char c;
    const bool merged = ::read(ready[0], &c, 1) == 1;
    if (delay_us >= 0 && merged) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ::kill(child, SIGKILL);
    }
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0) << status;
  }

  void kill_at_every_moment(Start start) {
    const bool had_library = start != Start::empty_folder;
    struct Plan {
      int step = -1, direct_step = -1, delay_us = -1;
    };
    std::vector<Plan> plans;
    for (int step = 0; step <= static_cast<int>(detail::SyncStep::done); ++step) plans.push_back({step, -1, -1});
    for (int direct_step = 0; direct_step <= 3; ++direct_step) plans.push_back({-1, direct_step, -1});
    for (int delay : {0, 100, 300, 700, 1500, 3000, 6000}) plans.push_back({-1, -1, delay});
    int round = 0;
    for (bool rename_fails : {false, true}) {
      for (const Plan& plan : plans) {
        SCOPED_TRACE("round " + std::to_string(round) + (rename_fails ? ", the rename fails" : "") + ", step " +
                     std::to_string(plan.step) + ", direct write step " + std::to_string(plan.direct_step) +
                     ", kill " + std::to_string(plan.delay_us) + " us after the merge");
        const std::string a_db = dir.file("a" + std::to_string(round) + ".db");
        const std::string b_db = dir.file("b" + std::to_string(round) + ".db");
        ++round;
        lay_out(start);
        detail::set_rename_for_tests(nullptr);
        run_killed(a_db, plan.step, plan.direct_step, plan.delay_us, rename_fails);
        if (::testing::Test::HasFatalFailure()) return;

        auto left = folder_library();
        ASSERT_TRUE(left) << left.error();
        ASSERT_EQ(left->has_value(), had_library || fs::exists(shared));
        const bool took_new = *left && has_source(**left, "a");
        if (*left) {
          EXPECT_FALSE(has_source(**left, "stale"));
          EXPECT_EQ(has_source(**left, "old"), had_library);
        }

        // The other device, then this one again, through the same folder.
        if (rename_fails) detail::set_rename_for_tests(&failing_rename);
        auto b = open_database(b_db);
        ASSERT_TRUE(b) << b.error();
        ASSERT_TRUE(upsert_source(*b, make_source("b", "B", 3)));
        auto first = sync_with_folder(*b, folder);
        ASSERT_TRUE(first) << first.error();
        auto b_sources = load_all_sources(*b);
        ASSERT_TRUE(b_sources);
        auto b_has = [&](const std::string& address) {
          return std::any_of(b_sources->begin(), b_sources->end(),
                             [&](const Source& s) { return s.address == address; });
        };
        EXPECT_EQ(b_has("a"), took_new);
        EXPECT_EQ(b_has("old"), had_library);
        EXPECT_FALSE(b_has("stale"));

        auto a = open_database(a_db);
        ASSERT_TRUE(a) << a.error();
        auto second = sync_with_folder(*a, folder);
        ASSERT_TRUE(second) << second.error();
        auto third = sync_with_folder(*b, folder);
        ASSERT_TRUE(third) << third.error();
        auto last = read_library(read_text(shared));
        ASSERT_TRUE(last) << last.error();
        for (const char* address : {"a", "b"}) EXPECT_TRUE(has_source(*last, address)) << address;
        EXPECT_EQ(has_source(*last, "old"), had_library);
        EXPECT_FALSE(has_source(*last, "stale"));
        EXPECT_EQ(last->saved.size(), had_library ? 2u : 1u);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"tavlo-library.json"});
      }
    }
  }

  std::string old_text, stale_text;
};

TEST_F(SyncKilled, FromAnEmptyFolder) { kill_at_every_moment(Start::empty_folder); }
TEST_F(SyncKilled, FromAGoodFile) { kill_at_every_moment(Start::good_file); }
TEST_F(SyncKilled, FromAnOldTemporaryFileBesideAGoodFile) { kill_at_every_moment(Start::old_temporary_file); }
TEST_F(SyncKilled, FromAnInterruptedDirectWrite) { kill_at_every_moment(Start::interrupted_direct_write); }
TEST_F(SyncKilled, FromAnInterruptedLink) { kill_at_every_moment(Start::interrupted_link); }

// ---- other programs and a folder that changes ------------------------

// The library that a folder holds for the next sync: the shared file's, or
// the temporary file's beside a shared file with the direct write's mark.
Result<Library> library_in(const std::string& folder) {
  const std::string text = read_text(folder + "/tavlo-library.json");
  if (auto lib = read_library(text)) return lib;
  if (text.empty() || text[0] != '#') return base::Error{"the shared file is no library and has no mark"};
  return read_library(read_text(folder + "/tavlo-library.json.tmp"));
}

bool holds_source(const Library& lib, const std::string& address) {
  return std::any_of(lib.sources.begin(), lib.sources.end(), [&](const Source& s) { return s.address == address; });
}

// Two programs, each with a library of its own, syncing one folder.
class TwoPrograms : public Sync {
 protected:
  void SetUp() override {
    Sync::SetUp();
    for (const char* name : {"a", "b"}) {
      auto db = open_database(dir.file(std::string(name) + ".db"));
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE(upsert_source(*db, make_source(name, name, 1)));
      Item mine = saved_item(std::string(name) + "-item", 1);
      mine.content = std::string(256 << 10, name[0]);  // so that each write takes a while
      ASSERT_TRUE(merge_item(*db, mine));
      ASSERT_TRUE(sync_with_folder(*db, folder));
    }
  }

  // A child that syncs its library `rounds` times, the rename failing when
  // `rename_fails`; it ends 0 when every sync succeeded.
  pid_t start(const char* name, int rounds, bool rename_fails) {
    pid_t child = ::fork();
    if (child != 0) return child;
    auto db = open_database(dir.file(std::string(name) + ".db"));
    if (!db) ::_exit(2);
    if (rename_fails) detail::set_rename_for_tests(&failing_rename);
    for (int n = 0; n < rounds; ++n) {
      // Each one's change goes into the file that the other then reads.
      if (!upsert_source(*db, make_source(std::string(name) + "-round", name, 10 + n))) ::_exit(2);
      if (auto r = sync_with_folder(*db, folder); !r) {
        std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
        ::_exit(3);
      }
    }
    ::_exit(0);
  }

  // Whoever comes next finds a whole library with both programs' sources,
  // and syncs through it.
  void expect_a_whole_library() {
    auto left = library_in(folder);
    ASSERT_TRUE(left) << left.error();
    for (const char* address : {"a", "b"}) EXPECT_TRUE(holds_source(*left, address)) << address;
    auto next = open_database(dir.file("next.db"));
    ASSERT_TRUE(next) << next.error();
    auto r = sync_with_folder(*next, folder);
    ASSERT_TRUE(r) << r.error();
    auto back = read_library(read_text(shared));
    ASSERT_TRUE(back) << back.error();
    for (const char* address : {"a", "b"}) EXPECT_TRUE(holds_source(*back, address)) << address;
  }
};

// Back to back, each exchange whole: every sync succeeds, and the folder
// holds a whole library whenever it is read meanwhile.
TEST_F(TwoPrograms, SyncingOneFolderInALoopTakeTurns) {
  for (bool rename_fails : {false, true}) {
    SCOPED_TRACE(rename_fails ? "the rename fails" : "the rename works");
    const pid_t a = start("a", 12, rename_fails), b = start("b", 12, rename_fails);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int reads = 0, running = 2;
    while (running > 0) {
      int status = 0;
      pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended == a || ended == b) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        --running;
        continue;
      }
      // The phone edition reads the shared file alone, and finds it whole
      // while renames work; a copy of this program takes the folder's lock
      // and may take the temporary file beside a direct write's mark.
      Result<Library> seen = base::Error{""};
      if (!rename_fails) {
        seen = read_library(read_text(shared));
      } else {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        seen = library_in(folder);
        ::close(fd);
      }
      EXPECT_TRUE(seen) << "read " << reads << ": " << seen.error();
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    expect_a_whole_library();
    auto last = read_library(read_text(shared));
    ASSERT_TRUE(last);
    for (const char* address : {"a-round", "b-round"}) EXPECT_TRUE(holds_source(*last, address)) << address;
  }
}

// Both killed at random moments of their loops: the folder holds a whole
// library every time, and the next sync goes through it.
TEST_F(TwoPrograms, KilledAtRandomMomentsLeaveAWholeLibrary) {
  std::mt19937 random(35);
  for (int round = 0; round < 16; ++round) {
    const bool rename_fails = round % 2 == 1;
    const int a_after_us = std::uniform_int_distribution<int>(0, 300'000)(random);
    const int b_after_us = std::uniform_int_distribution<int>(0, 300'000)(random);
    SCOPED_TRACE("round " + std::to_string(round) + (rename_fails ? ", the rename fails" : "") + ", kills after " +
                 std::to_string(a_after_us) + " and " + std::to_string(b_after_us) + " us");
    const pid_t a = start("a", 1000, rename_fails), b = start("b", 1000, rename_fails);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const auto begin = std::chrono::steady_clock::now();
    for (auto [child, after_us] : {std::pair{a, a_after_us}, std::pair{b, b_after_us}}) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(after_us));
      ::kill(child, SIGKILL);
    }
    for (pid_t child : {a, b}) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    expect_a_whole_library();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A program that holds the folder makes a sync wait for it, within a bound,
// and then fail with a text; once it is gone (killed: the system lets its
// lock go), the sync goes through.
TEST_F(Sync, AnotherProgramsExchangeIsWaitedForWithinABound) {
  write_text(shared, library_text(Library{2, 1, {make_source("s", "S", 1)}, {}, {}}));
  const std::string before = read_text(shared);
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    (void)!::write(held[1], "!", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  detail::set_folder_wait_for_tests(300);
  expect_fails("another program is syncing with the shared folder");
  EXPECT_EQ(read_text(shared), before);
  EXPECT_FALSE(source_exists("s"));
  EXPECT_FALSE(fs::exists(temp));

  ::kill(other, SIGKILL);
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  ::close(held[0]);
  ::close(held[1]);
  auto r = sync_with_folder(db, folder);
  detail::set_folder_wait_for_tests(-1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(source_exists("s"));
}

// The folder swapped for an empty one during the exchange (a drive
// unmounted under its mount point, a folder moved away), or the shared file
// replaced by another program: the sync fails and writes nothing, in the
// folder it read or in the one that took its name.
TEST_F(SyncBesideCommands, NothingIsWrittenWhenTheFolderOrTheFileIsNoLongerTheOneRead) {
  const std::string moved = folder + ".moved";
  const std::string original = library_text(Library{2, 1, {make_source("s", "S", 1)}, {}, {}});
  const std::string theirs = library_text(Library{2, 2, {make_source("t", "T", 2)}, {}, {}});
  using S = detail::SyncStep;
  struct Case {
    const char* what;
    bool had_file;
    S at;
    bool swap_folder;  // else the shared file is replaced
  };
  const std::vector<Case> cases = {
      {"the folder swapped once the file is read", true, S::file_read, true},
      {"the folder swapped once the merge is done", true, S::merged, true},
      {"the folder swapped once the temporary file is written", true, S::temp_written, true},
      {"the folder of a first sync swapped", false, S::merged, true},
      {"the file replaced once the merge is done", true, S::merged, false},
      {"the file replaced once the temporary file is written", true, S::temp_written, false},
      {"a file put where there was none", false, S::merged, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(moved);
    fs::create_directory(folder);
    if (c.had_file) write_text(shared, original);
    g_on_step = [&](S step) {
      if (step != c.at) return;
      if (c.swap_folder) {
        fs::rename(folder, moved);
        fs::create_directory(folder);
      } else {
        write_text(folder + "/theirs", theirs);
        fs::rename(folder + "/theirs", shared);
      }
    };
    auto r = sync_with_folder(store, folder);
    g_on_step = nullptr;
    ASSERT_FALSE(r);
    if (c.swap_folder) {
      EXPECT_EQ(r.error(), "the shared folder was replaced during the sync");
      EXPECT_TRUE(fs::is_empty(folder));
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(moved)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, c.had_file ? std::vector<std::string>{"tavlo-library.json"} : std::vector<std::string>{});
      if (c.had_file) {
        EXPECT_EQ(read_text(moved + "/tavlo-library.json"), original);
      }
    } else {
      EXPECT_EQ(r.error(), "the shared file was replaced during the sync");
      EXPECT_EQ(read_text(shared), theirs);
      EXPECT_FALSE(fs::exists(temp));
    }
  }
  // And the next sync takes what the other program wrote.
  auto r = sync_with_folder(store, folder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sourcesIn, 1u);
}

TEST(SharedFile, BadTextNeverReachesTheFile) {
  // One bad byte must not make the file unreadable on both devices.
  Library lib{2, 1, {make_source("a", "bad \xC3( byte", 1)}, {}, {}};
  auto text = serialise_library(lib);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("bad \xEF\xBF\xBD( byte"), std::string::npos);
  auto back = read_library(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sources[0].title, "bad \xEF\xBF\xBD( byte");
}

TEST(SharedFile, RoundTripOfEveryField) {
  Item i = saved_item("g", 3);
  i.link = "l";
  i.imageUrl = "";
  i.note = "";
  i.doi = "d";
  i.pmid = "p";
  i.journal = "j";
  i.pdfUrl = "pdf";
  i.citationCount = -4;
  i.isOpenAccess = true;
  i.sourceIconUrl = "icon";
  i.isPaper = true;
  i.deletedAt = std::numeric_limits<int64_t>::min();
  i.title = "\"q\" \\ \n\t\x01 \xCE\x95 \xE6\x97\xA5";
  Source s = make_source("a", "t", -1);
  s.kind = "paper";
  s.repository = "arxiv";
  s.folder = "f";
  s.muted = true;
  s.deletedAt = 0;
  Library lib{2, std::numeric_limits<int64_t>::max(), {s}, {ReadingList{"n", -3, {"x", "y"}, 4, 5}}, {i}};
  auto text = serialise_library(lib);
  ASSERT_FALSE(text.empty());
  auto back = read_library(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->version, 2u);
  EXPECT_EQ(back->savedAt, lib.savedAt);
  EXPECT_EQ(back->sources, lib.sources);
  EXPECT_EQ(back->lists, lib.lists);
  EXPECT_EQ(back->saved, lib.saved);
}

TEST(TakeListNamed, FirstExactMatch) {
  std::vector<ReadingList> lists = {{"a", 1, {}, 0, {}}, {"A", 2, {}, 0, {}}, {"a", 3, {}, 0, {}}};
  auto l = take_list_named(lists, "a");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->createdAt, 1);
  EXPECT_FALSE(take_list_named(lists, "b"));
}

}  // namespace
}  // namespace tavlo::store
