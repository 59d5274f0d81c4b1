// The window test's program: the real start-up and window, with a probe
// that, once the page has loaded, calls through the page's entry points,
// opens a hostile article and a plain one from a shared library file and
// tries to move the window off its page (no connection may reach the probe's
// listener for a refused link); the window then right-clicks a link
// and tries a download, and asks the window to shrink below its smallest
// size; at that size the probe syncs in the one article of SHARED_FOLDER's
// library file, opens it and answers the page's prompts; last it takes a
// picture of the page and closes the window. It prints one line,
// "probe ok {json}" or "probe failed {text}", and ends 0 or 1.
//
// The page's own keys are among the desktop steps too: F5, Ctrl+R, Ctrl+F
// and Tab at the page's ends, and no tooltip left over the add dialog.
//
// Before the picture, the desktop steps (below): a row's menu from the
// keyboard, where the folder picker opens, Alt+Q against a body's accesskey,
// the head and note box after a body whose form's fields are named after the
// DOM's methods, Open original failing with no
// browser (the opener's words in the page's message box), the window painted
// again after a popup over it, a second start of TAVLO (which must bring this
// window to the front and end), the page's engine asked to collect its
// garbage once the window was quiet, a 1 MB note saved unchanged from the
// note box (drawn once, stored as it was), the window's identity on the desktop
// (the theme's icon it names, its X class, its icon's sizes) and the
// application's keys. Last, Ctrl+W must close the window: "probe closed by
// Ctrl+W" follows the answer's line.
//
//   tavlo_window_probe SCREENSHOT.png SHARED_FOLDER TAVLO
//
// With --identity, the probe only reads the same identity of another
// program's window, found on the display by its title, and prints
// "identity {json}".
//
//   tavlo_window_probe --identity TITLE
//
// The hostile library file goes into $HOME/shared (HOME is the test's own).
//
// The close right after changes, in two runs:
//
//   tavlo_window_probe --close-at-once ARTICLES
//   tavlo_window_probe --stored
//
// The first makes a library of ARTICLES unread articles, starts the window
// on it, marks all of them read in All, opens one, saves it and at once
// presses Ctrl+Q: "probe ok {json}" and, once the program has ended,
// "probe ended by Ctrl+Q". The second opens the library afresh, as the next
// start does, and prints what it holds: "stored {json}".

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "lib/data_folder.h"
#include "probe.h"
#include "shell/gtk/shell.h"
#include "store/database.h"
#include "store/items.h"

// Last: X11's own names (Status, None, ...) would clash with the program's.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {
// Saved articles: one whose body plants the page's ids and the document's
// method names and links to about:blank, and a plain one; for the reader's
// steps, one with an accesskey in its body, one with a note and a link on a
// closed loopback port, and one whose body holds a form with fields named
// after the DOM's methods.
const char* kLibrary = R"json({"version":2,"savedAt":1,"sources":[],"lists":[],"saved":[
{"guid":"planted","title":"Planted","summary":"","content":"<p>Before the plant.</p><input id='add-address' type='hidden' value='http://attacker.example/feed.xml'><p id='add-error'>planted</p><img name='getElementById' alt=''><form name='createElement'></form><svg width='200' height='40'><a xlink:href='about:blank'><text x='0' y='20'>blank it</text></a></svg>","author":"","link":null,"imageUrl":null,"published":2,"isRead":false,"isSaved":true,"savedAt":2,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":2,"deletedAt":null},
{"guid":"plain","title":"Plain","summary":"","content":"<p>Nothing to see.</p>","author":"","link":null,"imageUrl":null,"published":1,"isRead":false,"isSaved":true,"savedAt":1,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":1,"deletedAt":null},
{"guid":"keyed","title":"Keyed","summary":"","content":"<p>Keys in the body.</p><p><a accesskey='q' href='https://x.example/'>keyed</a></p>","author":"","link":null,"imageUrl":null,"published":3,"isRead":false,"isSaved":true,"savedAt":3,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":3,"deletedAt":null},
{"guid":"noted","title":"Noted","summary":"","content":"<p>An article with a note.</p>","author":"","link":"http://127.0.0.1:9/noted","imageUrl":null,"published":4,"isRead":false,"isSaved":true,"savedAt":4,"note":"the earlier note","doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":4,"deletedAt":null},
{"guid":"popover","title":"Popover form","summary":"","content":"<p>x</p><form popover><input name='remove'><input name='localName'><a href='https://x.example/'>in form</a></form>","author":"","link":null,"imageUrl":null,"published":5,"isRead":false,"isSaved":true,"savedAt":5,"note":null,"doi":null,"pmid":null,"journal":null,"pdfUrl":null,"citationCount":0,"isOpenAccess":false,"sourceAddress":"","sourceTitle":"","sourceIconUrl":null,"isPaper":false,"updatedAt":5,"deletedAt":null}]})json";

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
// With no browser on the system the opener fails in the system's own words
// (a closed loopback port, should a browser be there after all).
try { await window.tavlo.openUrl("http://127.0.0.1:9/no-browser"); out.noBrowser = "opened"; }
catch (e) { out.noBrowser = NO_BROWSER !== "" && String(e) === NO_BROWSER ? "told" : String(e); }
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
// A clicked link that the window refuses, and a hint to connect ahead: the
// engine reaches for neither (the probe counts what reaches its listener).
const away = document.createElement("a");
away.href = `http://127.0.0.1:${LISTENER}/refused`;
document.body.append(away);
away.click();
const hint = document.createElement("link");
hint.rel = "preconnect";
hint.href = `http://127.0.0.1:${LISTENER}`;
document.head.append(hint);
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
// The note goes through the page's own note box.
$("note").click();
await until(() => $("note-dialog").open, "note box");
out.noteShown = $("note-text").value;
$("note-text").value = "Read again on Monday";
$("note-save").click();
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
std::deque<Answer> answers{{"typed in the window"}, {std::nullopt}, {""}};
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

