// The command table driven in-process through dispatch_command, on a real
// database in a temporary folder.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "base/clock.h"
#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "store/items.h"
#include "store/sources.h"
#include "support/temp_dir.h"

namespace tavlo::app {
namespace {

using namespace std::literals;
namespace fs = std::filesystem;
using store::Item;
using store::ReadingList;
using store::Source;

// A fixed clock time in milliseconds. Tests compare stored stamps to it, and to kNow + n where
// several changes fall in the same millisecond.
constexpr int64_t kNow = 1'700'000'000'000;

// Content is distinct per guid, so a snapshot can be searched for "full content" to prove content
// is left out. By default every item belongs to the same source address.
Item make_item(std::string guid, std::string source = "https://a.example/feed", int64_t published = 1000) {
  Item it;
  it.guid = std::move(guid);
  it.title = "Title " + it.guid;
  it.summary = "summary";
  it.content = "<p>full content of " + it.guid + "</p>";
  it.sourceAddress = std::move(source);
  it.sourceTitle = "A";
  it.published = published;
  return it;
}

// A live source in the folder "news" with updatedAt 5, so a later stamp from the clock is easy to
// tell apart.
Source make_source(std::string address, std::string title) {
  Source s;
  s.address = std::move(address);
  s.title = std::move(title);
  s.siteUrl = "https://a.example/";
  s.folder = "news";
  s.updatedAt = 5;
  return s;
}

class Commands : public ::testing::Test {
 protected:
  // clock_ is declared first and so is built first at kNow. setup then installs the full command
  // table.
  Commands() : clock_(kNow) { setup(standard_commands()); }

  // The old dispatcher goes first. The store is opened only once, so data seeded before a table
  // change survives it, and the new dispatcher is handed the same store.
  void setup(std::vector<Command> table) {
    dispatcher_.reset();
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table));
    if (!store_) {
      // open_store is expected to create the missing data folder, as the first start-up test
      // checks.
      auto s = open_store(dir_.path() / "data" / "tavlo.db");
      EXPECT_TRUE(s.ok()) << s.error();
      store_ = *s;
    }
    dispatcher_->manage(store_);
  }

  // Calls the command and waits for its one answer.
  Answer run(std::string_view name, std::string_view args = "{}") {
    auto q = std::make_shared<ReplyQueue>();
    EXPECT_TRUE(dispatcher_->dispatch_command(name, args, q)) << name;
    auto a = q->next();
    EXPECT_TRUE(a.has_value()) << name << " was not answered";
    // A second next with a zero wait must find nothing, which shows the command answered exactly
    // once.
    EXPECT_FALSE(q->next(0ms).has_value()) << name << " was answered twice";
    return a.value_or(Answer{false, "<none>"});
  }
  std::string ok(std::string_view name, std::string_view args = "{}") {
    auto a = run(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.text;
    return a.text;
  }
  std::string fails(std::string_view name, std::string_view args = "{}") {
    auto a = run(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << ": " << a.text;
    return a.text;
  }

  // Direct access for seeding and checking, under the Store's lock.
  template <typename F>
  auto with_db(F f) {
    // Seeding and checks hold the same mutex the command bodies take, so they never touch the
    // connection at the same time as a command.
    std::lock_guard lock(store_->mutex);
    return f(store_->db);
  }
  void put(const Item& item) {
    // A failed ASSERT inside the lambda only returns from the lambda. The failure is still
    // recorded against the test.
    with_db([&](store::Connection& db) { ASSERT_TRUE(store::upsert_item(db, item).ok()); });
  }
  void put(const Source& s) {
    with_db([&](store::Connection& db) { ASSERT_TRUE(store::upsert_source(db, s).ok()); });
  }
  void exec(const std::string& sql) {
    with_db([&](store::Connection& db) {
      char* err = nullptr;
      // On failure sqlite3_exec sets err to its message, which is streamed into the assertion
      // text.
      ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    });
  }
  Item item(const std::string& guid) {
    return with_db([&](store::Connection& db) {
      auto it = store::item_by_guid(db, guid);
      EXPECT_TRUE(it.ok() && it->has_value()) << guid;
      // A missing item records a failure, then returns a default Item so the caller's later checks
      // still run.
      return it.ok() && it->has_value() ? **it : Item{};
    });
  }
  std::vector<ReadingList> lists() {
    return with_db([](store::Connection& db) { return *store::load_active_lists(db); });
  }
  std::vector<Source> sources() {
    return with_db([](store::Connection& db) { return *store::load_active_sources(db); });
  }
  std::optional<std::string> setting(const std::string& key) {
    return with_db([&](store::Connection& db) { return store::read_setting(db, key); });
  }

  base::FakeClock clock_;
  testing::TempDir dir_;
  std::shared_ptr<store::Store> store_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// ---- start-up ----------------------------------------------------------

TEST_F(Commands, OpeningCreatesTheFolderAndAnEmptyLibrary) {
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "tavlo.db"));
  // An empty library gives empty arrays, with syncFolder and lastSync as null.
  EXPECT_EQ(ok("snapshot"), R"({"sources":[],"items":[],"saved":[],"lists":[],"syncFolder":null,"lastSync":null})");
}

TEST_F(Commands, AFileThatIsNotADatabaseDoesNotOpen) {
  auto bad = dir_.path() / "bad.db";
  // A plain text file at the path must be refused rather than opened as a library.
  std::ofstream(bad) << "this is not a database, not at all; it is plain text long enough to matter\n";
  EXPECT_FALSE(open_store(bad).ok());
}

TEST_F(Commands, SetupOpensTavloDbUnderXdgDataHome) {
  auto home = dir_.path() / "xdg";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  Dispatcher d;
  auto st = setup_app(d);
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(st.ok()) << st.error();
  // setup_app is expected to create the database under an application folder inside XDG_DATA_HOME,
  // ready to answer commands.
  EXPECT_TRUE(std::filesystem::exists(home / "io.moravent.tavlo.desktop" / "tavlo.db"));
  auto q = std::make_shared<ReplyQueue>();
  ASSERT_TRUE(d.dispatch_command("snapshot", "{}", q));
  EXPECT_TRUE(q->next()->ok);
}

// ---- the dispatcher and the tasks ---------------------------------------

TEST_F(Commands, NamesMatchOnlyWhole) {
  put(make_item("g"));
  auto q = std::make_shared<ReplyQueue>();
  // Case changes, spaces, prefixes, longer names, an embedded NUL and the empty name must all
  // miss. A name matches only when it is whole and exact.
  for (std::string_view name : {"Set_read"sv, "set_read "sv, "set"sv, " set_read"sv, "set_read\0"sv, "SNAPSHOT"sv, "snapshots"sv,
                                "abcdefghijklmn"sv, "set_read_set_r"sv, ""sv}) {
    EXPECT_FALSE(dispatcher_->dispatch_command(name, R"({"guid":"g","read":true})", q)) << name;
    // call, unlike dispatch_command, answers an unknown name with a "not found" reply on the
    // queue.
    dispatcher_->call(name, R"({"guid":"g","read":true})", q);
    auto a = q->next();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->text, "Command " + std::string(name) + " not found");
  }
  // None of the refused names ran set_read's body.
  EXPECT_FALSE(item("g").isRead);
  EXPECT_EQ(ok("set_read", R"({"guid":"g","read":true})"), "null");
  EXPECT_TRUE(item("g").isRead);
}

