// The window with a large library, used as a reader would: the real start-up
// and window under an X server of its own (Xvfb), with a generated library of
// 50,000 articles from 300 sources (40,000 listed, 2,000 saved, 20 lists),
// against the same window with an empty library. It prints one table:
//  - program start (and the page's start) to the first drawn Today view;
//  - the launch snapshot: its native time, its hand-over on the UI loop, its
//    transfer to the page and its JSON.parse;
//  - a switch to All articles, scrolling it to the end, the switch back to
//    Today (a click to the next painted frame), the reload after one save;
//  - memory (RSS, PSS and anonymous memory of the window and of the web
//    view's processes) over the empty window, and its growth over switches
//    back and forth;
// then a second table, the reader with bodies of hard shapes: from a click
// on a row to the frame drawn after its body is in (a plain article, one
// unbroken 1 MB word, 50,000 <span>x</span> with no spaces, a 5 MB ordinary
// body, a plain body with a 1 MB note), the longest the page's thread was
// held meanwhile, and the same for pressing Listen on a 30,000-character
// article (under Xvfb there may be no voice: the press itself is timed);
// then, as benchmarks, the native snapshot against `sqlite3 -json` printing
// the same rows (skipped when the sqlite3 program is missing).
//
//   build/release/bench/window_bench        (make bench runs it with the others)
//   build/release/bench/window_bench --launch-only   (no scope switches, no reader: quicker)
//   build/release/bench/window_bench --reader        (only the reader's table)
//
// The page's performance marks "tavlo:first-view" and "tavlo:reloaded" are
// used when it puts them; without them the frame painted after the
// snapshot's parse stands for the drawn view. Every address of the library
// is on 127.0.0.1 or a data: address: nothing leaves the machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "library_gen.h"
#include "probe.h"
#include "shell/gtk/shell.h"
#include "store/database.h"
#include "store/items.h"
#include "store/snapshot.h"
#include "store/sources.h"

namespace {

using namespace tavlo;
namespace fs = std::filesystem;

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// In the window's process.

// Put into the page before the shell's scripts: the snapshot's parse and the
// frame painted after it, the page's own marks, and the way to the probe.
const char* kPageStart = R"js((() => {
  const bench = { parses: [], marks: [] };
  Object.defineProperty(window, "__bench", { value: bench });
  bench.epoch = () => performance.timeOrigin + performance.now();
  bench.frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  bench.probe = (message) => window.webkit.messageHandlers.probe.postMessage(message).then((t) => JSON.parse(t));
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (typeof text !== "string" || !text.startsWith('{"ok":true,"value":{"sources":'))
      return parse.call(this, text, reviver);
    const entry = { start: bench.epoch(), length: text.length, drawn: 0 };
    const value = parse.call(this, text, reviver);
    entry.end = bench.epoch();
    bench.parses.push(entry);
    bench.frame().then(() => { entry.drawn = bench.epoch(); });
    return value;
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      if (e.name.startsWith("tavlo:")) bench.marks.push({ name: e.name, at: performance.timeOrigin + e.startTime });
  }).observe({ type: "mark", buffered: true });
})();)js";

// Run once the page has loaded; `mode` ("empty", "launch" or "library") is set before it.
const char* kScenario = R"js(
const bench = window.__bench;
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, what) => {
  for (const began = Date.now(); !test(); await sleep(10))
    if (Date.now() - began > 600000) throw new Error("waited ten minutes for " + what);
};
const out = {};
const mark = (name, after) => bench.marks.find((m) => m.name === name && m.at >= after);
// The launch: snapshot, drawing, refresh, snapshot again.
await until(() => bench.parses.length >= 2 && bench.parses[1].drawn > 0 && $("#refresh") &&
  !$("#refresh").disabled, "the launch");