// A loopback listener of the probe's own, counting the connections it is
// offered; its port, or 0 when none could be had.
int offered_connections = 0;

guint16 listen_on_loopback() {
  GSocketService* service = g_socket_service_new();  // lives until the probe ends
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  guint16 port = 0;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), any_port, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                    nullptr, &bound, nullptr)) {
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(any_port);
  g_object_unref(loopback);
  g_signal_connect(service, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer) -> gboolean {
                     offered_connections += 1;
                     return FALSE;
                   }),
                   nullptr);
  g_socket_service_start(service);
  return port;
}

// What the system answers when asked to open an address with no browser to
// open it: the text the URL opener must hand the page. Empty when it opened.
std::string no_browser() {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri("http://127.0.0.1:9/no-browser", nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  return text;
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

// ---------------------------------------------------------------------------
// The desktop steps. Each waits a bounded time and adds its fields.

using Next = std::function<void()>;
using Step = std::function<void(Next)>;

GtkWidget* main_window() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* candidate = GTK_WIDGET(w->data);
    if (GTK_IS_APPLICATION_WINDOW(candidate) || gtk_window_get_application(GTK_WINDOW(candidate)) != nullptr) found = candidate;
  }
  g_list_free(windows);
  return found;
}

WebKitWebView* web_view(GtkWidget* window) {
  GtkWidget* child = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Runs `then` with true once `done` holds, checked every 50 ms, or with
// false after `limit_ms`.
void wait_for(std::function<bool()> done, int limit_ms, std::function<void(bool)> then) {
  struct Wait {
    std::function<bool()> done;
    int left;
    std::function<void(bool)> then;
  };
  g_timeout_add(
      50,
      +[](gpointer p) -> gboolean {
        auto* w = static_cast<Wait*>(p);
        bool held = w->done();
        if (!held && (w->left -= 50) > 0) return G_SOURCE_CONTINUE;
        std::unique_ptr<Wait> gone(w);
        gone->then(held);
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(done), limit_ms, std::move(then)});
}

// An async function body in the page; its answer as text, or "error: ...".
void in_page(const std::string& body, std::function<void(std::string)> then) {
  tavlo::probe::evaluate_in(web_view(main_window()), body, [then = std::move(then)](bool ok, std::string text) {
    then(ok ? std::move(text) : "error: " + text);
  });
}

// A key pressed and let go, as the window's keyboard would send it: to the
// window, which tries its accelerators and then hands it to the web view.
void press_key(guint keyval, GdkModifierType modifiers) {
  GtkWidget* window = main_window();
  GdkWindow* target = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(target);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = count > 0 ? guint16(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

std::string fields;

// A JSON answer as it is, any other text as a JSON string.
std::string json_or_text(const std::string& answer) {
  if (answer.starts_with("{")) return answer;
  std::string out;
  tavlo::json::append_string(out, answer);
  return out;
}

void add_field(const std::string& name, const std::string& json) {
  fields += fields.empty() ? "" : ",";
  fields += "\"" + name + "\":" + json;
}

// The Menu key and Shift+F10 on a focused reading-list row: the page's own
// menu with the row's action, focused; Escape closes it and gives the focus
// back to the row; the web view's menu never comes (no contextmenu event).
Step row_menu(guint keyval, GdkModifierType modifiers, std::string name) {
  return [keyval, modifiers, name](Next next) {
    in_page(R"js(
const $ = (id) => document.getElementById(id);
let row = document.querySelector('#lists [data-list="Keyboard list"]');
if (!row) {
  await window.tavlo.invoke("create_list", { name: "Keyboard list" });
  $("refresh").click();
  for (let waited = 0; !row || $("refresh").disabled; waited += 50) {
    if (waited > 30000) throw new Error("no list row");
    await new Promise((r) => setTimeout(r, 50));
    row = document.querySelector('#lists [data-list="Keyboard list"]');
  }
}
window.__contextmenus = 0;
if (!window.__counting) document.addEventListener("contextmenu", () => { window.__contextmenus += 1; }, true);
window.__counting = true;
row.focus();
return String(document.activeElement === row);
)js",
            [keyval, modifiers, name, next](std::string focused) {
              gtk_widget_grab_focus(GTK_WIDGET(web_view(main_window())));
              press_key(keyval, modifiers);
              auto shown = std::make_shared<std::string>();
              auto ask = [shown] {
                in_page(R"js(
const menu = document.getElementById("row-menu");
if (menu.hidden) return "";
return JSON.stringify({ items: [...menu.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent),
  focused: document.activeElement?.getAttribute("role") ?? null });
)js",
                        [shown](std::string answer) { *shown = answer; });
              };
              wait_for(
                  [shown, ask] {
                    if (shown->empty()) ask();
                    return !shown->empty();
                  },
                  5000, [name, focused, shown, next](bool) {
                    press_key(GDK_KEY_Escape, GdkModifierType(0));
                    wait_for([] { return true; }, 300, [name, focused, shown, next](bool) {
                      in_page(R"js(
return JSON.stringify({ hidden: document.getElementById("row-menu").hidden,
  back: document.activeElement?.dataset?.list ?? null, contextmenus: window.__contextmenus });
)js",
                              [name, focused, shown, next](std::string after) {
                                std::string row = focused == "true" || focused == "false" ? focused : "null";
                                add_field(name, "{\"rowFocused\":" + row + ",\"menu\":" +
                                                    (shown->empty() ? "null" : *shown) + ",\"after\":" +
                                                    (after.starts_with("{") ? after : "null") + "}");
                                next();
                              });
                    });
                  });
            });
  };
}

