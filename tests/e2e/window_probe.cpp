// The window test's program: the real start-up and window, with a probe
// that, once the page has loaded, calls through the page's entry points,
// asks the window to shrink below its smallest size, then at that size syncs
// in the one article of SHARED_FOLDER's library file, opens it, answers the
// page's prompts, takes a picture of the page and closes the window. It
// prints one line, "probe ok {json}" or "probe failed {text}", and ends 0 or 1.
//
//   tavlo_window_probe SCREENSHOT.png SHARED_FOLDER

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>
#include <string>

#include "json/writer.h"
#include "shell/gtk/shell.h"

namespace {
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
await until(() => $("refresh").textContent === "Refresh" && $("count-saved").textContent !== "", "synced library");
document.querySelector('.nav[data-scope="saved"]').click();
const row = document.querySelector('#list [data-guid="window-1"]');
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
await until(() => document.querySelector("#article-body .article-note"), "note");
out.note = document.querySelector("#article-body .article-note").lastChild.textContent;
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
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavlo_window_probe SCREENSHOT.png SHARED_FOLDER\n";
    return 2;
  }
  bool passed = false;
  tavlo::shell::gtk::Probe probe;
  probe.script = kScript;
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
