// The window with a large library, used as a reader would: the real start-up
// and window under an X server of its own (Xvfb), with a generated library of
// 50,000 articles from 300 sources (40,000 listed, 2,000 saved, 20 lists),
// against the same window with an empty library. It prints one table:
//  - program start (and the page's start) to the first drawn Today view;
//  - the launch snapshot: its native time, the hand-over of its pieces, its
//    transfer to the page and its JSON.parse;
//  - a switch to All articles, scrolling it to the end, the switch back to
//    Today (a click to the next painted frame), the reload after one save;
//  - memory (RSS, PSS and anonymous memory of the window and of the web
//    view's processes) over the empty window, and its growth over switches
//    back and forth;
// then a second table, the reader with bodies of hard shapes: from a click
// on a row to the frame drawn after its body is in (a plain article, one
// unbroken 1 MB word, 50,000 <span>x</span> with no spaces, a 5 MB ordinary
// body, a plain body with a 1 MB note, an SVG <use> chain of 30 levels of
// two, a table of 1,000 x 1,000 cells, 20,000 pictures on one https host),
// the longest the page's thread was held meanwhile and the web process's
// peak memory from the click on, the pictures asked for while open and
// after leaving (the host is a listener of the benchmark's own on
// localhost, which takes each connection and closes it), and the same for
// pressing Listen on a 30,000-character article (under Xvfb there may be no
// voice: the press itself is timed);
// then Note and Save in the note box, of the 1 MB note unchanged and of an
// ordinary note edited (the press of Save to the frame that shows it saved,
// and the longest hold);
// then, as benchmarks, the native snapshot against `sqlite3 -json` printing
// the same rows (skipped when the sqlite3 program is missing).
//
//   build/release/bench/window_bench        (make bench runs it with the others)
//   build/release/bench/window_bench --launch-only   (no scope switches, no reader: quicker)
//   build/release/bench/window_bench --reader        (only the reader's tables)
//   build/release/bench/window_bench --note          (only Note, then Save)
//
// and, on their own, two more tables at a size chosen with --articles
// (50,000 unless told; the library gains one feed of 5,000 articles, and
// "cortex" in one title in 50):
//   window_bench --steps [--articles 100000] [--reps 3]
//     each step a reader takes, from its input to the frame that shows its
//     effect, and the longest the page's thread was held from the input
//     until the page was quiet again: save to Read later, open an article,
//     type "cortex" in search (150 ms a key), Mark all read in All, unsubscribe
//     the feed of 5,000 (the confirmation box answered OK by the window's
//     process), Refresh while the stream scrolls, switch to All articles;
//     median and worst over --reps windows, each on a fresh copy of the
//     library, and when the window's process first drew the web view once
//     that frame began (the view reaches the screen only then); a step that
//     cannot be done says n/a and why;
//   window_bench --refresh [--articles N]
//     a refresh of 120 loopback feeds, one silent after its head, the
//     library's own feeds left unsubscribed: the press to the healthy
//     feeds' articles in the page, to the first progress shown and to the
//     end, the longest hold of the page's thread, and the window's memory
//     at rest and at its peak meanwhile;
//   window_bench --memory [--articles N] [--rounds 50] [--reloads 200] [--opens 500]
//     PSS and anonymous memory of the window's processes (UI, web, network)
//     for the empty window and, with the library, loaded, after the rounds
//     of All, Today and a feed, after the reloads (each a Refresh with
//     nothing to fetch), after the opens and after a minute idle; the
//     levels after loading are read after the first collection the window
//     asks of the page's engine once it is quiet, as the idle one is. With
//     TAVLO_BENCH_SMAPS=<folder>, each reading also copies the web process's
//     memory map (/proc/PID/smaps) there as smaps-0, smaps-1, ... in the
//     order read by each window (the library's window, run last, keeps its
//     own), to tell which of its regions grew;
// These two take nothing from how the page parses its snapshot: the page's
// marks "tavlo:first-view" and "tavlo:reloaded", its elements and its
// animation frames tell when a step is done. Every wait has a time limit.
//
// The page's performance marks "tavlo:first-view" and "tavlo:reloaded" are
// used when it puts them; without them the frame painted after the
// snapshot's parse stands for the drawn view. Every address of the library
// is on 127.0.0.1 or a data: address: nothing leaves the machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "library_gen.h"
#include "probe.h"
#include "shell/gtk/shell.h"
#include "store/database.h"
#include "store/items.h"
#include "store/snapshot.h"
#include "store/sources.h"
#include "support/http_server.h"
#include "window_scripts.h"

namespace {

using namespace tavlo;
namespace fs = std::filesystem;

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// In the window's process.

// The page scripts are bench/window_*.js, put into the program by the build
// (window_scripts.h): window_page_base.js and window_parse_hook.js go into
// the page before the shell's scripts, window_scenario.js,
// window_steps.js and window_note_save.js are run once it has loaded.

// The bodies of the reader's table that test its budget and its pictures,
// kept together: their rows for the page (guid after "bench-", title) and
// their contents for the library. The pictures are on a listener of the
// benchmark's own on localhost, by name, as a publisher's host would be.
const char* kBodyLimits = R"js(
const BODY_LIMITS = [["use", "A use chain"], ["table", "A 1,000 x 1,000 table"], ["pictures", "20,000 pictures"]];
)js";

struct ReaderShape {
  std::string guid;
  std::string title;
  std::string content;
  std::optional<std::string> note;
};

std::vector<ReaderShape> body_limit_shapes(int picture_port) {
  std::string pictures;
  const std::string host = "https://localhost:" + std::to_string(picture_port) + "/";
  for (int n = 0; n < 20'000; ++n)
    pictures += "<p><img src=\"" + host + std::to_string(n) + ".png\" width=\"40\" height=\"40\"></p>";
  return {
      {"bench-use", "A use chain", probe::use_chain(30), std::nullopt},
      {"bench-table", "A 1,000 x 1,000 table", probe::cell_table(1000, 1000), std::nullopt},
      {"bench-pictures", "20,000 pictures", pictures, std::nullopt},
  };
}

// In the window's process: the connections the pictures' listener took (its
// descriptor passed down by the driver). Each is held a quarter of a second,
// as a slow host would, and closed unanswered.
std::atomic<int> g_picture_connections{0};

void take_picture_connections() {
  const char* fd = getenv("TAVLO_BENCH_PICTURES_FD");
  if (fd == nullptr) return;
  std::thread([listener = std::atoi(fd)] {
    for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) {
      g_picture_connections += 1;
      std::thread([c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        close(c);
      }).detach();
    }
  }).detach();
}