// The folder picker opens in the shared folder already chosen; it is
// cancelled.
Step picker_start() {
  return [](Next next) {
    in_page(R"js(
document.getElementById("open-settings").click();
document.getElementById("choose-folder").click();
return "asked";
)js",
            [next](std::string) {
              auto seen = std::make_shared<std::string>();
              wait_for(
                  [seen] {
                    GList* windows = gtk_window_list_toplevels();
                    for (GList* w = windows; w != nullptr; w = w->next) {
                      if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
                      char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->data));
                      *seen = "";
                      tavlo::json::append_string(*seen, folder != nullptr ? folder : "");
                      g_free(folder);
                      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
                      break;
                    }
                    g_list_free(windows);
                    return !seen->empty();
                  },
                  30000, [seen, next](bool) {
                    add_field("picker", seen->empty() ? "null" : *seen);
                    in_page("document.querySelector('#settings-dialog button[value=\"cancel\"]').click(); return 'closed';",
                            [next](std::string) { next(); });
                  });
            });
  };
}

// The window as the screen shows it, whatever lies over it.
std::shared_ptr<GdkPixbuf> screen_picture() {
  GtkWidget* window = main_window();
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox, oy, gtk_widget_get_allocated_width(window),
                                               gtk_widget_get_allocated_height(window));
  return std::shared_ptr<GdkPixbuf>(shot, [](GdkPixbuf* p) {
    if (p != nullptr) g_object_unref(p);
  });
}

// One pixel of such a picture, or none outside it.
std::optional<guint32> pixel(const std::shared_ptr<GdkPixbuf>& picture, int x, int y) {
  GdkPixbuf* p = picture.get();
  if (p == nullptr || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(p) || y >= gdk_pixbuf_get_height(p)) return std::nullopt;
  const guchar* at = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return guint32(at[0]) << 16 | guint32(at[1]) << 8 | at[2];
}

// The pointer moved to (x, y) of the window by the X server itself, as the
// mouse would move it, and pressed there when `click`.
void move_pointer(int x, int y, bool click = false) {
  GdkWindow* window = gtk_widget_get_window(main_window());
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  XTestFakeMotionEvent(display, -1, ox + x, oy + y, 0);
  if (click) {
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
  }
  XFlush(display);
}

// The visible tooltip window, if one is shown.
GtkWidget* shown_tooltip() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    GtkWidget* candidate = GTK_WIDGET(w->data);
    if (g_str_equal(G_OBJECT_TYPE_NAME(candidate), "GtkTooltipWindow") && gtk_widget_get_mapped(candidate)) found = candidate;
  }
  g_list_free(windows);
  return found;
}

// A click on a feed's row: its tooltip (the feed's title) shows over the
// sidebar; the pointer leaves and the tooltip goes. The sidebar shows again
// where the tooltip was, not a blank box.
Step uncovered() {
  return [](Next next) {
    // At the first size: at the smallest one the box did not show.
    gtk_window_resize(GTK_WINDOW(main_window()), 1180, 800);
    wait_for([] { return false; }, 1500, [next](bool) {
    in_page(R"js(
// The launch refresh redraws the sidebar when it ends: hover the row it leaves.
// The refresh's closing load is read aside after the button is back: wait
// for it too (the launch's load and the refresh's).
const reloads = () => performance.getEntriesByName('tavlo:reloaded').length;
for (let waited = 0; (document.getElementById('refresh').disabled || reloads() < 2) && waited < 20000; waited += 50) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const row = document.querySelector('#sources [data-source="http://127.0.0.1:9/feed"]');
if (!row) return "[-1,-1]";
const box = row.getBoundingClientRect();
return JSON.stringify([Math.round(box.left + 60), Math.round(box.top + box.height / 2)]);
)js",
            [next](std::string where) {
              int x = -1, y = -1;
              std::sscanf(where.c_str(), "[%d,%d]", &x, &y);
              auto spot = std::make_shared<std::pair<int, int>>(-1, -1);
              auto before = std::make_shared<std::shared_ptr<GdkPixbuf>>(screen_picture());
              move_pointer(x, y, true);
              auto ticks = std::make_shared<int>(0);
              wait_for(
                  [spot, before, ticks, x, y] {
                    GtkWidget* tip = shown_tooltip();
                    if (tip == nullptr) {
                      *before = screen_picture();
                      // A busy machine may let the hover pass unseen: move again now and
                      // then, but seldom, since each move starts the tooltip's wait anew
                      // and a loaded web process may answer a move a second late.
                      if (++*ticks % 80 == 0) move_pointer(x + (*ticks / 80) % 2, y);
                      return false;
                    }
                    int tx = 0, ty = 0, wx = 0, wy = 0;
                    gdk_window_get_origin(gtk_widget_get_window(tip), &tx, &ty);
                    gdk_window_get_origin(gtk_widget_get_window(main_window()), &wx, &wy);
                    *spot = {tx - wx + 20, ty - wy + 20};
                    return true;
                  },
                  30000, [spot, before, next](bool shown) {
                    move_pointer(600, 450);
                    wait_for([] { return shown_tooltip() == nullptr; }, 5000, [spot, before, shown, next](bool gone) {
                      auto same = [spot, before] {
                        auto was = pixel(*before, spot->first, spot->second);
                        return was.has_value() && pixel(screen_picture(), spot->first, spot->second) == was;
                      };
                      wait_for(same, 3000, [spot, before, shown, gone, next](bool shown_again) {
                        add_field("uncovered", std::string("{\"tooltip\":") + (shown && gone ? "true" : "false") +
                                                   ",\"shownAgain\":" + (shown_again ? "true" : "false") + "}");
                        // Back to the smallest size, where the picture is taken.
                        gtk_window_resize(GTK_WINDOW(main_window()), 100, 100);
                        wait_for([] { return false; }, 1500, [next](bool) { next(); });
                      });
                    });
                  });
            });
    });
  };
}

