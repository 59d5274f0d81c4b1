/*
 * Tests the bridge between the page and the program. Calls are checked against permissions before
 * anything runs, so a refused call never reaches the dispatcher or the platform. Facility calls
 * are answered by a fake platform, while the program's own commands go on to a dispatcher. Whole
 * page messages are parsed and answered in JSON envelopes, and large answers can be fetched in
 * pieces. A snapshot read ahead serves the page's first snapshot call. BridgeTest routes commands
 * to a real dispatcher over a store in a temporary folder. Pieces and ReadAhead swap that
 * dispatcher for lambdas, which either answer fixed text or hold each reply until the test
 * resolves it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "json/reader.h"
#include "json/writer.h"

#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "shell/bridge.h"
#include "store/items.h"
#include "support/temp_dir.h"

namespace tavlo::shell {
namespace {

using app::ReplyQueue;

// Each request is recorded and then resolved at once with fixed JSON text. This lets a test check
// both the answer the page sees and which calls actually reached the platform.
class FakePlatform final : public Platform {
 public:
  void pick_folder(const FolderOptions& o, std::shared_ptr<app::Reply> reply) override {
    picked.push_back(o);
    reply->resolve(folder);
  }
  void show_message(const std::string& text, std::shared_ptr<app::Reply> reply) override {
    messages.push_back(text);
    reply->resolve("null");
  }
  void confirm(const std::string& text, std::shared_ptr<app::Reply> reply) override {
    messages.push_back(text);
    reply->resolve("false");
  }
  void open_url(const std::string& address, std::shared_ptr<app::Reply> reply) override {
    opened.push_back(address);
    reply->resolve("null");
  }
  // The embedded quotes make the bridge escape the title when it writes the answer, as the
  // window.title test expects.
  std::string window_title() override { return "Tavlo \"main\""; }
  Size window_inner_size() override { return {1180, 800}; }

  // This is raw JSON text passed to resolve as it stands, so it carries its own quotes. Setting it
  // to "null" imitates a cancelled picker.
  std::string folder = "\"/home/reader/Shared\"";
  std::vector<FolderOptions> picked;
  std::vector<std::string> messages;
  std::vector<std::string> opened;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir and dispatcher already exist when the body
  // runs. The dispatcher manages the store only if it opened; otherwise the failed EXPECT is
  // reported and store stays empty.
  BridgeTest() : context(build_context(AssetStore::embedded())) {
    auto s = app::open_store(dir.path() / "tavlo.db");
    EXPECT_TRUE(s.ok());
    if (s) {
      store = *s;
      dispatcher.manage(store);
    }
  }

  // A fresh Bridge is built for each call, and program commands are forwarded to the fixture's
  // dispatcher. The first answer is returned, and the test fails if a second one arrives within 20
  // ms. The default site is the page's own origin in the window and webview "main".
  app::Answer ask(std::string_view command, std::string_view args, const CallSite& site = {true, "main", "main"}) {
    Bridge bridge(context, [this](std::string_view n, std::string_view a, std::shared_ptr<app::Reply> r) {
      dispatcher.call(n, a, std::move(r));
    }, platform);
    auto q = std::make_shared<ReplyQueue>();
    bridge.call(site, command, args, q);
    auto a = q->next();
    EXPECT_TRUE(a.has_value()) << command;
    EXPECT_FALSE(q->next(std::chrono::milliseconds(20)).has_value()) << "answered twice: " << command;
    // A missing answer yields a default Answer, so the caller's checks fail instead of
    // dereferencing nothing.
    return a.value_or(app::Answer{});
  }

  testing::TempDir dir;
  AppContext context;
  std::shared_ptr<store::Store> store;
  app::Dispatcher dispatcher;
  FakePlatform platform;
};

// Command names are matched exactly, so "set_Read" is unknown. A known command with a missing key
// gets the dispatcher's own error text.
TEST_F(BridgeTest, ProgramCommandsReachTheDispatcher) {
  auto a = ask("snapshot", "{}");
  EXPECT_TRUE(a.ok) << a.text;
  // This is the snapshot of an empty store: every list empty, with no sync folder and no last
  // sync.
  EXPECT_EQ(a.text, R"({"sources":[],"items":[],"saved":[],"lists":[],"syncFolder":null,"lastSync":null})");
  a = ask("set_Read", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Command set_Read not found");
  a = ask("set_read", R"({"guid":"g"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("missing required key read"), std::string::npos) << a.text;
}

// Program commands and granted facilities alike are refused to another origin, with refusal_text's
// wording. The empty picked list shows that the platform was never asked.
TEST_F(BridgeTest, APageOfAnotherOriginIsRefusedEverything) {
  for (std::string_view c : {"snapshot", "window.title", "folder_picker.open", "url_opener.open_url"}) {
    auto a = ask(c, "{}", CallSite{false, "main", "main"});
    EXPECT_FALSE(a.ok) << c;
    EXPECT_EQ(a.text, refusal_text(c));
  }
  EXPECT_TRUE(platform.picked.empty());
}

// Title and size come from the fake platform, while version and name are answered without it.
// "window.set_title" is never granted, so the permission check refuses it. "menu.popup" passes the
// check, but the bridge has no handler for it, hence a different message.
TEST_F(BridgeTest, WindowQueriesAnswerAndChangesAreRefused) {
  auto a = ask("window.title", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"("Tavlo \"main\"")");
  a = ask("window.inner_size", "{}");
  EXPECT_EQ(a.text, R"({"width":1180,"height":800})");
  a = ask("app.version", "{}");
  EXPECT_EQ(a.text, R"("1.5.1")");
  a = ask("app.name", "{}");
  EXPECT_EQ(a.text, R"("Tavlo")");
  a = ask("window.set_title", R"({"title":"x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "the page may not call window.set_title");
  a = ask("menu.popup", "{}");
  EXPECT_FALSE(a.ok) << "granted but not built here";
  EXPECT_EQ(a.text, "menu.popup is not available in this shell");
}

// The picker's options are decoded from the arguments. A key that is left out, like "multiple"
// here, reads as false.
TEST_F(BridgeTest, TheFolderPickerGetsItsOptions) {
  auto a = ask("folder_picker.open", R"({"directory":true,"title":"Choose the folder both devices share"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "\"/home/reader/Shared\"");
  ASSERT_EQ(platform.picked.size(), 1u);
  EXPECT_TRUE(platform.picked[0].directory);
  EXPECT_FALSE(platform.picked[0].multiple);
  EXPECT_EQ(platform.picked[0].title, "Choose the folder both devices share");

  platform.folder = "null";
  a = ask("folder_picker.open", "{}");
  EXPECT_EQ(a.text, "null") << "a cancelled picker answers null";
  // An empty argument object gives directory false.
  EXPECT_FALSE(platform.picked[1].directory);

  // A mistyped option fails while decoding, before the platform is asked, so picked still holds
  // two entries.
  a = ask("folder_picker.open", R"({"directory":"yes"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("expected a boolean"), std::string::npos) << a.text;
  EXPECT_EQ(platform.picked.size(), 2u);
}

// A message box answers null and a confirmation answers false. Both texts are recorded in the
// order asked. A message call without "message" is rejected.
TEST_F(BridgeTest, MessageAndConfirmationBoxes) {
  auto a = ask("folder_picker.message", R"({"message":"Refresh failed"})");
  EXPECT_EQ(a.text, "null");
  a = ask("folder_picker.confirm", R"({"message":"Delete the list?"})");
  EXPECT_EQ(a.text, "false");
  EXPECT_EQ(platform.messages, (std::vector<std::string>{"Refresh failed", "Delete the list?"}));
  a = ask("folder_picker.message", "{}");
  EXPECT_FALSE(a.ok);
}

// The address is checked against the URL scope before the platform opens it. mailto and file
// addresses are refused, and open_path is never granted, so only the https address is recorded.
TEST_F(BridgeTest, TheUrlOpenerOpensOnlyWebAddresses) {
  auto a = ask("url_opener.open_url", R"({"url":"https://doi.org/10.1/x"})");
  EXPECT_TRUE(a.ok) << a.text;
  a = ask("url_opener.open_url", R"({"url":"mailto:a@example.org"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "the URL opener may not open mailto:a@example.org");
  a = ask("url_opener.open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_FALSE(a.ok);
  a = ask("url_opener.open_path", R"({"path":"/etc/passwd"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(platform.opened, std::vector<std::string>{"https://doi.org/10.1/x"});
}

// Each page message gets exactly one envelope through the callback, even when it is malformed. A
// message without "cmd", text that is not JSON, and text trailing after the object all count as
// malformed.
TEST_F(BridgeTest, WholePageMessages) {
  Bridge bridge(context, [this](std::string_view n, std::string_view a, std::shared_ptr<app::Reply> r) {
    dispatcher.call(n, a, std::move(r));
  }, platform);
  std::vector<std::string> got;
  auto reply = envelope_reply([&got](std::string e) { got.push_back(std::move(e)); });
  CallSite site{true, "main", "main"};
  bridge.message(site, R"({"cmd":"no_such","args":{"name":"x"}})", reply);
  bridge.message(site, R"({"cmd":"window.title"})", reply);
  bridge.message(site, R"({"args":{}})", reply);
  bridge.message(site, "not json", reply);
  bridge.message(site, R"({"cmd":"app.name"} trailing)", reply);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], R"({"ok":false,"error":"Command no_such not found"})");
  EXPECT_EQ(got[1], R"({"ok":true,"value":"Tavlo \"main\""})");
  // Only the first 40 characters are compared, leaving the rest of the malformed-message error
  // free.
  EXPECT_EQ(got[2].substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
  EXPECT_EQ(got[3].substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
  EXPECT_EQ(got[4].substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
}

// A JSON value written again by our writer: texts of one value give the same bytes.
void rewrite(json::Reader& r, json::Writer& w) {
  // The value is rewritten by its kind. Arrays and objects recurse for each element or member, so
  // whitespace and string escapes come out the same way as the writer writes answers.
  switch (r.peek().value()) {
    case json::Kind::null: return (void)r.take_null(), w.null();
    case json::Kind::boolean: return w.boolean(r.read_bool().value());
    // skip hands back the number's own source text and raw writes it unchanged, so a number such
    // as -2.5e3 keeps its spelling.
    case json::Kind::number: return w.raw(r.skip().value());
    case json::Kind::string: return w.string(r.read_string().value());
    case json::Kind::array:
      ASSERT_TRUE(r.begin_array());
      w.begin_array();
      while (r.next_element().value()) rewrite(r, w);
      return w.end_array();
    case json::Kind::object: {
      ASSERT_TRUE(r.begin_object());
      w.begin_object();
      std::string_view key;
      while (r.next_key(key).value()) {
        w.key(key);
        rewrite(r, w);
      }
      return w.end_object();
    }
  }
}

// The envelope's value, written again as our writer writes answers.
std::string value_of(const std::string& envelope) {
  // The envelope must hold "ok":true and then "value", in that order. After the value is
  // rewritten, no further key may follow and the text must end.
  json::Reader r(envelope);
  std::string_view key;
  EXPECT_TRUE(r.begin_object());
  EXPECT_TRUE(r.next_key(key).value());
  EXPECT_EQ(key, "ok");
  EXPECT_TRUE(r.read_bool().value());
  EXPECT_TRUE(r.next_key(key).value());
  EXPECT_EQ(key, "value");
  std::string out;
  json::Writer w(out);
  rewrite(r, w);
  EXPECT_FALSE(r.next_key(key).value());
  EXPECT_TRUE(r.finish());
  return out;
}

// A JSON text written again as our writer writes it compactly (the
// snapshot's lists of articles a line each become plain arrays).
std::string compacted(const std::string& text) {
  // This is the reference form for a dispatcher answer. It is compared with value_of's output,
  // which went through the same rewrite.
  json::Reader r(text);
  std::string out;
  json::Writer w(out);
  rewrite(r, w);
  EXPECT_TRUE(r.finish());
  return out;
}

// The envelope must stay pure ASCII even when the answer is several megabytes of non-ASCII text,
// and it must still carry the same JSON value.
TEST_F(BridgeTest, LargeAnswersArriveWholeInAsciiEnvelopes) {
  Bridge bridge(context, [this](std::string_view n, std::string_view a, std::shared_ptr<app::Reply> r) {
    dispatcher.call(n, a, std::move(r));
  }, platform);
  // A small and a multi-megabyte snapshot, their texts full of characters beyond ASCII.
  for (int articles : {1, 4000}) {
    SCOPED_TRACE(articles);
    {
      // Items are merged straight into the database, so the store's mutex is held while they go
      // in.
      std::lock_guard lock(store->mutex);
      for (int n = 0; n < articles; ++n) {
        store::Item i;
        // The run's article count is part of the guid, so the second run adds new items rather
        // than merging into the first run's.
        i.guid = "g" + std::to_string(n) + "-" + std::to_string(articles);
        i.title = "\xC3\x89tude \xE2\x84\x96" + std::to_string(n) + " \xF0\x9F\x93\x9A \xE6\x95\xB0\xE6\x8D\xAE";
        for (int k = 0; k < 12; ++k)
          i.summary += "Gr\xC3\xBC\xC3\x9F \xCE\xBA\xCF\x8D\xCF\x84\xCE\xB1 \"q\"\t\\ \xE2\x80\xA8 ";
        i.sourceAddress = "https://a.example/feed";
        i.published = n;
        ASSERT_TRUE(store::merge_item(store->db, i));
      }
    }
    auto q = std::make_shared<ReplyQueue>();
    // The dispatcher's own answer, taken without the bridge, is the reference for the envelope.
    dispatcher.call("snapshot", "{}", q);
    auto answer = q->next();
    ASSERT_TRUE(answer && answer->ok);
    // The size floor proves that the 4000-article answer really is multi-megabyte.
    EXPECT_GT(answer->text.size(), articles > 1 ? 3'000'000u : 100u);
    // The promise lets the test wait for the callback, whichever thread ends up calling it.
    std::promise<std::string> delivered;
    bridge.message({true, "main", "main"}, R"({"cmd":"snapshot"})",
                   envelope_reply([&delivered](std::string e) { delivered.set_value(std::move(e)); }));
    std::string envelope = delivered.get_future().get();
    // No byte has its top bit set, so every non-ASCII character travels as an escape.
    EXPECT_EQ(std::count_if(envelope.begin(), envelope.end(), [](char c) { return (c & 0x80) != 0; }), 0);
    EXPECT_EQ(value_of(envelope), compacted(answer->text));
  }
}

// An answer taken in pieces: the head, then each piece by its index.
class Pieces : public ::testing::Test {
 protected:
  // Any command other than "snapshot" is rejected with the dispatcher's not-found wording. The
  // lambda reads answer only when it is called, which is after the constructor body has filled it,
  // even though answer is built after bridge.
  Pieces()
      : context(build_context(AssetStore::embedded())),
        bridge(context, [this](std::string_view n, std::string_view, std::shared_ptr<app::Reply> r) {
          if (n == "snapshot") return r->resolve(answer);
          r->reject("Command " + std::string(n) + " not found");
        }, platform) {
    // Pieces are 1000 bytes of the envelope. With 300 elements, each growing by escapes, the
    // snapshot's envelope spans more than two pieces.
    bridge.set_piece_length(1000);
    // Appended piece by piece: GCC 12's Release build warns (-Wrestrict) on a
    // text put before a temporary string.
    for (int n = 0; n < 300; ++n) {
      answer += n ? "," : "[";
      answer += "\"\xC3\xA9tude \xF0\x9F\x93\x9A ";
      answer += std::to_string(n);
      answer += '"';
    }
    answer += "]";
  }

  // The callback's envelope is returned as soon as message returns. This works because the
  // fixture's dispatcher answers synchronously.
  std::string send(std::string_view message, const CallSite& site = {true, "main", "main"}) {
    std::string got;
    bridge.message(site, message, envelope_reply([&got](std::string e) { got = std::move(e); }));
    return got;
  }
  // The head's id and count.
  std::pair<uint64_t, uint64_t> head(std::string_view command) {
    // Asking with "pieces":true gets, instead of the answer, a head whose value is
    // {"id":…,"count":…} in that order.
    std::string e = send(R"({"cmd":")" + std::string(command) + R"(","pieces":true})");
    const std::string value = value_of(e);
    json::Reader r(value);
    std::string_view key;
    std::pair<uint64_t, uint64_t> h;
    EXPECT_TRUE(r.begin_object());
    EXPECT_TRUE(r.next_key(key).value() && key == "id");
    h.first = r.read_u64().value();
    EXPECT_TRUE(r.next_key(key).value() && key == "count");
    h.second = r.read_u64().value();
    return h;
  }
  // A piece is requested by the head's id and a zero-based index.
  std::string piece(uint64_t id, uint64_t index, const CallSite& site = {true, "main", "main"}) {
    return send(R"({"piece":)" + std::to_string(id) + R"(,"index":)" + std::to_string(index) + "}", site);
  }
  // Each piece comes back as kHead, then the piece's bytes unquoted, then a closing brace.
  static constexpr std::string_view kHead = R"({"ok":true,"value":)";
  // This one text answers every piece request that is refused: wrong origin or window, an index
  // out of range, an unknown id, or an envelope already fully taken.
  static constexpr std::string_view kGone = R"({"ok":false,"error":"the answer asked for in pieces is not kept"})";

  AppContext context;
  FakePlatform platform;
  Bridge bridge;
  std::string answer;
};

// Both a resolved and a rejected answer can be pieced. The count is the envelope length divided by
// 1000, rounded up, so a 2500-byte envelope gives (2500+999)/1000 = 3 pieces.
TEST_F(Pieces, JoinedTheyAreTheEnvelopeOfTheCallAndGoOnceAllAreTaken) {
  for (std::string_view command : {"snapshot", "no_such"}) {
    SCOPED_TRACE(command);
    const std::string whole = send(R"({"cmd":")" + std::string(command) + R"("})");
    auto [id, count] = head(command);
    EXPECT_EQ(count, (whole.size() + 999) / 1000);
    std::string joined;
    // k runs from count-1 down to 0. Each piece is prepended, so the join restores the original
    // order.
    for (uint64_t k = count; k-- > 0;) {  // in any order
      std::string e = piece(id, k);
      ASSERT_TRUE(e.starts_with(kHead) && e.ends_with("}")) << e;
      joined.insert(0, e.substr(kHead.size(), e.size() - kHead.size() - 1));
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(piece(id, 0), kGone) << "all its pieces taken, the envelope went";
  }
}

// None of the refusals uses up a piece, and a piece can be fetched again while the envelope is
// kept. A piece request without an index, a command carrying piece keys, and a non-boolean
// "pieces" are all malformed.
TEST_F(Pieces, OnlyThePageThatMayHaveThemGetsThem) {
  auto [id, count] = head("snapshot");
  ASSERT_GT(count, 2u);
  EXPECT_EQ(piece(id, 0, {false, "main", "main"}), kGone) << "another origin";
  EXPECT_EQ(piece(id, 0, {true, "other", "other"}), kGone) << "another window";
  EXPECT_EQ(piece(id, count), kGone) << "past the last piece";
  EXPECT_EQ(piece(id + 1, 0), kGone) << "an id never given";
  EXPECT_TRUE(piece(id, 0).starts_with(kHead)) << "a refusal takes nothing away";
  EXPECT_TRUE(piece(id, 0).starts_with(kHead)) << "a piece asked for again";
  EXPECT_EQ(send(R"({"piece":1})").substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
  EXPECT_EQ(send(R"({"cmd":"snapshot","piece":1,"index":0})").substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
  EXPECT_EQ(send(R"({"cmd":"snapshot","pieces":1})").substr(0, 40), R"({"ok":false,"error":"malformed page mess)");
}

TEST_F(Pieces, AtMostFourAreKeptAndOnlyForThePageThatMayTakeThem) {
  std::vector<uint64_t> ids;
  // The fifth head drops the oldest kept envelope, ids[0], and keeps the other four.
  for (int k = 0; k < 5; ++k) ids.push_back(head("snapshot").first);
  EXPECT_EQ(piece(ids[0], 0), kGone);
  for (int k = 1; k < 5; ++k) EXPECT_TRUE(piece(ids[k], 0).starts_with(kHead)) << k;
  // Another origin's asking is refused whole, and pushes nothing out.
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(send(R"({"cmd":"snapshot","pieces":true})", {false, "main", "main"}),
              R"({"ok":false,"error":"the page may not call snapshot"})");
  // The refused foreign requests kept nothing, so all four kept envelopes still serve their
  // pieces.
  for (int k = 1; k < 5; ++k) EXPECT_TRUE(piece(ids[k], 1).starts_with(kHead)) << k;
}

// The snapshot read ahead, against a dispatcher that answers only when told.
class ReadAhead : public ::testing::Test {
 protected:
  // The dispatcher only records each call, and the test resolves or rejects the reply later.
  // dispatched is declared before bridge, so it exists when the bridge is built.
  ReadAhead()
      : context(build_context(AssetStore::embedded())),
        bridge(context, [this](std::string_view n, std::string_view, std::shared_ptr<app::Reply> r) {
          dispatched.push_back({std::string(n), std::move(r)});
        }, platform) {}

  // The queue is returned without waiting, so a test can see whether an answer is still pending.
  std::shared_ptr<ReplyQueue> call(std::string_view command, const CallSite& site = {true, "main", "main"}) {
    auto q = std::make_shared<ReplyQueue>();
    bridge.call(site, command, "{}", q);
    return q;
  }

  struct Dispatched {
    std::string name;
    std::shared_ptr<app::Reply> reply;
  };
  AppContext context;
  FakePlatform platform;
  std::vector<Dispatched> dispatched;
  Bridge bridge;
};

// read_snapshot_ahead dispatches a snapshot at once. A snapshot call made before that read answers
// waits on it rather than dispatching again, and it gets the read's answer when the read resolves.
TEST_F(ReadAhead, ThePagesFirstSnapshotGetsTheReadAhead) {
  bridge.read_snapshot_ahead();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].name, "snapshot");
  auto early = call("snapshot");  // before the read has answered: it waits
  EXPECT_EQ(early->pending(), 0u);
  dispatched[0].reply->resolve(R"({"ahead":1})");
  auto a = early->next(std::chrono::milliseconds(100));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->text, R"({"ahead":1})");
  call("snapshot");  // the read serves one call only
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[1].name, "snapshot");
}

// A refused foreign snapshot and a facility call leave the read-ahead in place. The own page's
// snapshot then takes it, and only one dispatch is ever made.
TEST_F(ReadAhead, ReadyBeforeTheCallAndUntouchedByFacilitiesOrOtherPages) {
  bridge.read_snapshot_ahead();
  dispatched[0].reply->resolve(R"({"ahead":2})");
  EXPECT_FALSE(call("snapshot", {false, "main", "main"})->next()->ok);  // refused, as ever
  EXPECT_TRUE(call("window.title")->next()->ok);
  auto a = call("snapshot")->next(std::chrono::milliseconds(100));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->text, R"({"ahead":2})");
  EXPECT_EQ(dispatched.size(), 1u);
}

// Any other program command drops the read-ahead, whether or not it has answered yet. The next
// snapshot is dispatched anew and does not receive the stale answer.
TEST_F(ReadAhead, AnyOtherCommandOrAFailedReadMeansAFreshRead) {
  // Another command first, before or after the read answers: the snapshot reads afresh.
  for (bool answered_first : {false, true}) {
    dispatched.clear();
    bridge.read_snapshot_ahead();
    if (answered_first) dispatched[0].reply->resolve(R"({"stale":1})");
    call("set_read");
    if (!answered_first) dispatched[0].reply->resolve(R"({"stale":1})");
    auto q = call("snapshot");
    // There are three dispatches: the read ahead, set_read, and the fresh snapshot.
    ASSERT_EQ(dispatched.size(), 3u);
    EXPECT_EQ(dispatched[1].name, "set_read");
    EXPECT_EQ(dispatched[2].name, "snapshot");
    EXPECT_EQ(q->pending(), 0u);
  }
  // A read that failed: the waiting call is dispatched afresh.
  dispatched.clear();
  bridge.read_snapshot_ahead();
  auto q = call("snapshot");
  // A rejected read is not passed on to the caller waiting on it. That call is dispatched again
  // and gets the fresh answer.
  dispatched[0].reply->reject("the database refused: busy");
  ASSERT_EQ(dispatched.size(), 2u);
  dispatched[1].reply->resolve(R"({"fresh":1})");
  EXPECT_EQ(q->next()->text, R"({"fresh":1})");
}

// Args are kept as their raw JSON text, and missing args become "{}". Keys other than cmd and args
// are ignored. The message must be a JSON object whose cmd is a string.
TEST(PageMessage, Parsing) {
  auto m = parse_page_message(R"({"cmd":"set_read","args":{"guid":"a","read":true},"extra":[1,2]})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->command, "set_read");
  EXPECT_EQ(m->args, R"({"guid":"a","read":true})");
  m = parse_page_message(R"({"cmd":"snapshot"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->args, "{}");
  m = parse_page_message(R"({"args":5,"cmd":"x"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->args, "5") << "the dispatcher reads non-objects as no keys";
  EXPECT_FALSE(parse_page_message(R"({"cmd":5})").ok());
  EXPECT_FALSE(parse_page_message(R"(["snapshot"])").ok());
  EXPECT_FALSE(parse_page_message("").ok());
}

TEST(Envelope, Forms) {
  // A resolved envelope puts the answer's JSON text as the value unchanged. A rejected envelope
  // writes the error text as a JSON string with quotes, newline and backslash escaped.
  EXPECT_EQ(resolved_envelope("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(resolved_envelope(R"({"a":[1]})"), R"({"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(rejected_envelope("no \"feed\"\n\\"), R"({"ok":false,"error":"no \"feed\"\n\\"})");
}

TEST(Envelope, CharactersBeyondAsciiTravelAsEscapes) {
  struct Case {
    std::string_view json, value;
  };
  for (const Case& c : std::vector<Case>{
           {"\"caf\xC3\xA9\"", R"("caf\u00e9")"},
           {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\"", R"("\u0080\u07ff\u0800")"},
           {"\"\xE2\x82\xAC \xEF\xBF\xBF\"", R"("\u20ac \uffff")"},
           {"\"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", R"("\ud800\udc00\ud83d\ude00\udbff\udfff")"},
           {"{\"k\\u00e9\xC3\xA9\":[\"\\\"\\\\\\n\xE2\x80\xA8\"]}", R"({"k\u00e9\u00e9":["\"\\\n\u2028"]})"},
           {R"([1,-2.5e3,true,null,""])", R"([1,-2.5e3,true,null,""])"},
       }) {
    EXPECT_EQ(resolved_envelope(c.json), std::string(R"({"ok":true,"value":)") + std::string(c.value) + "}") << c.json;
  }
  EXPECT_EQ(rejected_envelope("no feed at \xE2\x80\x9Cs\xC3\xA9" "e\xE2\x80\x9D"),
            R"({"ok":false,"error":"no feed at \u201cs\u00e9e\u201d"})");
}

// The escapes of a run of characters beyond ASCII gather in a buffer before
// they join the answer. Runs of every length up to several buffers, ending
// in a character of the BMP (one escape) or beyond it (two), in whatever
// place the run has brought the buffer to; and runs of pairs after one
// single escape, so that a pair also comes when an odd number is gathered.
TEST(Envelope, RunsOfEscapesOfEveryLength) {
  struct Character {
    std::string_view utf8, escaped;
  };
  const Character e_acute{"\xC3\xA9", R"(\u00e9)"}, euro{"\xE2\x82\xAC", R"(\u20ac)"},
      grin{"\xF0\x9F\x98\x80", R"(\ud83d\ude00)"};
  // n copies of a character go into both the input and the expected text, so the two grow
  // together.
  auto run = [](const Character& c, size_t n, std::string& json, std::string& want) {
    for (size_t i = 0; i < n; ++i) {
      json += c.utf8;
      want += c.escaped;
    }
  };
  const std::string head = R"({"ok":true,"value":)";
  for (size_t n = 0; n <= 400; ++n) {
    for (const Character* last : {&e_acute, &grin}) {
      std::string json = "\"", want = head + "\"";
      run(e_acute, n, json, want);
      run(*last, 1, json, want);
      EXPECT_EQ(resolved_envelope(json + "\""), want + "\"}") << n << " characters, then " << last->escaped;
    }
    std::string json = "\"", want = head + "\"";
    run(euro, 1, json, want);
    run(grin, n, json, want);
    EXPECT_EQ(resolved_envelope(json + "\""), want + "\"}") << "one escape, then " << n << " pairs";
  }
}

}  // namespace
}  // namespace tavlo::shell