// Mode "note", on the reader's library: Note, then Save in the note box, of
// the 1 MB note saved unchanged and of an ordinary note edited: from the
// press of Save to the frame that shows the note as saved (the box closed,
// and for the edited note its block showing the new text), and the longest
// the page's thread was held from the press until the reload after it and a
// second more; and the press of Note to the frame that shows the box
// (window_note_save.js, kNoteSave).

void print_note_table(std::map<std::string, double>& r) {
  std::printf("\nNote, then Save in the note box: the press of Save to the frame that shows the note saved,\n"
              "the longest the page's thread was held until the reload after it and a second more, and\n"
              "the press of Note to the frame that shows the box\n");
  std::printf("  %-44s %9s %9s %9s\n", "", "drawn ms", "held ms", "box ms");
  const std::pair<const char*, const char*> notes[] = {{"unchanged", "the 1 MB note (one word), unchanged"},
                                                       {"edited", "an ordinary note, edited"}};
  for (const auto& [key, what] : notes)
    std::printf("  %-44s %9.0f %9.0f %9.0f\n", what, r[std::string(key) + "_drawn"], r[std::string(key) + "_held"],
                r[std::string(key) + "_box"]);
  std::printf("  goals: the 1 MB note saved within 1000 ms, no hold over 1000 ms; an ordinary note shown within 100 ms\n\n");
  std::fflush(stdout);
}

struct Reply {
  size_t bytes;
  int64_t called, ready, handed;
};
std::vector<Reply> g_replies;

std::string replies_json() {
  std::string out = "[";
  for (const auto& r : g_replies) {
    if (out.size() > 1) out += ',';
    out += "[" + std::to_string(r.bytes) + "," + std::to_string(r.called) + "," + std::to_string(r.ready) + "," +
           std::to_string(r.handed) + "]";
  }
  return out + "]";
}

// This process (the window) and every process below it (the web view's web
// and network processes), each with its kind: ui, web, network or other.
std::vector<std::pair<int, std::string>> window_family() {
  std::map<int, int> parent_of;
  std::map<int, std::string> name_of;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    parent_of[std::stoi(pid)] = ppid;
    name_of[std::stoi(pid)] = line.substr(open + 1, close - open - 1);
  }
  std::vector<int> family{getpid()};
  for (size_t i = 0; i < family.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == family[i]) family.push_back(pid);
  std::vector<std::pair<int, std::string>> kinds;
  for (int pid : family)
    kinds.emplace_back(pid, pid == getpid()                               ? "ui"
                            : name_of[pid].starts_with("WebKitWebProces") ? "web"
                            : name_of[pid].starts_with("WebKitNetworkP")  ? "network"
                                                                          : "other");
  return kinds;
}

// The web processes' peak RSS starts again from their present RSS.
std::string reset_web_peaks() {
  for (const auto& [pid, kind] : window_family()) {
    if (kind != "web") continue;
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    if (!(clear << "5" << std::flush)) std::cerr << "could not reset the peak memory of process " << pid << std::endl;
  }
  return "null";
}

// RSS, PSS and anonymous memory (not file-backed: the mapped database is
// left out) in MB of the window's processes, by kind and in all.
std::string memory_json() {
  const auto family = window_family();
  std::map<std::string, double> mb;
  for (const auto& [pid, kind] : family) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
      double kb = 0;
      if (key != "Rss:" && key != "Pss:" && key != "Anonymous:") continue;
      rollup >> kb;
      std::string what = key == "Rss:" ? "rss" : key == "Pss:" ? "pss" : "anon";
      mb[kind + "_" + what] += kb / 1024;
      mb[what] += kb / 1024;
    }
    if (const char* dump = getenv("TAVLO_BENCH_SMAPS"); dump != nullptr && kind == "web") {
      static int dumped = 0;
      const std::string copy = std::string(dump) + "/smaps-" + std::to_string(dumped++);
      std::ifstream from(proc + "/smaps");
      std::ofstream to(copy);
      if (!(to << from.rdbuf()) || !to.flush()) std::cerr << "could not copy the web process's memory map to " << copy << std::endl;
    }
    std::ifstream status(proc + "/status");  // the peak RSS so far
    for (std::string key; status >> key;) {
      double kb = 0;
      if (key != "VmHWM:" || !(status >> kb)) continue;
      mb[kind + "_peak"] += kb / 1024;
    }
  }
  std::string out = "{\"processes\":" + std::to_string(family.size());
  for (const auto& [key, value] : mb) out += ",\"" + key + "\":" + std::to_string(value);
  return out + "}";
}

// When the web view drew itself into the window (the real-time clock in ms,
// in order), kept in the steps: a frame the page has painted reaches the
// screen only with the window's next draw of the view.
std::vector<double> g_draws;

// The first draw of the web view at or after the time in `at`, as JSON
// (null if none yet, or if `at` is no number). Read without the locale,
// which GTK may have set.
std::string draw_after(std::string_view at) {
  double t = 0;
  if (std::from_chars(at.data(), at.data() + at.size(), t).ec != std::errc()) return "null";
  auto it = std::lower_bound(g_draws.begin(), g_draws.end(), t);
  return it == g_draws.end() ? "null" : std::to_string(*it);
}

// The confirmation box, answered OK by the window's process as soon as it
// shows (polled every 2 ms for 20 s once the page asks); the real-time clock
// in ms when it was answered, 0 until then.
double g_confirmed_at = 0;
int g_collects = 0;  // the page's engine asked to collect, the window having been quiet