// The Add button's tooltip ("Add") shows under the pointer; a click there,
// or Enter on the focused button, opens the add dialog, and no tooltip stays
// over it.
Step tooltip_over_dialog(bool keyboard, std::string name) {
  return [keyboard, name](Next next) {
    in_page(R"js(
document.getElementById("add-source").focus();
const box = document.getElementById("add-source").getBoundingClientRect();
return JSON.stringify([Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]);
)js",
            [keyboard, name, next](std::string where) {
              int x = -1, y = -1;
              std::sscanf(where.c_str(), "[%d,%d]", &x, &y);
              move_pointer(x, y);
              auto ticks = std::make_shared<int>(0);
              wait_for(
                  [ticks, x, y] {
                    if (shown_tooltip() != nullptr) return true;
                    if (++*ticks % 80 == 0) move_pointer(x + (*ticks / 80) % 2, y);
                    return false;
                  },
                  30000, [keyboard, name, x, y, next](bool shown) {
                    if (keyboard) {
                      gtk_widget_grab_focus(GTK_WIDGET(web_view(main_window())));
                      press_key(GDK_KEY_Return, GdkModifierType(0));
                    } else {
                      move_pointer(x, y, true);
                    }
                    auto open = std::make_shared<std::string>();
                    wait_for(
                        [open] {
                          if (open->empty()) {
                            in_page(R"js(return String(document.getElementById("add-dialog").open);)js",
                                    [open](std::string answer) { *open = answer == "true" ? "true" : ""; });
                          }
                          return !open->empty();
                        },
                        10000, [name, shown, next](bool opened) {
                          wait_for([] { return false; }, 1500, [name, shown, opened, next](bool) {
                            const bool stayed = shown_tooltip() != nullptr;
                            press_key(GDK_KEY_Escape, GdkModifierType(0));
                            add_field(name, std::string("{\"shown\":") + (shown ? "true" : "false") +
                                                              ",\"opened\":" + (opened ? "true" : "false") +
                                                              ",\"stayed\":" + (stayed ? "true" : "false") + "}");
                            move_pointer(600, 450);
                            wait_for([] { return false; }, 500, [next](bool) { next(); });
                          });
                        });
                  });
            });
  };
}

// What the reader's steps below begin with: `$` and a wait of at most 30 s.
const char* kWaitHelpers = R"js(
const $ = (id) => document.getElementById(id);
const until = async (done, what) => {
  for (let waited = 0; !done(); waited += 50) {
    if (waited > 30000) throw new Error("gave up waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
)js";

// The reader in the real web view. An accesskey in a body does not answer
// Alt+Q: the key, pressed on the window, clicks nothing in the body and
// puts the focus nowhere in it. Then an article with a note, and after it
// one whose body holds a form with fields named after the DOM's methods:
// the head shows the new title and the note box the new article's (empty)
// note.
Step hostile_bodies() {
  return [](Next next) {
    in_page(std::string(kWaitHelpers) + R"js(
document.querySelector('.nav[data-scope="saved"]').click();
await until(() => document.querySelector('#list [data-guid="keyed"]'), "the saved articles");
document.querySelector('#list [data-guid="keyed"]').click();
await until(() => $("article-title").textContent === "Keyed", "the keyed article");
const body = $("article-body").shadowRoot;
await until(() => body.querySelector("a"), "the keyed article's link");
window.__bodyClicks = 0;
body.addEventListener("click", () => { window.__bodyClicks += 1; }, true);
$("refresh").focus();
return "opened";
)js",
            [next](std::string opened) {
              if (opened != "opened") {
                add_field("hostileBodies", json_or_text(opened));
                return next();
              }
              gtk_widget_grab_focus(GTK_WIDGET(web_view(main_window())));
              press_key(GDK_KEY_q, GDK_MOD1_MASK);
              wait_for([] { return false; }, 1000, [next](bool) {
                in_page(std::string(kWaitHelpers) + R"js(
const title = () => $("article-title").textContent;
const body = $("article-body").shadowRoot;
const out = { accessKey: { clicks: window.__bodyClicks, focusInBody: body.activeElement !== null } };
document.querySelector('#list [data-guid="noted"]').click();
await until(() => title() === "Noted", "the noted article");
document.querySelector('#list [data-guid="popover"]').click();
await until(() => title() === "Popover form", "the popover article");
await new Promise((r) => setTimeout(r, 300));
$("note").click();
await until(() => $("note-dialog").open, "the note box");
out.shadowingForm = { title: title(), note: $("note-text").value };
$("note-cancel").click();
return JSON.stringify(out);
)js",
                        [next](std::string seen) {
                          add_field("hostileBodies", json_or_text(seen));
                          next();
                        });
              });
            });
  };
}

// The program's message box, when one is shown: its text, and it is closed.
std::optional<std::string> take_message_box() {
  std::optional<std::string> text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && !text; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* said = nullptr;
    g_object_get(w->data, "text", &said, nullptr);
    text = said != nullptr ? said : "";
    g_free(said);
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return text;
}

