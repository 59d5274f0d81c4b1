// The window test's program: the real start-up and window, with a probe
// that, once the page has loaded, calls through the page's entry points,
// opens a hostile article and a plain one from a shared library file and
// tries to move the window off its page; the window then right-clicks a link
// and tries a download, and asks the window to shrink below its smallest
// size; at that size the probe syncs in the one article of SHARED_FOLDER's
// library file, opens it and answers the page's prompts; last it takes a
// picture of the page and closes the window. It prints one line,
// "probe ok {json}" or "probe failed {text}", and ends 0 or 1.
//
//   tavlo_window_probe SCREENSHOT.png SHARED_FOLDER
//
// The hostile library file goes into $HOME/shared (HOME is the test's own).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "json/writer.h"
#include "shell/gtk/shell.h"

namespace {
// Two saved articles: one whose body plants the page's ids and the
// document's method names and links to about:blank, and a plain one.
const char* kLibrary = R"json({"version":2,"savedAt":1,"sources":[],"lists":[],"saved":[
{"guid":"planted","title":"Planted","summary":"","content":"<p>Before the plant.</p><input id='add-address' type='hidden' value='http://attacker.example/feed.xml'><p id='add-error'>planted</p><img name='getElementById' alt=''><form name='createElement'></form><svg width='200' height='40'><a xlink:href='about:blank'><text x='0' y='20'>blank it</text></a></svg>","author":"","link":null,"imageUrl":null,"published":2,"isRead":false,"isSaved":true,"savedAt":2,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":2,"deletedAt":null},
{"guid":"plain","title":"Plain","summary":"","content":"<p>Nothing to see.</p>","author":"","link":null,"imageUrl":null,"published":1,"isRead":false,"isSaved":true,"savedAt":1,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":1,"deletedAt":null}]})json";

// An async function body, run in the page's own world.
const char* kScript = R"js(
// The page's launch (snapshot, refresh, snapshot) first, so that the picture
// shows the page drawn, however slow the machine.
for (let waited = 0; waited < 60000; waited += 50) {
  const refresh = document.getElementById("refresh");
  if (refresh && refresh.textContent === "Refresh" && !refresh.disabled) break;
  await new Promise((r) => setTimeout(r, 50));
}
const out = {};
out.location = location.href;
out.entryPoints = typeof window.tavlo === "object" &&
  ["invoke", "pickFolder", "openUrl"].every((k) => typeof window.tavlo[k] === "function");
out.snapshot = await window.tavlo.invoke("snapshot");
// A multi-megabyte answer, its text beyond ASCII in every form, arrives whole.
const big = "Gr\u00fc\u00dfe \u03ba\u03cd\u03c4\u03c4\u03b1\u03c1\u03bf \u6570\u636e \ud83d\udcda \"q\" \\ \u2028\n".repeat(120000);
await window.tavlo.invoke("set_sync_folder", { folder: big });
out.bigAnswer = (await window.tavlo.invoke("snapshot")).syncFolder === big;
out.title = await window.tavlo.invoke("window.title");
out.size = await window.tavlo.invoke("window.inner_size");
try { await window.tavlo.invoke("window.set_title", { title: "x" }); out.setTitle = "allowed"; }
catch (e) { out.setTitle = String(e); }
try { await window.tavlo.invoke("set_Read", {}); out.unknown = "allowed"; }
catch (e) { out.unknown = String(e); }
try { await window.tavlo.openUrl("mailto:someone@example.org"); out.mailto = "opened"; }
catch (e) { out.mailto = String(e); }
window.__probeInline = false;
const s = document.createElement("script");
s.textContent = "window.__probeInline = true";
(document.head || document.documentElement).appendChild(s);
await new Promise((r) => setTimeout(r, 50));
out.inlineRan = window.__probeInline;

const until = async (what, done) => {
  for (let waited = 0; !done(); waited += 50) {
    if (waited > 30000) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const title = () => document.getElementById("article-title").textContent;
await window.tavlo.invoke("set_sync_folder", { folder: SHARED });
await window.tavlo.invoke("sync_now");
const refresh = document.getElementById("refresh");
refresh.click();
await until("the refresh", () => !refresh.disabled);
document.querySelector('.nav[data-scope="saved"]').click();
await until("the saved articles", () => document.querySelector('[data-guid="planted"]'));
document.querySelector('[data-guid="planted"]').click();
await until("the planted article", () => title() === "Planted");
const body = document.getElementById("article-body").shadowRoot;
out.planted = {
  lookups: typeof document.getElementById + " " + typeof document.createElement,
  address: document.getElementById("add-address").type,
  inBody: body.querySelector("#add-address") !== null,
};
// The body's SVG link goes to the URL opener (which refuses about:blank); a
// link of the page's own document, which no handler takes, and the script's
// own ways away meet the window's guard. None may leave the page.
window.__stayed = true;
const pause = () => new Promise((r) => setTimeout(r, 300));
body.querySelector("svg a").dispatchEvent(new MouseEvent("click", { bubbles: true, composed: true, cancelable: true }));
await pause();
const blank = document.createElement("a");
blank.href = "about:blank";
document.body.append(blank);
blank.click();
await pause();
location.assign("tavlo://localhost/app.css");
await pause();
location.reload();
await pause();
out.stayed = window.__stayed === true ? location.href : "navigated";
document.querySelector('[data-guid="plain"]').click();
await until("the next article", () => title() === "Plain");
out.next = title();
// The page's sheet, linked inside the body's shadow root, styles the body.
const paragraph = getComputedStyle(body.querySelector("p"));
out.bodyLook = [paragraph.fontSize, Math.round(parseFloat(paragraph.marginBottom))].join(" ");
// An unseen link in the corner, where the window's own right click lands next.
const corner = document.createElement("a");
corner.href = "https://example.org/corner";
corner.style.cssText = "display:block;position:fixed;left:0;top:0;width:40px;height:40px;z-index:9";
document.body.append(corner);
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
return JSON.stringify(out);
)js";

// At the smallest size, after `const folder = "...";`.
const char* kSmallScript = R"js(
const until = async (done, what) => {
  for (let waited = 0; waited < 60000; waited += 50) {
    if (done()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no ${what} within 60 s`);
};
const $ = (id) => document.getElementById(id);
const out = {};
await window.tavlo.invoke("set_sync_folder", { folder });
await window.tavlo.invoke("sync_now");
// Refresh ends with the library drawn anew.
$("refresh").click();
document.querySelector('.nav[data-scope="saved"]').click();
const synced = () => document.querySelector('#list [data-guid="window-1"]');
await until(() => $("refresh").textContent === "Refresh" && synced(), "synced library");
const row = synced();
row.focus();
row.click();
await until(() => $("article-title").textContent === "Reading at the smallest size", "open article");
out.focusKept = document.activeElement?.dataset?.guid === "window-1";
const width = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().width);
out.widths = { sidebar: width(".sidebar"), stream: width(".stream"), reader: width(".reader"), search: width("#search") };
out.readerRoom = out.widths.reader >= 320;
out.searchRoom = out.widths.search >= 160;
out.prompts = [
  prompt("Your note on this article", "an old note"),
  prompt("Name the reading list", ""),
  prompt("Name the reading list", "x"),
];
$("note").click();
const articleNote = () => $("article-body").shadowRoot.querySelector(".article-note");
await until(() => articleNote(), "note");
out.note = articleNote().lastChild.textContent;
return JSON.stringify(out);
)js";

// The page's prompts, answered in turn: a text typed and OK, or closed
// without an answer (as Escape does). What each box asked is kept.
struct Answer {
  std::optional<std::string> text;
};
std::deque<Answer> answers{{"typed in the window"}, {std::nullopt}, {""}, {"Read again on Monday"}};
std::string asked;

// The box's own widget of that type: the program's prompt puts its question
// and its field straight into the content area, beside the buttons' row.
GtkWidget* part_of_type(GtkWidget* area, GType type) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(c->data, type)) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return found;
}

gboolean answer_prompts(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* box = GTK_WIDGET(w->data);
    if (!GTK_IS_DIALOG(box) || !gtk_widget_get_visible(box)) continue;
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box));
    GtkWidget* entry = part_of_type(area, GTK_TYPE_ENTRY);
    GtkWidget* label = part_of_type(area, GTK_TYPE_LABEL);
    if (entry == nullptr || label == nullptr || answers.empty()) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(box));
    asked += asked.empty() ? "[" : ",";
    asked += "{\"title\":";
    tavlo::json::append_string(asked, title != nullptr ? title : "");
    asked += ",\"message\":";
    tavlo::json::append_string(asked, gtk_label_get_text(GTK_LABEL(label)));
    asked += ",\"text\":";
    tavlo::json::append_string(asked, gtk_entry_get_text(GTK_ENTRY(entry)));
    asked += "}";
    Answer answer = answers.front();
    answers.pop_front();
    if (answer.text) gtk_entry_set_text(GTK_ENTRY(entry), answer.text->c_str());
    gtk_dialog_response(GTK_DIALOG(box), answer.text ? GTK_RESPONSE_OK : GTK_RESPONSE_DELETE_EVENT);
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// The shared folder with the library above, or an empty text.
std::string shared_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  std::filesystem::path folder = std::filesystem::path(home) / "shared";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream(folder / "tavlo-library.json") << kLibrary;
  return folder.string();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavlo_window_probe SCREENSHOT.png SHARED_FOLDER\n";
    return 2;
  }
  bool passed = false;
  tavlo::shell::gtk::Probe probe;
  std::string folder = shared_folder();
  if (folder.empty()) {
    std::cout << "probe failed no HOME for the shared folder" << std::endl;
    return 1;
  }
  probe.script = "const SHARED = ";
  tavlo::json::append_string(probe.script, folder);
  probe.script += ";\n";
  probe.script += kScript;
  probe.small_script = "const folder = ";
  tavlo::json::append_string(probe.small_script, argv[2]);
  probe.small_script += ";\n";
  probe.small_script += kSmallScript;
  probe.screenshot = argv[1];
  probe.report = [&passed](bool ok, const std::string& text) {
    passed = ok;
    std::string line = text;
    // The prompts' boxes, as they were asked.
    if (ok && line.ends_with("}")) line.insert(line.size() - 1, ",\"dialogs\":" + (asked.empty() ? "[" : asked) + "]");
    std::cout << (ok ? "probe ok " : "probe failed ") << line << std::endl;
  };
  g_timeout_add(50, &answer_prompts, nullptr);
  auto status = tavlo::shell::run(&probe);
  if (!status.ok()) {
    std::cout << "probe failed Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(passed ? 0 : 1);
}