void answer_confirmation() {
  g_confirmed_at = 0;
  struct Poll {
    double until;
  };
  g_timeout_add(
      2,
      +[](gpointer p) -> gboolean {
        auto* poll = static_cast<Poll*>(p);
        bool answered = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w != nullptr && !answered; w = w->next) {
          if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
          GtkMessageType type = GTK_MESSAGE_OTHER;
          g_object_get(w->data, "message-type", &type, nullptr);
          if (type != GTK_MESSAGE_QUESTION) continue;  // a message box, not the question
          g_confirmed_at = epoch_ms();
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
          answered = true;
        }
        g_list_free(windows);
        if (!answered && epoch_ms() < poll->until) return G_SOURCE_CONTINUE;
        delete poll;
        return G_SOURCE_REMOVE;
      },
      new Poll{epoch_ms() + 20'000});
}

int window_main(const std::string& mode) {
  const bool stepped = mode == "steps" || mode == "memory" || mode == "bare";
  alarm(mode == "memory" ? 3 * 3600 : 1800);  // a window that hangs ends the run
  bool passed = false;
  probe::Probe probe;
  probe.page_start_script = std::string(kPageBase) + (stepped ? "" : kParseHook);
  const char* config = getenv("TAVLO_BENCH_CONFIG");
  if (stepped)
    probe.script = "const mode = \"" + mode + "\";\nconst cfg = " + (config != nullptr ? config : "{}") + ";\n" + kSteps;
  else if (mode == "note")
    probe.script = kNoteSave;
  else
    probe.script = "const mode = \"" + mode + "\";\nconst cfg_news = " + (config != nullptr ? config : "0") +
                   ";\n" + kBodyLimits + kScenario;
  take_picture_connections();
  probe.answer = [](const std::string& message) {
    if (message == "memory") return memory_json();
    if (message == "peak-reset") return reset_web_peaks();
    if (message == "pictures") return std::to_string(g_picture_connections.load());
    if (message == "collects") return std::to_string(g_collects);
    if (message == "replies") return replies_json();
    if (message == "confirm") {
      answer_confirmation();
      return std::string("true");
    }
    if (message == "confirmed") return g_confirmed_at > 0 ? std::to_string(g_confirmed_at) : std::string("null");
    if (message.rfind("draw-after:", 0) == 0) return draw_after(std::string_view(message).substr(11));
    return std::string("null");
  };
  if (mode == "steps")
    probe.on_built = [](GtkWidget*, WebKitWebView* view) {
      // Told as the view begins to draw what it last received.
      g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                         g_draws.push_back(epoch_ms());
                         return FALSE;
                       }),
                       nullptr);
    };
  probe.on_collected = [](bool asked) { g_collects += asked ? 1 : 0; };
  probe.on_reply = [](size_t bytes, int64_t called, int64_t ready, int64_t handed) {
    g_replies.push_back({bytes, called, ready, handed});
  };
  probe.report = [&passed](bool ok, const std::string& text) {
    passed = ok;
    std::cout << (ok ? "ok " : "failed ") << text << std::endl;
  };
  auto status = shell::run(&probe);
  if (!status.ok()) std::cout << "failed " << status.error() << std::endl;
  std::fflush(nullptr);
  std::_Exit(passed ? 0 : 1);
}

// ---------------------------------------------------------------------------
// The driver.

constexpr int kArticles = 50'000, kSources = 300, kLists = 20, kLargeFeed = 5'000;
const char* kPicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
    "RU5ErkJggg==";

std::string feed_address(int s) { return "http://127.0.0.1:9/feed/" + std::to_string(s); }
// The one feed of 5,000 articles, which the steps unsubscribe from.
const std::string kLargeAddress = "http://127.0.0.1:9/feed/large";

// Every `articles / 5,000`th article (from the fourth on) is the large
// feed's; the others go round the 300 feeds.
bool in_large_feed(int n, int articles) {
  const int stride = std::max(1, articles / kLargeFeed);
  return n % stride == 3 && n / stride < kLargeFeed;
}

bool muted_feed(int s) { return s % 60 == 59; }

// Article `n` of a library of `articles`: every fifth one marked deleted,
// 40% of the rest read, one in 25 saved. One title in 50 holds "cortex",
// and as many "cortege", "cortisol" and "coral", so that each key typed of
// "cortex" shows other rows.
store::Item library_item(int n, int articles, int64_t now) {
  store::Item i;
  const bool large = in_large_feed(n, articles);
  const int s = n % kSources;
  const std::string source = large ? kLargeAddress : feed_address(s);
  i.guid = source + "/" + std::to_string(n);
  const char* word = n % 50 == 11 ? "cortex " : n % 50 == 23 ? "cortege " : n % 50 == 37 ? "cortisol " : n % 50 == 41 ? "coral " : "";
  i.title = "Article " + std::to_string(n) + ": " + word + bench::filler(60, n);
  i.summary = bench::filler(300, n + 1);
  if (n % 50 == 2) {
    // Nothing of it holds "co": the first rows for "c" and for "co" differ.
    for (std::string* text : {&i.title, &i.summary})
      for (size_t at; (at = text->find("cohort")) != std::string::npos;) text->replace(at, 6, "group");
  }
  i.content = "<p>" + bench::filler(1500, n + 2) + "</p>";
  i.author = "A. Author, B. M\xC3\xBCller";
  i.link = "http://127.0.0.1:9/a/" + std::to_string(n);
  if (n % 5 < 3) i.imageUrl = std::string(kPicture) + "#" + std::to_string(n);
  // Over the last 29 days at any size, so that the refresh's purge leaves them be.
  i.published = now - int64_t{n} * (2'500'000'000LL / std::max(articles, 1));
  i.sourceAddress = source;
  i.sourceTitle = large ? "Large Feed" : "Feed " + std::to_string(s);
  i.updatedAt = now;
  if (n % 7 == 0) {
    i.doi = "10.1000/" + std::to_string(n);
    i.journal = "J Example";
    i.isPaper = true;
  }
  if (n % 5 == 4) {
    i.isRead = true;
    i.deletedAt = now - 100 * 86'400'000LL;
  } else {
    i.isRead = (n * 7919) % 100 < 40;
  }
  if (n % 25 == 1) {
    i.isSaved = true;
    i.savedAt = i.published + 3'600'000;
  }
  return i;
}

// 300 web sources and the large one on a closed loopback port (the
// launch's refresh fails at once) and `articles` articles (see
// library_item), the saved ones half filed into 20 lists.
void fill_library(store::Connection& db, int64_t now, int articles = kArticles) {
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);  // setup only: one commit
  for (int s = 0; s <= kSources; ++s) {
    store::Source src;
    src.address = s < kSources ? feed_address(s) : kLargeAddress;
    src.title = s < kSources ? "Feed " + std::to_string(s) + " " + bench::filler(14, s) : "Large Feed";
    src.siteUrl = "http://127.0.0.1:9/";
    src.muted = s < kSources && muted_feed(s);
    src.updatedAt = now;
    (void)store::upsert_source(db, src);
  }
  std::vector<store::ReadingList> lists;
  for (int l = 0; l < kLists; ++l)
    lists.push_back({"List " + std::to_string(l) + (l % 3 ? "" : " \xC3\xA9tudes"), now - 1000 + l, {}, now, {}});
  for (int n = 0; n < articles; ++n) {
    store::Item i = library_item(n, articles, now);
    if (i.isSaved && n % 2) lists[(n / 25) % kLists].items.push_back(i.guid);
    (void)store::merge_item(db, i);
  }
  for (const auto& l : lists) (void)store::upsert_list(db, l);
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
}