// With no browser on the system the URL opener fails: Open original shows
// the opener's own text in the page's message box. The text it must show is
// what the system answers the probe for the same address (a closed loopback
// port, so that nothing leaves the machine should a browser be there).
// The snapshot read in the page's worker, in the real web view: the page's
// own reloads were read there (their mark), and two readings in a row give
// the command's content with every article of the first kept in the second.
Step loader_aside() {
  return [](Next next) {
    in_page(R"js(
const marks = () => performance.getEntriesByName("tavlo:parsed-aside").length;
const byPage = marks();
const loader = await import(new URL("snapshot-loader.js", location.href).href);
const first = await loader.loadSnapshot(null);
const second = await loader.loadSnapshot(first);
const answer = JSON.parse(await window.tavlo.invokeText("snapshot")).value;
return JSON.stringify({
  byPage: byPage > 0,
  aside: marks() - byPage,
  same: JSON.stringify(second) === JSON.stringify(answer),
  kept: second.items.length > 0 && second.items.every((item, i) => item === first.items[i]) &&
    second.saved.every((item, i) => item === first.saved[i]),
});
)js",
            [next](std::string answer) {
              add_field("loaderAside", json_or_text(answer));
              next();
            });
  };
}

Step opener_failure() {
  return [](Next next) {
    while (take_message_box()) {
    }
    const char* address = "http://127.0.0.1:9/noted";
    GError* error = nullptr;
    auto expected = std::make_shared<std::string>();
    if (!g_app_info_launch_default_for_uri(address, nullptr, &error)) {
      *expected = error != nullptr ? error->message : "";
      if (error != nullptr) g_error_free(error);
    }
    in_page(std::string(kWaitHelpers) + R"js(
document.querySelector('.nav[data-scope="saved"]').click();
await until(() => document.querySelector('#list [data-guid="noted"]'), "the saved articles");
document.querySelector('#list [data-guid="noted"]').click();
await until(() => $("article-title").textContent === "Noted", "the noted article");
$("open-original").click();
return "clicked";
)js",
            [expected, next](std::string clicked) {
              if (clicked != "clicked") {
                add_field("openerFailure", json_or_text(clicked));
                return next();
              }
              auto shown = std::make_shared<std::optional<std::string>>();
              wait_for(
                  [shown] {
                    *shown = take_message_box();
                    return shown->has_value();
                  },
                  10000, [expected, shown, next](bool) {
                    std::string said = "null", wanted;
                    if (*shown) {
                      said.clear();
                      tavlo::json::append_string(said, **shown);
                    }
                    tavlo::json::append_string(wanted, *expected);
                    const bool same = shown->has_value() && !expected->empty() && **shown == *expected;
                    add_field("openerFailure", std::string("{\"shown\":") + (same ? "true" : "false") +
                                                   ",\"expected\":" + wanted + ",\"said\":" + said + "}");
                    next();
                  });
            });
  };
}

// The page's keys, pressed on the window: F5 and then Ctrl+R each press
// Refresh once (counted by the page's own button, which takes no press
// while it is disabled); Ctrl+F puts the focus in the search field; Tab on
// the page's last control goes to its first, and Shift+Tab back, where the
// web view would hand the focus to the window, which gave it back with
// nothing in the page focused.
Step page_keys() {
  return [](Next next) {
    struct Keys {
      std::vector<std::pair<guint, GdkModifierType>> presses{
          {GDK_KEY_F5, GdkModifierType(0)}, {GDK_KEY_r, GDK_CONTROL_MASK}};
      std::string refreshes = "[";
      std::string answer;
    };
    auto keys = std::make_shared<Keys>();
    auto ask = [keys](const std::string& body) {
      keys->answer.clear();
      in_page(body, [keys](std::string text) { keys->answer = text.empty() ? "\"\"" : text; });
    };
    const std::string ready = std::string(kWaitHelpers) + R"js(
await until(() => !$("refresh").disabled, "Refresh");
if (window.__refreshes === undefined) {
  window.__refreshes = 0;
  $("refresh").addEventListener("click", () => { window.__refreshes += 1; });
}
$("mark-all").focus();
return String(window.__refreshes);
)js";
    // One press, then the count once Refresh is back; then the next press.
    // The waits hold the step; it holds only itself weakly.
    auto step = std::make_shared<std::function<void(size_t)>>();
    *step = [keys, ask, ready, self = std::weak_ptr(step), next](size_t at) {
      ask(ready);
      wait_for([keys] { return !keys->answer.empty(); }, 40000, [keys, ask, ready, step = self.lock(), next, at](bool) {
        if (at > 0) keys->refreshes += (at > 1 ? "," : "") + json_or_text(keys->answer);
        if (at < keys->presses.size()) {
          gtk_widget_grab_focus(GTK_WIDGET(web_view(main_window())));
          press_key(keys->presses[at].first, keys->presses[at].second);
          // Refresh is disabled at once when pressed: the count is read after it is back.
          wait_for([] { return false; }, 300, [step, at](bool) { (*step)(at + 1); });
          return;
        }
        press_key(GDK_KEY_f, GDK_CONTROL_MASK);
        ask(R"js(
const controls = await import(new URL("controls.js", location.href).href);
const first = controls.edgeTabbable(document.body, false);
const last = controls.edgeTabbable(document.body, true);
window.__ends = [first, last, controls.deepActiveElement];
const search = document.activeElement?.id ?? null;
last.focus();
return JSON.stringify({ search, first: first.id || first.className, lastFocused: controls.deepActiveElement() === last });
)js");
        wait_for([keys] { return !keys->answer.empty(); }, 5000, [keys, ask, next](bool) {
          const std::string ends = keys->answer;
          press_key(GDK_KEY_Tab, GdkModifierType(0));
          wait_for([] { return false; }, 300, [keys, ask, ends, next](bool) {
            ask(R"js(return String(window.__ends[2]() === window.__ends[0]);)js");
            wait_for([keys] { return !keys->answer.empty(); }, 5000, [keys, ask, ends, next](bool) {
              const std::string wrapped = keys->answer;
              press_key(GDK_KEY_Tab, GDK_SHIFT_MASK);
              wait_for([] { return false; }, 300, [keys, ask, ends, wrapped, next](bool) {
                ask(R"js(return String(window.__ends[2]() === window.__ends[1]);)js");
                wait_for([keys] { return !keys->answer.empty(); }, 5000, [keys, ends, wrapped, next](bool) {
                  add_field("pageKeys", "{\"refreshes\":" + keys->refreshes + "],\"ends\":" + json_or_text(ends) +
                                            ",\"tabToFirst\":" + wrapped + ",\"shiftTabToLast\":" + keys->answer + "}");
                  next();
                });
              });
            });
          });
        });
      });
    };
    (*step)(0);
  };
}