const marked = mark("tavlo:first-view", 0) !== undefined;
const first = bench.parses[0];
out.page_start = performance.timeOrigin;
out.first_view = marked ? mark("tavlo:first-view", 0).at : first.drawn;
out.marked = marked ? 1 : 0;
out.parse_start = first.start;
out.parse_end = first.end;
out.snapshot_chars = first.length;
const replies = await bench.probe("replies");
// The largest answer called before the first parse; none when the probe's record of it came late.
const reply = replies.filter((r) => r[1] / 1000 <= first.start).reduce((a, b) => (b[0] > a[0] ? b : a), [0, 0, 0, 0]);
[out.snapshot_bytes, out.called, out.ready, out.handed] = [reply[0], reply[1] / 1000, reply[2] / 1000, reply[3] / 1000];
const memory = async (name) => {
  await sleep(3000);
  for (const [key, value] of Object.entries(await bench.probe("memory"))) out[name + "_" + key] = value;
};
await memory("loaded");
const timed = async (act) => {
  const began = performance.now();
  act();
  await bench.frame();
  return performance.now() - began;
};
const all = () => $('.nav[data-scope="all"]').click();
const today = () => $('.nav[data-scope="today"]').click();
if (mode === "library") {
  out.switch_all = await timed(all);
  const pane = $(".stream");
  out.scroll_end = await timed(() => { pane.scrollTop = pane.scrollHeight; });
  for (let tries = 0; pane.scrollTop + pane.clientHeight < pane.scrollHeight - 2 && tries < 100; ++tries)
    out.scroll_end += await timed(() => { pane.scrollTop = pane.scrollHeight; });
  out.switch_today = await timed(today);
  await memory("one_round");
  for (let k = 0; k < 3; ++k) {
    await timed(all);
    await timed(today);
  }
  await memory("four_rounds");
}
if (mode === "reader") {
  // The longest the page's thread is held: Long Tasks when the engine has
  // them, and always the longest gap between two animation frames.
  const hold = { on: false, last: 0, gap: 0, task: 0 };
  const beat = () => {
    if (!hold.on) return;
    const now = performance.now();
    if (hold.last) hold.gap = Math.max(hold.gap, now - hold.last);
    hold.last = now;
    requestAnimationFrame(beat);
  };
  out.longtask_api = (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask") ? 1 : 0;
  if (out.longtask_api)
    new PerformanceObserver((list) => {
      if (hold.on) for (const e of list.getEntries()) hold.task = Math.max(hold.task, e.duration);
    }).observe({ type: "longtask" });
  const watch = () => {
    Object.assign(hold, { on: true, last: 0, gap: 0, task: 0 });
    requestAnimationFrame(beat);
  };
  const held = () => {
    hold.on = false;
    return Math.max(hold.gap, hold.task);
  };
  // The body is in once its last node is the closing paragraph every
  // article here ends with (looked up by its title when the page adds
  // something after the body).
  const lastText = (node) => {
    while (node && node.lastChild) node = node.lastChild;
    return node ? node.textContent : "";
  };
  const bodyIn = (polls) => {
    const root = $("#article-body").shadowRoot;
    if (!root) return false;
    if (lastText(root) === "The end.") return true;
    return polls % 20 === 19 && root.querySelector('[title="bench-end"]') !== null;
  };
  await until(() => bench.parses.length >= 1 && $("#refresh") && !$("#refresh").disabled, "the launch");
  await sleep(1000);
  $('.nav[data-scope="saved"]').click();
  await until(() => $('#list [data-guid="bench-plain"]'), "the saved articles");
  const open = async (guid, title) => {
    await sleep(300);
    const row = $(`#list [data-guid="${guid}"]`);  // the stream is drawn anew on each open
    watch();
    const began = performance.now();
    row.click();
    let polls = 0;
    for (const started = Date.now(); !($("#article-title").textContent === title && bodyIn(polls++)); await sleep(5))
      if (Date.now() - started > 900000) throw new Error("waited fifteen minutes for " + title);
    await bench.frame();
    const drawn = performance.now() - began;
    await sleep(500);  // a hold just after the frame counts too
    return [drawn, held()];
  };
  const shapes = [["plain", "Plain article"], ["word", "One 1 MB word"], ["spans", "50,000 spans"],
    ["ordinary", "A 5 MB body"], ["note", "A 1 MB note"]];
  for (const [name, title] of shapes) {
    if (name !== "plain") await open("bench-plain", "Plain article");
    [out[name + "_drawn"], out[name + "_held"]] = await open("bench-" + name, title);
  }
  // Listen on a 30,000-character article: the press, and the longest hold
  // in the two seconds after it.
  await open("bench-listen", "Thirty thousand characters");
  await sleep(500);
  watch();
  const pressed = performance.now();
  $("#listen").click();
  out.listen_press = performance.now() - pressed;
  await sleep(2000);
  out.listen_held = Math.max(held(), out.listen_press);
  out.listen_speaking = window.speechSynthesis?.speaking ? 1 : 0;
  if (out.listen_speaking) $("#listen").click();
}
if (mode === "library" || mode === "launch") {
  // One save (or unsave), from the reader pane: Save, then Read later.
  $("#list [data-guid]").click();
  await until(() => !$("#article").hidden, "the article");
  await sleep(1000);
  $("#save").click();
  const readLater = () => $('.save-choice[data-where=""]:not([data-new])');
  await until(readLater, "the save choices");
  const parses = bench.parses.length;
  const began = bench.epoch();
  readLater().click();
  if (marked) await until(() => mark("tavlo:reloaded", began), "the reload's mark");
  else await until(() => bench.parses.length > parses && bench.parses[parses].drawn > 0, "the reload");
  out.reload_after_save = (marked ? mark("tavlo:reloaded", began).at : bench.parses[parses].drawn) - began;
}
return JSON.stringify(out);
)js";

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

