// The window test's program: the real start-up and window, with a probe
// that, once the page has loaded, calls through the page's entry points,
// opens a hostile article and a plain one from a shared library file, tries
// to move the window off its page; the window then right-clicks a link and
// tries a download, takes a picture of the page, asks the window to shrink
// below its smallest size and closes the window. It prints
// one line, "probe ok {json}" or "probe failed {text}", and ends 0 or 1.
//
//   tavlo_window_probe SCREENSHOT.png
//
// The shared library file goes into $HOME/shared (HOME is the test's own).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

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
  if (argc != 2) {
    std::cerr << "usage: tavlo_window_probe SCREENSHOT.png\n";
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
  probe.screenshot = argv[1];
  probe.report = [&passed](bool ok, const std::string& text) {
    passed = ok;
    std::cout << (ok ? "probe ok " : "probe failed ") << text << std::endl;
  };
  auto status = tavlo::shell::run(&probe);
  if (!status.ok()) {
    std::cout << "probe failed Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(passed ? 0 : 1);
}