// A 1 MB note of one unbroken word, saved unchanged from the note box in
// the real web view: the note goes back as it was stored, and neither the
// note block nor the body is drawn again, so the block keeps the break
// opportunities of the open (an unbroken megabyte laid out anew held the
// window for most of a minute). Every wait has its end.
Step unchanged_long_note() {
  return [](Next next) {
    in_page(std::string(kWaitHelpers) + R"js(
const note = "abcdefghij".repeat(104858).slice(0, 1048576);
await window.tavlo.invoke("set_note", { guid: "plain", note });
const reloads = () => performance.getEntriesByName("tavlo:reloaded").length;
let seen = reloads();
$("refresh").click();
await until(() => reloads() > seen && !$("refresh").disabled, "the library again");
document.querySelector('.nav[data-scope="saved"]').click();
await until(() => document.querySelector('#list [data-guid="plain"]'), "the saved articles");
document.querySelector('#list [data-guid="plain"]').click();
const root = $("article-body").shadowRoot;
const block = () => root.querySelector(".article-note");
await until(() => $("article-title").textContent === "Plain" && block(), "the noted article");
const opened = { block: block(), body: root.querySelector(".article-text p"), breaks: block().querySelectorAll("wbr").length };
$("note").click();
await until(() => $("note-dialog").open, "the note box");
seen = reloads();
$("note-save").click();
await until(() => reloads() > seen, "the reload after the save");
// The article read again once the reload is in, then a frame.
await new Promise((r) => setTimeout(r, 1000));
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const stored = await window.tavlo.invoke("article", { guid: "plain" });
return JSON.stringify({
  stored: stored.note === note,
  sameBlock: block() === opened.block,
  sameBody: root.contains(opened.body),
  breaks: opened.breaks > 13000 && block().querySelectorAll("wbr").length === opened.breaks,
});
)js",
            [next](std::string seen) {
              add_field("unchangedNote", json_or_text(seen));
              next();
            });
  };
}

struct SecondStart {
  int activations = 0;
  int status = -1;
  bool ended = false;
  GPid pid = 0;
} second;

Step second_start(std::string tavlo) {
  return [tavlo](Next next) {
    g_signal_connect(g_application_get_default(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer) { second.activations += 1; }), nullptr);
    char* args[] = {const_cast<char*>(tavlo.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &second.pid, &error)) {
      std::string text;
      tavlo::json::append_string(text, error != nullptr ? error->message : "no reason");
      if (error != nullptr) g_error_free(error);
      add_field("secondStart", "{\"spawn\":" + text + "}");
      return next();
    }
    g_child_watch_add(
        second.pid,
        +[](GPid pid, gint status, gpointer) {
          second.ended = true;
          second.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          g_spawn_close_pid(pid);
        },
        nullptr);
    wait_for([] { return second.ended && second.activations > 0; }, 60000, [next](bool) {
      if (!second.ended) kill(second.pid, SIGKILL);
      add_field("secondStart", "{\"ended\":" + std::string(second.ended ? "true" : "false") +
                                   ",\"status\":" + std::to_string(second.status) +
                                   ",\"activations\":" + std::to_string(second.activations) + "}");
      next();
    });
  };
}

std::string accels_of(const char* action) {
  gchar** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(g_application_get_default()), action);
  std::string out = "[";
  for (gchar** a = accels; a != nullptr && *a != nullptr; ++a) {
    if (out.size() > 1) out += ",";
    tavlo::json::append_string(out, *a);
  }
  g_strfreev(accels);
  return out + "]";
}

void run_steps(std::shared_ptr<std::vector<Step>> steps, size_t at, std::function<void(std::string)> done) {
  if (at == steps->size()) return done(fields);
  (*steps)[at]([steps, at, done] { run_steps(steps, at + 1, done); });
}

// The page's engine asked to collect its garbage once the window has been
// quiet for a while: the window's module in the web process was loaded and
// answered that it asked. Any answer since the start counts; one is waited
// for 30 s at most.
int collects_asked = 0;
int collects_refused = 0;

Step collected() {
  return [](Next next) {
    wait_for([] { return collects_asked + collects_refused > 0; }, 30000, [next](bool) {
      add_field("collected", "{\"asked\":" + std::string(collects_asked > 0 ? "true" : "false") +
                                 ",\"refused\":" + std::to_string(collects_refused) + "}");
      next();
    });
  };
}