// What All articles shows first (every article, Unread only off) for each
// key of `query` typed: the guids of its first five rows, newest first, by
// the search's rule (the key, lower-cased, in any of the searched fields).
std::string expected_search(const std::string& query, int articles) {
  auto lower = [](std::string t) {
    for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::string out = "[";
  for (size_t k = 1; k <= query.size(); ++k) {
    const std::string key = lower(query.substr(0, k));
    std::string first;
    int found = 0;
    for (int n = 0; n < articles && found < 5; ++n) {
      if (n % 5 == 4 || (!in_large_feed(n, articles) && muted_feed(n % kSources))) continue;
      store::Item i = library_item(n, articles, 0);
      const std::string fields[] = {i.title, i.summary, i.author, i.journal.value_or(""), i.note.value_or(""), i.sourceTitle};
      bool hit = false;
      for (const auto& f : fields) hit = hit || lower(f).find(key) != std::string::npos;
      if (!hit) continue;
      first += std::string(found ? "," : "") + "\"" + i.guid + "\"";
      ++found;
    }
    out += std::string(k > 1 ? "," : "") + "[" + first + "]";
  }
  return out + "]";
}

// The reader's articles, saved: a plain one, bodies of hard shapes, a plain
// body with a 1 MB note and a 30,000-character one for Listen, and the
// bodies of the budget and the pictures (on `picture_port`). Every body ends
// with the same closing paragraph, by which the benchmark sees it in.
void fill_reader(store::Connection& db, int64_t now, int picture_port) {
  const std::string end = "<p title=\"bench-end\">The end.</p>";
  std::string plain;
  for (int k = 0; k < 6; ++k) plain += "<p>" + bench::filler(400, k) + "</p>";
  std::string word;
  for (int k = 0; word.size() < 1'000'000; ++k) word += "abcdefghij";
  std::string spans;
  for (int k = 0; k < 50'000; ++k) spans += "<span>x</span>";
  std::string ordinary;
  for (int k = 0; ordinary.size() < 5'000'000; ++k) ordinary += "<p>" + bench::filler(700, k) + "</p>";
  std::string thirty;
  for (int k = 0; thirty.size() < 30'000; ++k) thirty += "Plain words that a reader would hear read aloud, sentence after sentence. ";
  std::vector<ReaderShape> shapes = {
      {"bench-plain", "Plain article", plain, std::nullopt},
      {"bench-word", "One 1 MB word", "<p>" + word + "</p>", std::nullopt},
      {"bench-spans", "50,000 spans", "<p>" + spans + "</p>", std::nullopt},
      {"bench-ordinary", "A 5 MB body", ordinary, std::nullopt},
      {"bench-note", "A 1 MB note", plain, word},
      {"bench-listen", "Thirty thousand characters", "<p>" + thirty.substr(0, 30'000) + "</p>", std::nullopt},
  };
  for (auto& shape : body_limit_shapes(picture_port)) shapes.push_back(std::move(shape));
  int n = 0;
  for (const auto& s : shapes) {
    store::Item i;
    i.guid = s.guid;
    i.title = s.title;
    i.content = s.content + end;
    i.note = s.note;
    i.author = "A. Author";
    i.link = "http://127.0.0.1:9/reader/" + std::to_string(n);
    i.published = now - int64_t{n} * 60'000;
    i.isSaved = true;
    i.savedAt = i.published;
    i.sourceAddress = "http://127.0.0.1:9/feed";
    i.sourceTitle = "Bench Feed";
    i.updatedAt = now;
    (void)store::merge_item(db, i);
    ++n;
  }
}

// The pictures' host: a listener on localhost whose descriptor the reader's
// window inherits (-1 when there is none); its port.
int g_picture_listener = -1;

int listen_for_pictures() {
  g_picture_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (g_picture_listener < 0 || bind(g_picture_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(g_picture_listener, 1024) != 0 ||
      getsockname(g_picture_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("the pictures' listener");
    std::exit(1);
  }
  return ntohs(address.sin_port);
}

// A child process with `env` added; its standard output, when `output` is given.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int* output) {
  int fds[2] = {-1, -1};
  if (output != nullptr && pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    if (output != nullptr) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (output != nullptr) {
    close(fds[1]);
    *output = fds[0];
  }
  return pid;
}

std::string read_all(int fd) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fd);
  return text;
}

// The figures of one window, by name; the time of its start as "spawned".
// With `texts`, its text answers go there and a window that fails is told
// there as "window" (the driver goes on); without, a failure ends the run.
std::map<std::string, double> run_window(const std::string& mode, const fs::path& home, const std::string& display,
                                         const std::string& config = "",
                                         std::map<std::string, std::string>* texts = nullptr) {
  std::map<std::string, std::string> env{{"HOME", (home / "home").string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"DISPLAY", display},
                                         {"GDK_BACKEND", "x11"},
                                         {"NO_AT_BRIDGE", "1"}};
  if (!config.empty()) env["TAVLO_BENCH_CONFIG"] = config;
  if (g_picture_listener >= 0) env["TAVLO_BENCH_PICTURES_FD"] = std::to_string(g_picture_listener);
  fs::create_directories(home / "home");
  int output = -1;
  const double spawned = epoch_ms();
  pid_t pid = start({"/proc/self/exe", "--window", mode}, env, &output);
  std::string text = read_all(output);
  int status = 0;
  waitpid(pid, &status, 0);
  std::map<std::string, double> figures{{"spawned", spawned}};
  size_t at = text.find("ok {");
  if (at == std::string::npos) {
    if (texts != nullptr) {
      size_t failed = text.find("failed ");
      std::string why = failed == std::string::npos ? "no answer (ended with status " + std::to_string(status) + ")"
                                                    : text.substr(failed + 7, text.find('\n', failed) - failed - 7);
      (*texts)["window"] = why.substr(0, 300);
      return figures;
    }
    std::cerr << "the " << mode << " window failed:\n" << text << std::endl;
    std::exit(1);
  }
  std::string json = text.substr(at + 3, text.find('\n', at) - at - 3);
  json::Reader r(json);
  (void)r.begin_object();
  std::string_view key;
  while (r.next_key(key).value()) {
    std::string name(key);
    auto kind = r.peek();
    if (kind && *kind == json::Kind::number) {
      figures[name] = r.read_f64().value();
    } else if (kind && *kind == json::Kind::string) {
      std::string value = r.read_string().value();
      if (texts != nullptr) (*texts)[name] = value;
    } else {
      (void)r.skip();
    }
  }
  return figures;
}

pid_t g_xvfb = 0;

void stop_xvfb() {
  if (g_xvfb <= 0) return;
  kill(g_xvfb, SIGTERM);
  waitpid(g_xvfb, nullptr, 0);
  g_xvfb = 0;
}

// An X server of our own, stopped however the driver ends; its display name.
std::string start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  g_xvfb = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {},
              nullptr);
  std::atexit(stop_xvfb);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::cerr << "Xvfb gave no display" << std::endl;
    std::exit(1);
  }
  return ":" + number;
}

void print_reader_table(std::map<std::string, double>& r) {
  std::printf("\nThe reader: a click on a row to the frame drawn after the body is in, and the longest\n"
              "the page's thread was held (%s)\n",
              r["longtask_api"] ? "Long Tasks, or the longest gap between frames" : "the longest gap between frames");
  std::printf("  %-44s %9s %9s %12s\n", "", "drawn ms", "held ms", "web peak MB");
  const std::pair<const char*, const char*> shapes[] = {{"plain", "a plain article"},
                                                        {"word", "one unbroken 1 MB word"},
                                                        {"spans", "50,000 <span>x</span>, no spaces"},
                                                        {"ordinary", "a 5 MB ordinary body"},
                                                        {"note", "a 1 MB note (one word)"},
                                                        {"use", "an SVG <use> chain, 30 levels of two"},
                                                        {"table", "a table of 1,000 x 1,000 cells"},
                                                        {"pictures", "20,000 pictures on one https host"}};
  for (const auto& [key, what] : shapes)
    std::printf("  %-44s %9.0f %9.0f %12.0f\n", what, r[std::string(key) + "_drawn"], r[std::string(key) + "_held"],
                r[std::string(key) + "_peak"]);
  std::printf("  %-44s %9.0f\n", "pictures asked for in 2 s open", r["pictures_open"]);
  std::printf("  %-44s %9.0f\n", "  in the 3 s after leaving", r["pictures_leaving"]);
  std::printf("  %-44s %9.0f\n", "  from 3 s to 10 s after leaving", r["pictures_left"]);
  std::printf("  %-44s %9.0f %9.0f   (%s)\n", "Listen on 30,000 characters: the press", r["listen_press"],
              r["listen_held"], r["listen_speaking"] ? "speaking" : "no voice spoke");
  std::printf("  goals: 1 MB word or note 1000 ms, 5 MB body 1500 ms, use chain and table 2000 ms, every\n"
              "  body held 1000 ms at most and the web process under 1,500 MB, no picture 3 s after leaving,\n"
              "  Listen held 50 ms\n\n");
  std::fflush(stdout);
}

void print_table(std::map<std::string, double>& e, std::map<std::string, double>& f) {
  auto line = [](const char* what, double value, const char* unit, const char* goal = "") {
    std::printf("  %-44s %9.0f %-3s %s\n", what, value, unit, goal);
  };
  std::printf("\nThe window with %d articles (snapshot %.1f MB), %s\n", kArticles, f["snapshot_bytes"] / 1e6,
              f["marked"] ? "timed by the page's marks" : "timed by the frame after the snapshot's parse");
  line("program start to first Today view", f["first_view"] - f["spawned"], "ms");
  line("page start to first Today view", f["first_view"] - f["page_start"], "ms", "goal 2500, aim 1500");
  line("  snapshot: native (call to answer ready)", f["ready"] - f["called"], "ms");
  line("  snapshot: ready to its last piece handed over", f["handed"] - f["ready"], "ms");
  std::printf("  %-44s %9.0f\n", "  snapshot: pieces", f["snapshot_pieces"]);
  if (f["parsed"]) {
    line("  snapshot: transfer to the page", f["parse_start"] - f["handed"], "ms");
    line("  snapshot: JSON.parse", f["parse_end"] - f["parse_start"], "ms");
    line("  parse to drawn view", f["first_view"] - f["parse_end"], "ms");
  } else {
    std::printf("  %-44s %9s     (the page's JSON.parse saw no snapshot)\n", "  snapshot: transfer, parse, drawing", "n/a");
    line("  hand-over to first Today view", f["first_view"] - f["handed"], "ms");
  }
  // The page's marks on the way to its first view, from the page's start.
  std::vector<std::pair<double, std::string>> marks;
  for (const auto& [key, at] : f)
    if (key.rfind("mark:", 0) == 0) marks.emplace_back(at, key.substr(5));
  std::sort(marks.begin(), marks.end());
  for (const auto& [at, name] : marks) line(("    page mark " + name).c_str(), at - f["page_start"], "ms");
  // The steps after the launch, which --launch-only does not run.
  auto step = [&](const char* what, const char* key, const char* goal = "") {
    if (f.count(key)) line(what, f[key], "ms", goal);
    else std::printf("  %-44s %9s\n", what, "not run");
  };
  step("switch to All articles", "switch_all", "goal 250, aim 100");
  step("scroll All articles to the end", "scroll_end");
  step("switch back to Today", "switch_today", "goal 250, aim 100");
  step("reload after one set_saved", "reload_after_save", "goal 1500");
  std::printf("  (the empty window: program start to first view %.0f ms)\n", e["first_view"] - e["spawned"]);
  std::printf("  peak RSS at rest after the launch: UI %.0f MB, web %.0f MB (empty window: %.0f, %.0f)\n",
              f["loaded_ui_peak"], f["loaded_web_peak"], e["loaded_ui_peak"], e["loaded_web_peak"]);
  for (const char* what : {"pss", "rss", "anon"}) {
    auto mb = [what](std::map<std::string, double>& m, const char* when, const char* kind = "") {
      return m[std::string(when) + "_" + kind + (*kind ? "_" : "") + what];
    };
    std::printf("  memory %s: empty window %.0f MB (UI %.0f, web %.0f, network %.0f)\n", what, mb(e, "loaded"),
                mb(e, "loaded", "ui"), mb(e, "loaded", "web"), mb(e, "loaded", "network"));
    std::printf("    library loaded %+.0f MB over it (UI %+.0f, web %+.0f)%s\n", mb(f, "loaded") - mb(e, "loaded"),
                mb(f, "loaded", "ui") - mb(e, "loaded", "ui"), mb(f, "loaded", "web") - mb(e, "loaded", "web"),
                std::string(what) == "pss" ? "   goal +200" : "");
    if (f.count(std::string("one_round_") + what) && f.count(std::string("four_rounds_") + what))
      std::printf("    after one switch round %+.0f MB, after four %+.0f MB   goal: no growth\n",
                  mb(f, "one_round") - mb(e, "loaded"), mb(f, "four_rounds") - mb(e, "loaded"));
    else
      std::printf("    after the switch rounds: not run\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}

fs::path g_db;

void BM_SnapshotJson(benchmark::State& state) {
  auto db = store::open_database(g_db.string());
  size_t bytes = 0;
  for (auto _ : state) {
    auto json = store::snapshot_json(*db);
    bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SnapshotJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sqlite3 program printing the snapshot's rows as JSON, read into memory.
void BM_Sqlite3Json(benchmark::State& state) {
  if (system("command -v sqlite3 >/dev/null 2>&1") != 0) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string cols =
      "guid, title, summary, '' AS content, author, link, image_url, published, is_read, is_saved, saved_at, note, "
      "doi, pmid, journal, pdf_url, citation_count, is_open_access, source_address, source_title, source_icon_url, "
      "is_paper, updated_at, deleted_at";
  const std::string sql =
      "SELECT address, title, site_url, kind, repository, folder, muted, updated_at, deleted_at FROM sources "
      "WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE; SELECT " + cols +
      " FROM items WHERE deleted_at IS NULL ORDER BY published DESC, rowid DESC; SELECT " + cols +
      " FROM items WHERE deleted_at IS NULL AND is_saved = 1 ORDER BY saved_at DESC; SELECT name, created_at, "
      "updated_at, deleted_at FROM lists WHERE deleted_at IS NULL ORDER BY created_at; SELECT list_name, guid FROM "
      "list_items; SELECT value FROM settings WHERE key IN ('syncFolder', 'lastSync');";
  size_t bytes = 0;
  for (auto _ : state) {
    int output = -1;
    pid_t pid = start({"sqlite3", "-json", g_db.string(), sql}, {}, &output);
    std::string text = read_all(output);
    waitpid(pid, nullptr, 0);
    bytes = text.size();
  }
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_Sqlite3Json)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// The steps and the memory of a long session, at one size.

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A library of `articles` made once, copied for each window: every window
// starts from the same library, whatever the one before changed.
fs::path make_template(const fs::path& tmp, int articles) {
  const fs::path file = tmp / "template" / "tavlo.db";
  fs::create_directories(file.parent_path());
  auto db = store::open_database(file.string());
  fill_library(*db, int64_t(epoch_ms()), articles);
  return file;
}

fs::path fresh_home(const fs::path& tmp, const std::string& name, const fs::path& library) {
  const fs::path home = tmp / name;
  fs::remove_all(home);
  const fs::path db = home / "data" / "io.moravent.tavlo.desktop" / "tavlo.db";
  fs::create_directories(db.parent_path());
  if (!library.empty())
    for (const char* end : {"", "-wal", "-shm"})
      if (fs::exists(library.string() + end)) fs::copy_file(library.string() + end, db.string() + end);
  return home;
}

std::string steps_config(int articles) {
  const std::string query = "cortex";
  return "{\"query\":\"" + query + "\",\"expect\":" + expected_search(query, articles) + ",\"big\":\"" + kLargeAddress +
         "\"}";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void run_steps(const fs::path& tmp, const std::string& display, int articles, int reps) {
  const fs::path library = make_template(tmp, articles);
  const std::string config = steps_config(articles);
  std::vector<std::map<std::string, double>> runs;
  std::vector<std::map<std::string, std::string>> texts;
  const std::string load_before = load_average();
  for (int k = 0; k < reps; ++k) {
    texts.emplace_back();
    runs.push_back(run_window("steps", fresh_home(tmp, "steps", library), display, config, &texts.back()));
  }
  std::printf("\nEvery step at %d articles (%d windows, each on a fresh copy of the library; load average %s before, %s after)\n",
              articles, reps, load_before.c_str(), load_average().c_str());
  std::printf("  input to the frame that shows its effect; held: the longest the page's thread was held,\n"
              "  from the input until the page was quiet again; window: input to the window's first draw\n"
              "  of the view once that frame began (median)\n");
  std::printf("  %-46s %10s %10s %10s %10s\n", "", "median ms", "worst ms", "held ms", "window ms");
  struct Row {
    const char* step;
    const char* figure;
    const char* what;
  };
  const Row rows[] = {
      {"save", "ms", "save (Read later): \"Saved\", the row saved"},
      {"open", "ms", "open an article: its title shown"},
      {"search", "ms", "type \"cortex\", 150 ms a key: from the last key"},
      {"search", "worst", "  the worst key (until the list caught up)"},
      {"mark_all", "ms", "Mark all read in All (Unread only)"},
      {"unsubscribe", "ms", "unsubscribe a feed of 5,000: from OK"},
      {"unsubscribe", "from_menu", "  from the right click (box answered at once)"},
      {"refresh_scroll", "ms", "refresh while scrolling: reload drawn"},
      {"switch_all", "ms", "switch to All articles"},
  };
  for (const auto& row : rows) {
    std::vector<double> values, held, window;
    std::string why;
    int missing = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
      auto& r = runs[k];
      const std::string key = std::string(row.step) + "." + row.figure;
      if (r.count(key)) {
        values.push_back(r[key]);
        if (r.count(std::string(row.step) + ".held")) held.push_back(r[std::string(row.step) + ".held"]);
        if (r.count(std::string(row.step) + ".window")) window.push_back(r[std::string(row.step) + ".window"]);
      } else {
        ++missing;
        auto& t = texts[k];
        std::string reason = t.count(std::string("na.") + row.step) ? t[std::string("na.") + row.step]
                             : t.count("window")                   ? "the window failed: " + t["window"]
                                                                   : "not measured";
        if (why.empty()) why = reason;
      }
    }
    if (values.empty()) {
      std::printf("  %-46s %10s %10s %10s %10s   (%s)\n", row.what, "n/a", "n/a", "n/a", "n/a", why.c_str());
      continue;
    }
    const bool main_row = std::string(row.figure) == "ms";
    std::string held_text = main_row && !held.empty() ? std::to_string(int(*std::max_element(held.begin(), held.end()) + 0.5)) : "";
    std::string window_text = main_row && !window.empty() ? std::to_string(int(median(window) + 0.5)) : "";
    std::printf("  %-46s %10.0f %10.0f %10s %10s", row.what, median(values), *std::max_element(values.begin(), values.end()),
                held_text.c_str(), window_text.c_str());
    if (missing) std::printf("   (%d of %zu n/a: %s)", missing, runs.size(), why.c_str());
    std::printf("\n");
  }
  int unquiet = 0;
  for (auto& r : runs) unquiet += r.count("unquiet") ? int(r["unquiet"]) : 0;
  if (unquiet)
    std::printf("  (%d steps began before the page was quiet for a second: a machine busy with other work)\n", unquiet);
  std::vector<double> starts, frames, same;
  for (auto& r : runs) {
    if (r.count("first_view")) starts.push_back(r["first_view"] - r["spawned"]);
    if (r.count("frame_ms")) frames.push_back(r["frame_ms"]);
    if (r.count("search.same")) same.push_back(r["search.same"]);
  }
  if (!starts.empty())
    std::printf("  (program start to first view: median %.0f ms; a frame at rest: %.1f ms%s)\n", median(starts),
                frames.empty() ? 0.0 : median(frames),
                !same.empty() && same[0] > 0 ? "; NOTE: some keys show the same first rows as the key before" : "");
  std::printf("\n");
  std::fflush(stdout);
}

void run_memory(const fs::path& tmp, const std::string& display, int articles, int rounds, int reloads, int opens) {
  std::map<std::string, std::string> bare_texts, texts;
  auto bare = run_window("bare", fresh_home(tmp, "bare", {}), display, "{}", &bare_texts);
  const fs::path library = make_template(tmp, articles);
  const std::string config = "{\"big\":\"" + kLargeAddress + "\",\"rounds\":" + std::to_string(rounds) +
                             ",\"reloads\":" + std::to_string(reloads) + ",\"opens\":" + std::to_string(opens) + "}";
  const std::string load_before = load_average();
  auto full = run_window("memory", fresh_home(tmp, "memory", library), display, config, &texts);
  std::printf("\nMemory of the window's processes at %d articles, in MB (load average %s before, %s after)\n", articles,
              load_before.c_str(), load_average().c_str());
  std::printf("  %-40s %8s %6s %6s %6s   %8s %6s %6s %6s\n", "", "PSS", "UI", "web", "net", "anon", "UI", "web", "net");
  const std::string phases[][2] = {{"loaded", "the empty window"},
                                   {"loaded", "library loaded"},
                                   {"rounds", std::to_string(rounds) + " rounds All, Today, a feed"},
                                   {"reloads", std::to_string(reloads) + " reloads (Refresh, nothing to fetch)"},
                                   {"opens", std::to_string(opens) + " article opens"},
                                   {"idle", "then a minute idle"}};
  for (size_t k = 0; k < std::size(phases); ++k) {
    auto& m = k == 0 ? bare : full;
    auto& t = k == 0 ? bare_texts : texts;
    const std::string p = phases[k][0] + ".";
    if (!m.count(p + "pss")) {
      std::printf("  %-40s %8s   (%s)\n", phases[k][1].c_str(), "n/a",
                  t.count("window")       ? t["window"].c_str()
                  : t.count("na.memory") ? t["na.memory"].c_str()
                                         : "not reached");
      continue;
    }
    std::printf("  %-40s %8.0f %6.0f %6.0f %6.0f   %8.0f %6.0f %6.0f %6.0f\n", phases[k][1].c_str(), m[p + "pss"],
                m[p + "ui_pss"], m[p + "web_pss"], m[p + "network_pss"], m[p + "anon"], m[p + "ui_anon"], m[p + "web_anon"],
                m[p + "network_anon"]);
  }
  if (bare.count("loaded.pss") && full.count("loaded.pss"))
    std::printf("  library loaded over the empty window: PSS %+.0f MB, anonymous %+.0f MB\n",
                full["loaded.pss"] - bare["loaded.pss"], full["loaded.anon"] - bare["loaded.anon"]);
  if (full.count("reloads_s"))
    std::printf("  (rounds %.0f s, reloads %.0f s, opens %.0f s; collections in the idle minute: %.0f)\n",
                full["rounds_s"], full["reloads_s"], full.count("opens_s") ? full["opens_s"] : 0.0,
                full.count("idle_collects") ? full["idle_collects"] : 0.0);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

// A refresh of 120 feeds served here, one of them silent after its head,
// over the library at `articles`, whose own feeds are left unsubscribed so
// that only these are fetched; each healthy feed brings two new articles.
void run_refresh(const fs::path& tmp, const std::string& display, int articles) {
  constexpr int kFeeds = 120;
  testing::HttpServer server;
  for (int k = 0; k + 1 < kFeeds; ++k) {
    // Empty for the launch's refresh, the two articles for the one measured.
    const std::string head = "<rss version=\"2.0\"><channel><title>News " + std::to_string(k) + "</title>";
    std::string doc = head;
    for (int a = 0; a < 2; ++a)
      doc += "<item><title>News " + std::to_string(k) + "." + std::to_string(a) + "</title><guid>bench-news-" +
             std::to_string(k) + "-" + std::to_string(a) + "</guid></item>";
    server.on("/news/" + std::to_string(k) + ".xml",
              std::vector{testing::respond(200, head + "</channel></rss>"), testing::respond(200, doc + "</channel></rss>")});
  }
  server.on("/news/silent.xml", testing::respond_head(200).then_hang());
  const fs::path home = fresh_home(tmp, "refresh", make_template(tmp, articles));
  {
    auto db = store::open_database((home / "data" / "io.moravent.tavlo.desktop" / "tavlo.db").string());
    const int64_t now = int64_t(epoch_ms());
    sqlite3_exec(db->get(), "BEGIN; UPDATE sources SET deleted_at = 1", nullptr, nullptr, nullptr);
    for (int k = 0; k < kFeeds; ++k) {
      store::Source src;
      src.address = server.url(k + 1 < kFeeds ? "/news/" + std::to_string(k) + ".xml" : "/news/silent.xml");
      src.title = "News " + std::to_string(k);
      src.updatedAt = now;
      (void)store::upsert_source(*db, src);
    }
    sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr);
  }
  const std::string load_before = load_average();
  auto r = run_window("refresh", home, display, std::to_string(2 * (kFeeds - 1)));
  std::printf("\nA refresh of %d loopback feeds, one silent, at %d articles (load average %s before, %s after)\n", kFeeds,
              articles, load_before.c_str(), load_average().c_str());
  std::printf("  %-52s %9.0f ms\n", "press to the healthy feeds' articles in the page", r["news_shown"]);
  if (r.count("progress_shown"))
    std::printf("  %-52s %9.0f ms\n", "press to the first progress shown", r["progress_shown"]);
  else
    std::printf("  %-52s %9s\n", "press to the first progress shown", "none");
  std::printf("  %-52s %9.0f ms\n", "press to the refresh's end", r["refresh_end"]);
  std::printf("  %-52s %9.0f ms   goal 100\n", "longest hold of the page's thread", r["held"]);
  std::printf("  %-52s %9.0f MB, peak %.0f MB (%+.0f)   goal +300\n\n", "window's processes' PSS at rest", r["rest_pss"],
              r["peak_pss"], r["peak_pss"] - r["rest_pss"]);
  std::fflush(stdout);
}

// Without a mode, the launch table, the reader's table and the snapshot's
// benchmarks. --steps and --memory (together or apart) print only their own
// tables, at --articles (50,000 unless told), over --reps windows (3), the
// memory after --rounds (50), --reloads (200) and --opens (500).
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--window") return window_main(argv[2]);
  bool steps = false, memory = false, refreshing = false;
  int articles = kArticles, reps = 3, rounds = 50, reloads = 200, opens = 500;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    auto number = [&](int& into) {
      if (k + 1 < argc) into = std::max(1, std::atoi(argv[++k]));
    };
    if (a == "--steps") steps = true;
    else if (a == "--refresh") refreshing = true;
    else if (a == "--memory") memory = true;
    else if (a == "--articles") number(articles);
    else if (a == "--reps") number(reps);
    else if (a == "--rounds") number(rounds);
    else if (a == "--reloads") number(reloads);
    else if (a == "--opens") number(opens);
  }
  if (steps || memory || refreshing) {
    std::string pattern = (fs::temp_directory_path() / "tavlo-window-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    static const fs::path tmp = pattern;
    std::atexit([] { fs::remove_all(tmp); });
    std::string display = start_xvfb();
    if (steps) run_steps(tmp, display, articles, reps);
    if (memory) run_memory(tmp, display, articles, rounds, reloads, opens);
    if (refreshing) run_refresh(tmp, display, articles);
    stop_xvfb();
    return 0;
  }
  const bool launch_only = argc >= 2 && std::string(argv[1]) == "--launch-only";
  const bool note_only = argc >= 2 && std::string(argv[1]) == "--note";
  const bool reader_only = note_only || (argc >= 2 && std::string(argv[1]) == "--reader");
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "tavlo-window-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  static const fs::path tmp = pattern;
  std::atexit([] { fs::remove_all(tmp); });  // however the run ends
  g_db = tmp / "library" / "data" / "io.moravent.tavlo.desktop" / "tavlo.db";
  fs::create_directories(g_db.parent_path());
  if (!reader_only) {
    auto db = store::open_database(g_db.string());
    fill_library(*db, int64_t(epoch_ms()));
  }
  const fs::path reader_db = tmp / "reader" / "data" / "io.moravent.tavlo.desktop" / "tavlo.db";
  if (!launch_only) {
    fs::create_directories(reader_db.parent_path());
    auto db = store::open_database(reader_db.string());
    fill_reader(*db, int64_t(epoch_ms()), listen_for_pictures());
  }
  std::string display = start_xvfb();
  if (!reader_only) {
    auto empty = run_window("empty", tmp / "empty", display);
    auto full = run_window(launch_only ? "launch" : "library", tmp / "library", display);
    print_table(empty, full);
  }
  if (!launch_only && !note_only) {
    auto reader = run_window("reader", tmp / "reader", display);
    print_reader_table(reader);
  }
  if (!launch_only) {
    auto note = run_window("note", tmp / "reader", display);
    print_note_table(note);
  }
  stop_xvfb();
  if (!reader_only) benchmark::RunSpecifiedBenchmarks();
  return 0;
}
