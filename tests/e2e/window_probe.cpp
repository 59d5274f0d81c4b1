// The window test's program: the real start-up and window, with a probe
// that, once the page has loaded, calls through the page's entry points,
// takes a picture of the page, asks the window to shrink below its smallest
// size and closes the window. It prints one line,
// "probe ok {json}" or "probe failed {text}", and ends 0 or 1.
//
//   tavlo_window_probe SCREENSHOT.png

#include <cstdio>
#include <cstdlib>
#include <iostream>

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
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tavlo_window_probe SCREENSHOT.png\n";
    return 2;
  }
  bool passed = false;
  tavlo::shell::gtk::Probe probe;
  probe.script = kScript;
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