// What the desktop sees of a top-level X window, as JSON: its class
// (WM_CLASS: the name and the class that a desktop entry's StartupWMClass
// is matched against) and the sizes of the pictures in its icon
// (_NET_WM_ICON), smallest first.
std::string x_identity(Display* x, ::Window window) {
  std::string out = "\"wmClass\":[";
  XClassHint hint{};
  if (XGetClassHint(x, window, &hint) != 0) {
    tavlo::json::append_string(out, hint.res_name != nullptr ? hint.res_name : "");
    out += ",";
    tavlo::json::append_string(out, hint.res_class != nullptr ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  out += "],\"icons\":[";
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<unsigned long, unsigned long>> sizes;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_ICON", False), 0, 1L << 24, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Format 32 comes as longs: width, height, then that many pixels, again.
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count && v[at] > 0 && v[at + 1] > 0; at += 2 + v[at] * v[at + 1]) {
      sizes.emplace_back(v[at], v[at + 1]);
    }
  }
  if (data != nullptr) XFree(data);
  std::sort(sizes.begin(), sizes.end());
  for (size_t i = 0; i < sizes.size(); ++i) {
    out += (i == 0 ? "\"" : ",\"") + std::to_string(sizes[i].first) + "x" + std::to_string(sizes[i].second) + "\"";
  }
  return out + "]";
}

// The window's identity on the desktop: the theme's icon it asks for by
// name, and what X holds of it (above).
Step identity() {
  return [](Next next) {
    GtkWidget* window = main_window();
    const char* name = gtk_window_get_icon_name(GTK_WINDOW(window));
    std::string out = "{\"iconName\":";
    if (name != nullptr) tavlo::json::append_string(out, name);
    else out += "null";
    GdkWindow* own = gtk_widget_get_window(window);
    add_field("identity", out + "," + x_identity(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own)) + "}");
    next();
  };
}

// The identity of another program's window (the real program's), found on
// the display by its title within 30 s: "identity {json}", or a line of
// what failed. The answer's status: 0 when found.
int identity_of_window(const std::string& title) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::cout << "identity failed no display" << std::endl;
    return 1;
  }
  const Atom net_name = XInternAtom(x, "_NET_WM_NAME", False), utf8 = XInternAtom(x, "UTF8_STRING", False);
  auto titled = [&](::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool same = XGetWindowProperty(x, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                    Success &&
                data != nullptr && std::string(reinterpret_cast<char*>(data), count) == title;
    if (data != nullptr) XFree(data);
    XWindowAttributes attributes{};
    return same && XGetWindowAttributes(x, w, &attributes) != 0 && attributes.map_state == IsViewable;
  };
  for (int tries = 0; tries < 300; ++tries) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::optional<::Window> found;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n) != 0) {
      for (unsigned int i = 0; i < n && !found; ++i) {
        if (titled(children[i])) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found) {
      std::cout << "identity {" << x_identity(x, *found) << "}" << std::endl;
      XCloseDisplay(x);
      return 0;
    }
    g_usleep(100 * 1000);
  }
  std::cout << "identity failed no window titled " << title << " within 30 s" << std::endl;
  XCloseDisplay(x);
  return 1;
}

void desktop_steps(const std::string& tavlo, std::function<void(std::string)> done) {
  auto steps = std::make_shared<std::vector<Step>>();
  steps->push_back(uncovered());
  steps->push_back(row_menu(GDK_KEY_Menu, GdkModifierType(0), "menuKey"));
  steps->push_back(row_menu(GDK_KEY_F10, GDK_SHIFT_MASK, "shiftF10"));
  steps->push_back(picker_start());
  steps->push_back(hostile_bodies());
  steps->push_back(opener_failure());
  steps->push_back(loader_aside());
  steps->push_back(page_keys());
  steps->push_back(tooltip_over_dialog(false, "tooltipOverDialog"));
  steps->push_back(tooltip_over_dialog(true, "tooltipOverDialogByKey"));
  steps->push_back(unchanged_long_note());
  steps->push_back(second_start(tavlo));
  steps->push_back(collected());
  steps->push_back(identity());
  steps->push_back([](Next next) {
    add_field("accels", "{\"quit\":" + accels_of("app.quit") + ",\"close\":" + accels_of("app.close") + "}");
    add_field("reachedOut", std::to_string(offered_connections));
    next();
  });
  run_steps(steps, 0, std::move(done));
}

// Ctrl+W closes the window, as a reader would; a window still open after
// 20 s fails the probe.
bool closed_by_keys = false;

void close_with_keys(GtkWidget* window) {
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     closed_by_keys = true;
                     std::cout << "probe closed by Ctrl+W" << std::endl;
                   }),
                   nullptr);
  press_key(GDK_KEY_w, GDK_CONTROL_MASK);
  wait_for([] { return closed_by_keys; }, 20000, [window](bool closed) {
    if (closed) return;
    std::cout << "probe failed Ctrl+W left the window open" << std::endl;
    gtk_widget_destroy(window);
  });
}
// ---------------------------------------------------------------------------
// The close right after changes.

// The library of the program's data folder.
std::optional<std::string> library_path() {
  auto folder = tavlo::app::app_data_folder();
  if (!folder) return std::nullopt;
  return tavlo::app::database_path(*folder).string();
}