TEST_F(Commands, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Keys are checked in the command's own order, guid before read, so a missing guid is reported
  // even when read is also wrong. Anything that is not exactly one JSON object counts as having no
  // keys.
  const Case cases[] = {
      {"set_read", R"({"read":true})",
       "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", R"({"guid":"g"})",
       "invalid args `read` for command `set_read`: command set_read missing required key read"},
      // The first key in reading order is the one reported.
      {"set_read", R"({})", "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", R"({"read":"x"})",
       "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", R"({"guid":"g","read":"true"})",
       "invalid args `read` for command `set_read`: invalid type: string \"true\", expected a boolean"},
      {"set_read", R"({"guid":"g","read":1})",
       "invalid args `read` for command `set_read`: invalid type: integer `1`, expected a boolean"},
      {"set_read", R"({"guid":"g","read":null})",
       "invalid args `read` for command `set_read`: invalid type: null, expected a boolean"},
      {"set_read", R"({"guid":null,"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: null, expected a string"},
      {"set_read", R"({"guid":false,"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: boolean `false`, expected a string"},
      {"set_read", R"({"guid":-3,"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: integer `-3`, expected a string"},
      {"set_read", R"({"guid":1.5,"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: floating point `1.5`, expected a string"},
      {"set_read", R"({"guid":["g"],"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: sequence, expected a string"},
      {"set_read", R"({"guid":{"a":1},"read":true})",
       "invalid args `guid` for command `set_read`: invalid type: map, expected a string"},
      // Arguments that are not an object have no keys.
      {"set_read", R"(["g",true])",
       "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", "not json", "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", R"({"guid":"g","read":true} x)",
       "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_read", R"({"guid":"g","read":true}{})",
       "invalid args `guid` for command `set_read`: command set_read missing required key guid"},
      {"set_note", R"({"guid":"g","note":3})",
       "invalid args `note` for command `set_note`: invalid type: integer `3`, expected a string"},
      {"mark_all_read", R"({})",
       "invalid args `guids` for command `mark_all_read`: command mark_all_read missing required key guids"},
      {"mark_all_read", R"({"guids":"g"})",
       "invalid args `guids` for command `mark_all_read`: invalid type: string \"g\", expected a sequence"},
      {"mark_all_read", R"({"guids":null})",
       "invalid args `guids` for command `mark_all_read`: invalid type: null, expected a sequence"},
      {"mark_all_read", R"({"guids":["g",1]})",
       "invalid args `guids` for command `mark_all_read`: invalid type: integer `1`, expected a string"},
      {"add_to_list", R"({"name":"L"})",
       "invalid args `guid` for command `add_to_list`: command add_to_list missing required key guid"},
      {"create_list", R"({"Name":"L"})",
       "invalid args `name` for command `create_list`: command create_list missing required key name"},
      {"set_sync_folder", R"({"folder":7})",
       "invalid args `folder` for command `set_sync_folder`: invalid type: integer `7`, expected a string"},
      // A key that may be left out is still checked when it is given.
      {"journal_suggestions", R"({"prefix":"Lan","catalogueOnly":"yes"})",
       "invalid args `catalogueOnly` for command `journal_suggestions`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"journal_suggestions", R"({"prefix":"Lan","catalogueOnly":0})",
       "invalid args `catalogueOnly` for command `journal_suggestions`: invalid type: integer `0`, expected a boolean"},
      {"journal_suggestions", R"({"catalogueOnly":true})",
       "invalid args `prefix` for command `journal_suggestions`: command journal_suggestions missing required key "
       "prefix"},
  };
  put(make_item("g"));
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.command, c.args), c.error) << c.command << " " << c.args;
  }
  // No body ran.
  Item g = item("g");
  EXPECT_FALSE(g.isRead);
  EXPECT_FALSE(g.note.has_value());
  EXPECT_TRUE(lists().empty());
  EXPECT_FALSE(setting("syncFolder").has_value());
}

TEST_F(Commands, ExtraKeysAreIgnoredAndALaterDuplicateWins) {
  put(make_item("g"));
  put(make_item("h"));
  // The later "guid" replaces the earlier one, so g is marked and h is left unread. The unknown
  // "extra" value is skipped, however nested.
  ok("set_read", R"({"guid":"h","read":true,"extra":[1,{"x":null}],"guid":"g"})");
  EXPECT_TRUE(item("g").isRead);
  EXPECT_FALSE(item("h").isRead);
}

TEST_F(Commands, EachCommandAnswersFromItsPool) {
  put(make_item("g"));
  // The smallest arguments each command accepts, even for rows that do not exist. Every one must
  // succeed and answer from the worker pool.
  const std::pair<const char*, const char*> worker_calls[] = {
      {"snapshot", "{}"},
      {"article", R"({"guid":"g"})"},
      {"set_read", R"({"guid":"g","read":true})"},
      {"set_saved", R"({"guid":"g","saved":true})"},
      {"set_note", R"({"guid":"g"})"},
      {"set_muted", R"({"address":"a","muted":true})"},
      {"mark_all_read", R"({"guids":[]})"},
      {"delete_source", R"({"address":"a"})"},
      {"create_list", R"({"name":"L"})"},
      {"delete_list", R"({"name":"L"})"},
      {"add_to_list", R"({"name":"L","guid":"g"})"},
      {"remove_from_list", R"({"name":"L","guid":"g"})"},
      {"set_sync_folder", R"({"folder":"/nowhere"})"},
      {"export_ris", R"({"guids":["g"]})"},
  };
  for (auto [name, args] : worker_calls) {
    auto a = run(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    EXPECT_EQ(a.thread, PoolKind::worker) << name;
  }
}

// A body that throws while it holds the Store: the call gets the job's
// failure text, the Store stays usable and keeps what the body completed.
TEST_F(Commands, AThrowingBodyLeavesTheStoreUsable) {
  auto table = standard_commands();
  // Writes one statement under the Store's lock, then throws while still holding it. lock_guard
  // releases the mutex during unwinding, which is what lets later commands run.
  auto explode = [](const std::string& guid, store::Store& s) -> base::Status {
    std::lock_guard lock(s.mutex);
    (void)store::update_item_read(s.db, guid, true);
    throw std::runtime_error("gone wrong");
  };
  // The same body is registered on both pools to show that either pool turns a throw into a failed
  // answer.
  table.push_back(worker_command("explode", explode, Text{"guid"}, State{}));
  table.push_back(blocking_command("explode_blocking", explode, Text{"guid"}, State{}));
  setup(std::move(table));
  put(make_item("g"));
  put(make_item("h"));
  for (auto [name, guid] : {std::pair{"explode", "g"}, std::pair{"explode_blocking", "h"}}) {
    std::string text = fails(name, std::string(R"({"guid":")") + guid + "\"}");
    // The failure text starts with "job " and ends with the exception's message in quotes.
    EXPECT_TRUE(text.starts_with("job ")) << text;
    EXPECT_TRUE(text.ends_with(" failed with message \"gone wrong\"")) << text;
    EXPECT_TRUE(item(guid).isRead);  // the completed statement stays
  }
  // A later command can take the lock and write, so the Store is still usable.
  EXPECT_EQ(ok("set_note", R"({"guid":"g","note":"after"})"), "null");
  EXPECT_EQ(item("g").note, "after");
}

// Every command of the bridge is in the table, on its thread.
TEST(CommandTable, HoldsTheTwentyTwoCommandsOnTheirThreads) {
  // Maps every command name to the pool it runs on.
  const std::map<std::string, Runs> want = {
      {"snapshot", Runs::worker},          {"set_read", Runs::worker},
      {"set_saved", Runs::worker},         {"set_note", Runs::worker},
      {"mark_all_read", Runs::worker},     {"add_source", Runs::blocking},
      {"add_topic", Runs::blocking},       {"delete_source", Runs::worker},
      {"set_muted", Runs::worker},         {"refresh", Runs::blocking},
      {"search_papers", Runs::blocking},   {"article", Runs::worker},
      {"journal_suggestions", Runs::blocking}, {"journal_feed", Runs::main_thread},
      {"switch_to_journal_feed", Runs::blocking}, {"create_list", Runs::worker},
      {"delete_list", Runs::worker},       {"add_to_list", Runs::worker},
      {"remove_from_list", Runs::worker},  {"export_ris", Runs::worker},
      {"set_sync_folder", Runs::worker},   {"sync_now", Runs::blocking},
  };
  std::map<std::string, Runs> got;
  // emplace returns false for a duplicate, so each name must appear in the table only once.
  for (const auto& c : standard_commands()) EXPECT_TRUE(got.emplace(c.name, c.runs).second) << c.name;
  EXPECT_EQ(got, want);
  // The commands that change the library run one at a time, in order.
  const std::set<std::string> changes = {
      "set_read",    "set_saved",   "set_note",    "set_muted",        "mark_all_read",   "delete_source",
      "create_list", "delete_list", "add_to_list", "remove_from_list", "set_sync_folder",
  };
  // Collects the commands whose in_order flag is set. It must equal exactly the set of changing
  // commands above.
  std::set<std::string> in_order;
  for (const auto& c : standard_commands()) {
    if (c.in_order) in_order.insert(c.name);
  }
  EXPECT_EQ(in_order, changes);
  // No name of these lengths exists, so any such name is not found.
  Dispatcher d;
  auto q = std::make_shared<ReplyQueue>();
  // dispatch_command returns false for each of these names and posts nothing, as a total() of 0
  // confirms.
  for (size_t n : {0, 1, 6, 14, 17, 18, 20, 21, 23, 40}) {
    for (char c : {'a', 's', '_'}) EXPECT_FALSE(d.dispatch_command(std::string(n, c), "{}", q)) << n;
  }
  EXPECT_EQ(q->total(), 0u);
}

// ---- library commands ---------------------------------------------------

TEST_F(Commands, SnapshotSettings) {
  struct Case {
    const char* stored;
    const char* last_sync;
  };
  // lastSync is stored as text. The snapshot gives it as a number only when the text is an
  // optional sign and decimal digits that fit int64, so "+5" becomes 5. A leading space, a
  // fraction, an exponent or 2^63 give null.
  const Case cases[] = {
      {"123", "123"},
      {"+5", "5"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"", "null"},
      {" 1", "null"},
      {"1.5", "null"},
      {"1e3", "null"},
      {"9223372036854775808", "null"},
  };
  // An empty folder makes syncFolder "", so only the lastSync value differs between cases at the
  // end of the snapshot.
  ok("set_sync_folder", R"({"folder":""})");
  for (const auto& c : cases) {
    with_db([&](store::Connection& db) { ASSERT_TRUE(store::write_setting(db, "lastSync", c.stored).ok()); });
    std::string snap = ok("snapshot");
    EXPECT_TRUE(snap.ends_with(std::string(R"("syncFolder":"","lastSync":)") + c.last_sync + "}"))
        << c.stored << ": " << snap;
  }
}

TEST_F(Commands, SnapshotCarriesTheLibraryWithoutContent) {
  put(make_source("https://a.example/feed", "A"));
  put(make_item("old", "https://a.example/feed", 10));
  put(make_item("new", "https://a.example/feed", 20));
  std::string snap = ok("snapshot");
  EXPECT_NE(snap.find(R"("sources":[{"address":"https://a.example/feed","title":"A")"), std::string::npos) << snap;
  // Items are ordered newest published first, so 20 comes before 10. Content is absent from the
  // snapshot.
  EXPECT_LT(snap.find(R"("guid":"new")"), snap.find(R"("guid":"old")"));
  EXPECT_EQ(snap.find("full content"), std::string::npos);
}

TEST_F(Commands, SnapshotFailsWhenAReadFails) {
  // Dropping the list tables makes the snapshot's list read fail. The answer carries the
  // database's message, which names the missing table.
  exec("DROP TABLE list_items; DROP TABLE lists;");
  std::string text = fails("snapshot");
  EXPECT_TRUE(text.starts_with("the database refused: ")) << text;
  EXPECT_NE(text.find("lists"), std::string::npos) << text;
}

TEST_F(Commands, ArticleGivesTheFullItemOrNull) {
  EXPECT_EQ(ok("article", R"({"guid":"none"})"), "null");
  put(make_item("g"));
  // A deleted item is still returned by article, with its full content and its deletedAt.
  exec("UPDATE items SET deleted_at = 1, summary = '' WHERE guid = 'g'");
  std::string a = ok("article", R"({"guid":"g"})");
  EXPECT_TRUE(a.starts_with(R"({"guid":"g","title":"Title g","summary":"","content":"<p>full content of g</p>")")) << a;
  EXPECT_NE(a.find(R"("deletedAt":1)"), std::string::npos) << a;
}

TEST_F(Commands, SetReadAndSetNote) {
  put(make_item("g"));
  ok("set_read", R"({"guid":"g","read":true})");
  EXPECT_TRUE(item("g").isRead);
  // Marking an item read stamps updatedAt from the clock.
  EXPECT_EQ(item("g").updatedAt, kNow);
  ok("set_read", R"({"guid":"g","read":false})");
  EXPECT_FALSE(item("g").isRead);
  ok("set_read", R"({"guid":"nothing","read":true})");  // no row: still a success

  // Notes are trimmed of Unicode space as well as ASCII space: no-break, ideographic and line
  // separator. A note that trims to nothing, a null note or a missing note all clear it.
  ok("set_note", R"({"guid":"g","note":" \u00a0 two words\n\u3000"})");
  EXPECT_EQ(item("g").note, "two words");
  ok("set_note", R"({"guid":"g","note":" \t\u2028 "})");
  EXPECT_FALSE(item("g").note.has_value());
  ok("set_note", R"({"guid":"g","note":"x"})");
  ok("set_note", R"({"guid":"g","note":null})");
  EXPECT_FALSE(item("g").note.has_value());
  ok("set_note", R"({"guid":"g","note":"y"})");
  ok("set_note", R"({"guid":"g"})");
  EXPECT_FALSE(item("g").note.has_value());
}

TEST_F(Commands, SetSavedFalseTakesTheArticleOutOfEveryList) {
  put(make_item("g"));
  // The lists are made at kNow - 100, so the stamps left by the unsave at kNow stand apart from
  // them.
  clock_.set(kNow - 100);
  ok("create_list", R"({"name":"A"})");
  ok("create_list", R"({"name":"B"})");
  ok("add_to_list", R"({"name":"A","guid":"g"})");
  ok("add_to_list", R"({"name":"B","guid":"g"})");
  EXPECT_TRUE(item("g").isSaved);
  clock_.set(kNow);
  // Unsaving clears isSaved and savedAt, and empties every list that held the article, stamping
  // each of those lists with now.
  ok("set_saved", R"({"guid":"g","saved":false})");
  Item g = item("g");
  EXPECT_FALSE(g.isSaved);
  EXPECT_FALSE(g.savedAt.has_value());
  auto ls = lists();
  ASSERT_EQ(ls.size(), 2u);
  for (const auto& l : ls) {
    EXPECT_TRUE(l.items.empty()) << l.name;
    EXPECT_EQ(l.updatedAt, kNow) << l.name;
  }
  ok("set_saved", R"({"guid":"g","saved":true})");
  EXPECT_TRUE(item("g").isSaved);
  // Saving again stamps savedAt from the clock.
  EXPECT_EQ(item("g").savedAt, kNow);
}

TEST_F(Commands, SetMuted) {
  Source a = make_source("https://a.example/feed", "A");
  a.repository = "r";
  put(a);
  Source gone = make_source("https://gone.example/feed", "Gone");
  gone.deletedAt = 9;
  put(gone);
  // The unknown and the deleted addresses succeed without writing. Only the live source changes:
  // muted, stamped kNow, the rest of its row intact.
  ok("set_muted", R"({"address":"https://nobody.example/","muted":true})");
  ok("set_muted", R"({"address":"https://gone.example/feed","muted":true})");
  ok("set_muted", R"({"address":"https://a.example/feed","muted":true})");
  auto all = with_db([](store::Connection& db) { return *store::load_all_sources(db); });
  ASSERT_EQ(all.size(), 2u);  // nothing written for the unknown or deleted address
  Source want = a;
  want.muted = true;
  want.updatedAt = kNow;
  EXPECT_EQ(all[0], want);
  EXPECT_EQ(all[1], gone);
}

TEST_F(Commands, MarkAllRead) {
  put(make_item("a"));
  put(make_item("b"));
  put(make_item("c"));
  // An empty list of guids is accepted and does nothing. Missing guids are skipped while the
  // others are marked.
  ok("mark_all_read", R"({"guids":[]})");
  EXPECT_FALSE(item("a").isRead);
  ok("mark_all_read", R"({"guids":["a","missing","c"]})");
  EXPECT_TRUE(item("a").isRead);
  EXPECT_FALSE(item("b").isRead);
  EXPECT_TRUE(item("c").isRead);
  EXPECT_EQ(item("c").updatedAt, kNow);
}

TEST_F(Commands, DeleteSourceKeepsItsSavedArticles) {
  put(make_source("https://a.example/feed", "A"));
  put(make_item("kept"));
  put(make_item("lost"));
  ok("set_saved", R"({"guid":"kept","saved":true})");
  // Deleting the source removes its unsaved items outright but keeps the saved one. The snapshot
  // shows it under "saved", one value per line.
  ok("delete_source", R"({"address":"https://a.example/feed"})");
  EXPECT_TRUE(sources().empty());
  EXPECT_TRUE(item("kept").isSaved);
  with_db([](store::Connection& db) {
    auto lost = store::item_by_guid(db, "lost");
    ASSERT_TRUE(lost.ok());
    EXPECT_FALSE(lost->has_value());
  });
  std::string snap = ok("snapshot");
  EXPECT_NE(snap.find("\"saved\":[\n{\"guid\":\"kept\""), std::string::npos) << snap;
}

TEST_F(Commands, CreateList) {
  clock_.set(100);
  // List names are trimmed, no-break space included. A blank name becomes "", and that is still a
  // list.
  ok("create_list", R"({"name":"  Reading \u00a0"})");
  ok("create_list", R"({"name":" \t "})");
  auto ls = lists();
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0].name, "Reading");
  EXPECT_EQ(ls[0].createdAt, 100);
  EXPECT_EQ(ls[1].name, "");

  // A live list of that name is left as it is: members and times.
  put(make_item("g"));
  clock_.set(200);
  ok("add_to_list", R"({"name":"Reading","guid":"g"})");
  clock_.set(300);
  ok("create_list", R"({"name":"Reading"})");
  ls = lists();
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0], (ReadingList{"Reading", 100, {"g"}, 200, std::nullopt}));

  // A deleted list comes back empty, created now.
  ok("delete_list", R"({"name":"Reading"})");
  // Deleting a list leaves its article saved.
  EXPECT_TRUE(item("g").isSaved);
  clock_.set(400);
  ok("create_list", R"({"name":"Reading"})");
  ls = lists();
  ASSERT_EQ(ls.size(), 2u);
  // The revived list comes back created at 400 and stamped 400, with no members.
  EXPECT_EQ(ls[1], (ReadingList{"Reading", 400, {}, 400, std::nullopt}));
}

TEST_F(Commands, AddAndRemoveFromList) {
  put(make_item("g"));
  clock_.set(100);
  ok("create_list", R"({"name":"L"})");
  clock_.set(200);
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  // Adding the same article twice keeps one entry. Adding also saves the article and sets savedAt
  // to the time it was added.
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  Item g = item("g");
  EXPECT_TRUE(g.isSaved);
  EXPECT_EQ(g.savedAt, 200);
  EXPECT_EQ(lists()[0].items, std::vector<std::string>{"g"});
  clock_.set(300);
  ok("remove_from_list", R"({"name":" L","guid":"g"})");  // names are not trimmed here
  EXPECT_EQ(lists()[0].items, std::vector<std::string>{"g"});
  ok("remove_from_list", R"({"name":"L","guid":"g"})");
  EXPECT_TRUE(lists()[0].items.empty());
  // The removal stamps the list with 300, and the article stays saved.
  EXPECT_EQ(lists()[0].updatedAt, 300);
  EXPECT_TRUE(item("g").isSaved);
  ok("add_to_list", R"({"name":"no such list","guid":"g"})");  // recorded, shown nowhere
}

// A change whose last statement fails leaves nothing of it behind, and its
// text is the database's.
TEST_F(Commands, AFailedChangeIsUndoneWhole) {
  put(make_item("g"));
  ok("create_list", R"({"name":"L"})");
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  const std::string before = ok("snapshot");
  // The trigger refuses every item update. The clock is moved so any partial write would change
  // the stamps, and an identical snapshot then shows the whole change was undone.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END");
  clock_.set(kNow + 100);
  EXPECT_EQ(fails("set_saved", R"({"guid":"g","saved":false})"), "the database refused: refused");
  EXPECT_EQ(ok("snapshot"), before);
}

// The article's feed was unsubscribed while it was open: each change the
// page waits for says so, and nothing is stored; set_read stays silent.
TEST_F(Commands, AChangeToAnArticleNoLongerStored) {
  put(make_item("g"));
  ok("create_list", R"({"name":"L"})");
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  const std::string before = ok("snapshot");
  // Each call names a guid that was never stored.
  const char* calls[][2] = {
      {"set_note", R"({"guid":"gone","note":"a note"})"},
      {"set_saved", R"({"guid":"gone","saved":true})"},
      {"set_saved", R"({"guid":"gone","saved":false})"},
      {"add_to_list", R"({"name":"L","guid":"gone"})"},
      {"remove_from_list", R"({"name":"L","guid":"gone"})"},
  };
  for (auto [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fails(name, args), "that article is no longer in the library");
    EXPECT_EQ(ok("snapshot"), before);
  }
  // set_read on a missing guid still succeeds, and the list keeps g.
  ok("set_read", R"({"guid":"gone","read":true})");
  EXPECT_EQ(lists()[0].items, std::vector<std::string>{"g"});
}

// The page moves an article between lists as a remove and an add, and may
// change a source or revive a list within one millisecond: each change is
// stamped later than the one before, so that the other device takes it.
TEST_F(Commands, ChangesWithinOneMillisecondAreStampedApart) {
  // The clock stays at kNow throughout. create_list stamps kNow, the add kNow + 1, the remove kNow
  // + 2 and the second add kNow + 3. The delete makes kNow + 4 and the re-create kNow + 5. The two
  // mutes give the source kNow and kNow + 1.
  put(make_item("g"));
  put(make_source("https://a.example/feed", "A"));
  ok("create_list", R"({"name":"L"})");
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  ok("remove_from_list", R"({"name":"L","guid":"g"})");
  ok("add_to_list", R"({"name":"L","guid":"g"})");
  EXPECT_EQ(lists()[0].updatedAt, kNow + 3);
  ok("delete_list", R"({"name":"L"})");
  ok("create_list", R"({"name":"L"})");
  EXPECT_EQ(lists()[0], (ReadingList{"L", kNow, {}, kNow + 5, std::nullopt}));
  ok("set_muted", R"({"address":"https://a.example/feed","muted":true})");
  ok("set_muted", R"({"address":"https://a.example/feed","muted":false})");
  EXPECT_EQ(sources()[0].updatedAt, kNow + 1);
  ok("set_note", R"({"guid":"g","note":"one"})");
  const int64_t noted = item("g").updatedAt;
  ok("set_note", R"({"guid":"g","note":"two"})");
  EXPECT_EQ(item("g").updatedAt, noted + 1);
}

TEST_F(Commands, ExportRisAnswersTheTextAsAJsonString) {
  put(make_item("b"));
  put(make_item("a"));
  // An empty selection, or one with only missing guids, still answers a JSON string holding one
  // line feed.
  EXPECT_EQ(ok("export_ris", R"({"guids":[]})"), R"("\n")");  // no record: one line feed
  EXPECT_EQ(ok("export_ris", R"({"guids":["missing"]})"), R"("\n")");
  std::string both = ok("export_ris", R"({"guids":["b","missing","a"]})");
  ASSERT_TRUE(both.starts_with(R"("TY  - )")) << both;
  EXPECT_TRUE(both.ends_with(R"(ER  - \n")")) << both;
  // Records follow the requested order, b before a, and missing guids are skipped.
  EXPECT_LT(both.find("Title b"), both.find("Title a"));
  EXPECT_EQ(fails("export_ris", R"({"guids":[null]})"),
            "invalid args `guids` for command `export_ris`: invalid type: null, expected a string");
}

// ---- a database file cut short -----------------------------------------

// The database file shortened under the open connection (a full disk, a
// network share, another program): every command still answers, and one
// that meets the missing pages answers the database's own error.
TEST_F(Commands, ADatabaseFileCutShortGivesEveryCommandTheDatabasesError) {
  const auto data = dir_.path() / "data";
  const auto path = data / "tavlo.db";
  fs::create_directories(dir_.path() / "shared");
  const std::vector<std::pair<std::string_view, std::string_view>> calls = {
      {"snapshot", "{}"},
      {"article", R"({"guid":"g300"})"},
      {"set_read", R"({"guid":"g300","read":true})"},
      {"set_saved", R"({"guid":"g300","saved":true})"},
      {"set_note", R"({"guid":"g300","note":"n"})"},
      {"set_muted", R"({"address":"a","muted":true})"},
      {"mark_all_read", R"({"guids":["g1","g300"]})"},
      {"create_list", R"({"name":"M"})"},
      {"add_to_list", R"({"name":"L","guid":"g300"})"},
      {"remove_from_list", R"({"name":"L","guid":"g1"})"},
      {"delete_list", R"({"name":"L"})"},
      {"export_ris", R"({"guids":["g300"]})"},
      {"sync_now", "{}"},
      {"refresh", "{}"},
      {"delete_source", R"({"address":"a"})"},
      {"set_sync_folder", R"({"folder":"/nowhere"})"},
  };
  // A library of a few hundred pages cut at half, and one cut to its first
  // page, which holds only the schema: there every command meets a missing page.
  for (bool to_first_page : {false, true}) {
    SCOPED_TRACE(to_first_page ? "cut to the first page" : "cut at half");
    // The dispatcher is dropped before the store, releasing every holder of the connection. The
    // folder can then be removed and a fresh library opened.
    dispatcher_.reset();
    store_.reset();
    fs::remove_all(data);
    setup(standard_commands());
    ok("set_sync_folder", R"({"folder":")" + (dir_.path() / "shared").string() + R"("})");
    put(make_source("a", "A"));
    // 400 items with 2000-byte content make the file well over 100 pages of 4096 bytes, so the cut
    // at half falls among item data.
    for (int n = 0; n < 400; ++n) {
      Item it = make_item('g' + std::to_string(n), "a", 1000 + n);
      it.content = std::string(2000, 'c');
      put(it);
    }
    ok("create_list", R"({"name":"L"})");
    ok("add_to_list", R"({"name":"L","guid":"g1"})");
    ok("snapshot");
    // Everything in the file itself, and nothing kept in the connection's page cache.
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    exec("PRAGMA shrink_memory");
    const auto full = fs::file_size(path);
    ASSERT_GT(full, 100u * 4096);
    // truncate shortens the file under the open connection to either half its size or its first
    // 4096 bytes.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(to_first_page ? 4096 : full / 2)), 0);
    for (auto [name, args] : calls) {
      auto a = run(name, args);
      // Cut at half, a command may avoid the missing pages and succeed. Cut to the first page,
      // none may.
      if (a.ok) {
        EXPECT_FALSE(to_first_page) << name << " answered " << a.text.substr(0, 200);
        continue;
      }
      // The folder setting cannot be read either, and that reads as none chosen.
      if (name == "sync_now" && a.text == "no shared folder has been chosen yet") continue;
      // Every other failure must carry the database's own malformed-image message.
      EXPECT_NE(a.text.find("database disk image is malformed"), std::string::npos) << name << ": " << a.text;
    }
  }
}

// ---- sync commands ------------------------------------------------------

TEST_F(Commands, SyncNowAnswersFromTheBlockingPool) {
  ok("set_sync_folder", R"({"folder":")" + dir_.path().string() + R"("})");
  auto a = run("sync_now");
  EXPECT_TRUE(a.ok) << a.text;
  // sync_now answers from the blocking pool, unlike the library commands.
  EXPECT_EQ(a.thread, PoolKind::blocking);
}

TEST_F(Commands, SyncNowWithoutAFolder) {
  EXPECT_EQ(fails("sync_now"), "no shared folder has been chosen yet");
  // An empty folder counts as none: nothing lands in the working folder.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ok("set_sync_folder", R"({"folder":""})");
  EXPECT_EQ(setting("syncFolder"), "");
  EXPECT_EQ(fails("sync_now"), "no shared folder has been chosen yet");
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tavlo-library.json"));
  // A sync that does not run leaves lastSync unset.
  EXPECT_FALSE(setting("lastSync").has_value());
}

TEST_F(Commands, SyncNowWritesTheSharedFileAndLastSync) {
  auto shared = dir_.path() / "shared";
  std::filesystem::create_directories(shared);
  ok("set_sync_folder", R"({"folder":")" + shared.string() + R"("})");
  EXPECT_EQ(setting("syncFolder"), shared.string());
  put(make_source("https://a.example/feed", "A"));
  std::string report = ok("sync_now");
  // With an empty shared folder nothing comes in and the one source goes out. lastSync becomes the
  // clock time, and the snapshot shows it.
  EXPECT_EQ(report, R"({"sourcesIn":0,"itemsIn":0,"listsIn":0,"sourcesOut":1,"itemsOut":0})");
  EXPECT_TRUE(std::filesystem::exists(shared / "tavlo-library.json"));
  EXPECT_EQ(setting("lastSync"), std::to_string(kNow));
  EXPECT_TRUE(ok("snapshot").ends_with(R"("lastSync":)" + std::to_string(kNow) + "}"));
}

TEST_F(Commands, SyncNowFailuresKeepLastSync) {
  with_db([](store::Connection& db) { ASSERT_TRUE(store::write_setting(db, "lastSync", "42").ok()); });
  auto shared = dir_.path() / "shared";
  std::filesystem::create_directories(shared);
  // The shared file declares a version this build refuses. The sync fails with that message and
  // keeps the earlier lastSync.
  std::ofstream(shared / "tavlo-library.json")
      << R"({"version":3,"savedAt":0,"sources":[],"lists":[],"saved":[]})";
  ok("set_sync_folder", R"({"folder":")" + shared.string() + R"("})");
  EXPECT_EQ(fails("sync_now"), "the shared file was written by a newer version of Tavlo");
  EXPECT_EQ(setting("lastSync"), "42");

  // A folder whose parent does not exist fails with the "could not be" prefix, and lastSync stays
  // at 42.
  ok("set_sync_folder", R"({"folder":")" + (dir_.path() / "missing" / "deeper").string() + R"("})");
  std::string text = fails("sync_now");
  EXPECT_TRUE(text.starts_with("the shared folder could not be")) << text;
  EXPECT_EQ(setting("lastSync"), "42");
}

// A pipe in place of the shared file or of its temporary file: the exchange
// fails at once instead of holding the Store for ever, and the library
// commands go on.
TEST_F(Commands, SyncNowWithAPipeInTheFolderFailsAndFreesTheStore) {
  auto shared = dir_.path() / "shared";
  std::filesystem::create_directories(shared);
  ok("set_sync_folder", R"({"folder":")" + shared.string() + R"("})");
  put(make_item("g1"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tavlo-library.json", "the shared folder could not be read: not a regular file"},
      {"tavlo-library.json.tmp", "the shared folder could not be written to: not a regular file"},
  };
  for (const auto& [name, want] : cases) {
    const auto pipe = shared / name;
    // A named pipe takes the place of the shared file, then of its temporary file. The sync must
    // fail with a "not a regular file" text.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(fails("sync_now"), want);
    // set_read and snapshot succeed right after the failed sync, which shows the Store was freed.
    ok("set_read", R"({"guid":"g1","read":true})");
    EXPECT_NE(ok("snapshot").find(R"("isRead":true)"), std::string::npos);
    std::filesystem::remove(pipe);
  }
  EXPECT_FALSE(setting("lastSync").has_value());
}

}  // namespace
}  // namespace tavlo::app