// RSS, PSS and anonymous memory (not file-backed: the mapped database is
// left out) in MB of this process (the window) and of every process below it
// (the web view's web and network processes), by kind and in all.
std::string memory_json() {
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
  std::map<std::string, double> mb;
  for (int pid : family) {
    std::string kind = pid == getpid()                                 ? "ui"
                       : name_of[pid].starts_with("WebKitWebProces")   ? "web"
                       : name_of[pid].starts_with("WebKitNetworkP")    ? "network"
                                                                       : "other";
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

int window_main(const std::string& mode) {
  alarm(1800);  // a window that hangs ends the run
  bool passed = false;
  probe::Probe probe;
  probe.page_start_script = kPageStart;
  probe.script = "const mode = \"" + mode + "\";\n" + kScenario;
  probe.answer = [](const std::string& message) {
    if (message == "memory") return memory_json();
    if (message == "replies") return replies_json();
    return std::string("null");
  };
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

constexpr int kArticles = 50'000, kSources = 300, kLists = 20;
const char* kPicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
    "RU5ErkJggg==";

// 300 web sources on a closed loopback port (the launch's refresh fails at
// once) and 50,000 articles of the last 29 days, so that the refresh's purge
// leaves them be: every fifth one marked deleted, 40% of the rest read, one
// in 25 saved, the saved ones filed into 20 lists.
void fill_library(store::Connection& db, int64_t now) {
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);  // setup only: one commit
  auto address = [](int s) { return "http://127.0.0.1:9/feed/" + std::to_string(s); };
  for (int s = 0; s < kSources; ++s) {
    store::Source src;
    src.address = address(s);
    src.title = "Feed " + std::to_string(s) + " " + bench::filler(14, s);
    src.siteUrl = "http://127.0.0.1:9/";
    src.muted = s % 60 == 59;
    src.updatedAt = now;
    (void)store::upsert_source(db, src);
  }
  std::vector<store::ReadingList> lists;
  for (int l = 0; l < kLists; ++l)
    lists.push_back({"List " + std::to_string(l) + (l % 3 ? "" : " \xC3\xA9tudes"), now - 1000 + l, {}, now, {}});
  for (int n = 0; n < kArticles; ++n) {
    store::Item i;
    const int s = n % kSources;
    i.guid = address(s) + "/" + std::to_string(n);
    i.title = "Article " + std::to_string(n) + ": " + bench::filler(60, n);
    i.summary = bench::filler(300, n + 1);
    i.content = "<p>" + bench::filler(1500, n + 2) + "</p>";
    i.author = "A. Author, B. M\xC3\xBCller";
    i.link = "http://127.0.0.1:9/a/" + std::to_string(n);
    if (n % 5 < 3) i.imageUrl = std::string(kPicture) + "#" + std::to_string(n);
    i.published = now - int64_t{n} * 50'000;  // 50,000 articles over 29 days
    i.sourceAddress = address(s);
    i.sourceTitle = "Feed " + std::to_string(s);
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
      if (n % 2) lists[(n / 25) % kLists].items.push_back(i.guid);
    }
    (void)store::merge_item(db, i);
  }
  for (const auto& l : lists) (void)store::upsert_list(db, l);
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
}

// The reader's articles, saved: a plain one, bodies of hard shapes, a plain
// body with a 1 MB note and a 30,000-character one for Listen. Every body
// ends with the same closing paragraph, by which the benchmark sees it in.
void fill_reader(store::Connection& db, int64_t now) {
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
  struct Shape {
    const char* guid;
    const char* title;
    std::string content;
    std::optional<std::string> note;
  };
  const std::vector<Shape> shapes = {
      {"bench-plain", "Plain article", plain, std::nullopt},
      {"bench-word", "One 1 MB word", "<p>" + word + "</p>", std::nullopt},
      {"bench-spans", "50,000 spans", "<p>" + spans + "</p>", std::nullopt},
      {"bench-ordinary", "A 5 MB body", ordinary, std::nullopt},
      {"bench-note", "A 1 MB note", plain, word},
      {"bench-listen", "Thirty thousand characters", "<p>" + thirty.substr(0, 30'000) + "</p>", std::nullopt},
  };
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
std::map<std::string, double> run_window(const std::string& mode, const fs::path& home,
                                         const std::string& display) {
  std::map<std::string, std::string> env{{"HOME", (home / "home").string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"DISPLAY", display},
                                         {"GDK_BACKEND", "x11"},
                                         {"NO_AT_BRIDGE", "1"}};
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
    std::cerr << "the " << mode << " window failed:\n" << text << std::endl;
    std::exit(1);
  }
  std::string json = text.substr(at + 3, text.find('\n', at) - at - 3);
  json::Reader r(json);
  (void)r.begin_object();
  std::string_view key;
  while (r.next_key(key).value()) {
    std::string name(key);
    figures[name] = r.read_f64().value();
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
  std::printf("  %-44s %9s %9s\n", "", "drawn ms", "held ms");
  const std::pair<const char*, const char*> shapes[] = {{"plain", "a plain article"},
                                                        {"word", "one unbroken 1 MB word"},
                                                        {"spans", "50,000 <span>x</span>, no spaces"},
                                                        {"ordinary", "a 5 MB ordinary body"},
                                                        {"note", "a 1 MB note (one word)"}};
  for (const auto& [key, what] : shapes)
    std::printf("  %-44s %9.0f %9.0f\n", what, r[std::string(key) + "_drawn"], r[std::string(key) + "_held"]);
  std::printf("  %-44s %9.0f %9.0f   (%s)\n", "Listen on 30,000 characters: the press", r["listen_press"],
              r["listen_held"], r["listen_speaking"] ? "speaking" : "no voice spoke");
  std::printf("  goals: 1 MB word or note 1000 ms, 5 MB body 1500 ms, Listen held 50 ms\n\n");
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
  line("  snapshot: hand-over on the UI loop", f["handed"] - f["ready"], "ms");
  line("  snapshot: transfer to the page", f["parse_start"] - f["handed"], "ms");
  line("  snapshot: JSON.parse", f["parse_end"] - f["parse_start"], "ms");
  line("  parse to drawn view", f["first_view"] - f["parse_end"], "ms");
  line("switch to All articles", f["switch_all"], "ms", "goal 250, aim 100");
  line("scroll All articles to the end", f["scroll_end"], "ms");
  line("switch back to Today", f["switch_today"], "ms", "goal 250, aim 100");
  line("reload after one set_saved", f["reload_after_save"], "ms", "goal 1500");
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
    std::printf("    after one switch round %+.0f MB, after four %+.0f MB   goal: no growth\n",
                mb(f, "one_round") - mb(e, "loaded"), mb(f, "four_rounds") - mb(e, "loaded"));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--window") return window_main(argv[2]);
  const bool launch_only = argc >= 2 && std::string(argv[1]) == "--launch-only";
  const bool reader_only = argc >= 2 && std::string(argv[1]) == "--reader";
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
    fill_reader(*db, int64_t(epoch_ms()));
  }
  std::string display = start_xvfb();
  if (!reader_only) {
    auto empty = run_window("empty", tmp / "empty", display);
    auto full = run_window(launch_only ? "launch" : "library", tmp / "library", display);
    print_table(empty, full);
  }
  if (!launch_only) {
    auto reader = run_window("reader", tmp / "reader", display);
    print_reader_table(reader);
  }
  stop_xvfb();
  if (!reader_only) benchmark::RunSpecifiedBenchmarks();
  return 0;
}