// `articles` unread articles of a feed no longer subscribed (so the launch's
// refresh fetches nothing), newest first a minute apart, in one transaction.
std::string make_library(int articles) {
  auto path = library_path();
  if (!path) return "no data folder";
  auto db = tavlo::store::open_database(*path);
  if (!db) return db.error();
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  sqlite3_exec(db->get(), "BEGIN", nullptr, nullptr, nullptr);
  for (int n = 0; n < articles; ++n) {
    tavlo::store::Item item;
    item.guid = "closing-" + std::to_string(n);
    item.title = "Closing story " + std::to_string(n);
    item.summary = "A story to mark read.";
    item.content = "<p>Read before the window closed.</p>";
    item.sourceAddress = "http://127.0.0.1:9/closing.xml";
    item.sourceTitle = "Closing News";
    item.published = now - int64_t(n) * 60000;
    item.updatedAt = now;
    if (auto stored = tavlo::store::upsert_item(*db, item); !stored.ok()) return stored.error();
  }
  if (sqlite3_exec(db->get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errmsg(db->get());
  return {};
}

// After kWaitHelpers: Mark all read over every article, then one opened and
// saved (Read later); it answers at once, the save's command maybe not yet
// sent.
const char* kCloseScript = R"js(
await until(() => $("refresh").textContent === "Refresh" && !$("refresh").disabled, "the launch");
document.querySelector('.nav[data-scope="all"]').click();
$("unread-only").checked = false;
$("unread-only").dispatchEvent(new Event("change"));
const first = () => document.querySelector("#list [data-guid]");
await until(() => first(), "the articles");
const guid = first().dataset.guid;
first().click();
await until(() => $("article-title").textContent !== "" && !$("save").disabled, "the open article");
const unreadBefore = Number($("count-all").textContent || 0);
$("mark-all").click();
$("save").click();
await until(() => document.querySelector('#save-choices .save-choice[data-where=""]:not([data-new])'), "the save sheet");
document.querySelector('#save-choices .save-choice[data-where=""]:not([data-new])').click();
return JSON.stringify({ unreadBefore, saved: guid, unreadShown: $("count-all").textContent, saveShows: $("save").textContent });
)js";

bool ended_by_keys = false;

int close_at_once_main(int articles) {
  if (auto made = make_library(articles); !made.empty()) {
    std::cout << "probe failed the library could not be made: " << made << std::endl;
    return 1;
  }
  tavlo::probe::Probe probe;
  probe.script = std::string(kWaitHelpers) + kCloseScript;
  bool passed = false;
  probe.report = [&passed](bool ok, const std::string& text) {
    passed = ok;
    std::cout << (ok ? "probe ok " : "probe failed ") << text << std::endl;
  };
  // Ctrl+Q at once; the program must end by itself, and soon.
  probe.close = [](GtkWidget*) {
    ended_by_keys = true;
    press_key(GDK_KEY_q, GDK_CONTROL_MASK);
    wait_for([] { return false; }, 20000, [](bool) {
      ended_by_keys = false;
      std::cout << "probe failed Ctrl+Q left the program running" << std::endl;
      g_application_quit(g_application_get_default());
    });
  };
  auto status = tavlo::shell::run(&probe);
  if (!status.ok()) {
    std::cout << "probe failed Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (ended_by_keys) std::cout << "probe ended by Ctrl+Q" << std::endl;
  std::fflush(nullptr);
  std::_Exit(passed && ended_by_keys ? 0 : 1);
}

// The library as the next start finds it: the articles, how many are
// unread, and the saved ones.
int stored_main() {
  auto path = library_path();
  auto db = path ? tavlo::store::open_database(*path) : tavlo::base::Result<tavlo::store::Connection>(
                                                             tavlo::base::Error{"no data folder"});
  if (!db) {
    std::cout << "stored failed " << db.error() << std::endl;
    return 1;
  }
  auto items = tavlo::store::listed_items(*db);
  auto saved = tavlo::store::load_saved_items(*db);
  if (!items || !saved) {
    std::cout << "stored failed " << (items ? saved.error() : items.error()) << std::endl;
    return 1;
  }
  size_t unread = 0;
  for (const auto& item : *items) unread += item.isRead ? 0 : 1;
  std::string out = "{\"articles\":" + std::to_string(items->size()) + ",\"unread\":" + std::to_string(unread) +
                    ",\"saved\":[";
  for (size_t i = 0; i < saved->size(); ++i) {
    if (i > 0) out += ",";
    tavlo::json::append_string(out, (*saved)[i].guid);
  }
  std::cout << "stored " << out << "]}" << std::endl;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--identity") return identity_of_window(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--close-at-once") {
    int articles = 0;
    const std::string_view count(argv[2]);
    if (std::from_chars(count.data(), count.data() + count.size(), articles).ec == std::errc() && articles > 0)
      return close_at_once_main(articles);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--stored") return stored_main();
  if (argc != 4) {
    std::cerr << "usage: tavlo_window_probe SCREENSHOT.png SHARED_FOLDER TAVLO\n"
                 "       tavlo_window_probe --identity TITLE\n"
                 "       tavlo_window_probe --close-at-once ARTICLES\n"
                 "       tavlo_window_probe --stored\n";
    return 2;
  }
  bool passed = false;
  tavlo::probe::Probe probe;
  std::string folder = shared_folder();
  if (folder.empty()) {
    std::cout << "probe failed no HOME for the shared folder" << std::endl;
    return 1;
  }
  const guint16 listener = listen_on_loopback();
  if (listener == 0) {
    std::cout << "probe failed no loopback port to listen on" << std::endl;
    return 1;
  }
  probe.script = "const SHARED = ";
  tavlo::json::append_string(probe.script, folder);
  probe.script += ", LISTENER = " + std::to_string(listener) + ", NO_BROWSER = ";
  tavlo::json::append_string(probe.script, no_browser());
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
  const std::string tavlo = argv[3];
  probe.more = [tavlo](std::function<void(std::string)> done) { desktop_steps(tavlo, std::move(done)); };
  probe.close = &close_with_keys;
  probe.on_collected = [](bool asked) { ++(asked ? collects_asked : collects_refused); };
  probe.claim_identity = true;
  g_timeout_add(50, &answer_prompts, nullptr);
  auto status = tavlo::shell::run(&probe);
  if (!status.ok()) {
    std::cout << "probe failed Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(passed && closed_by_keys ? 0 : 1);
}
