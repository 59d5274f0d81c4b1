#pragma once
// The probe of the window test and the window benchmark: a hook on the real
// window (shell/gtk/window_hook.h) that, once the page has loaded, evaluates
// `script` (an async function body) in it; right-clicks the page at (20, 20)
// and tries a download (a passing answer, a JSON object, gains "menu": the
// stock actions offered and kept, and "download": how it ended); asks the
// window to shrink to 100 x 100 (the answer gains "shrunk": the size it ended
// at), then evaluates `small_script` when there is one (its answer, a JSON
// value, becomes "small"); runs `more`; saves a picture of the window's page
// to `screenshot`, hands the answer (or the failure) to `report` and closes
// the window. Without a `screenshot` the answer of `script` is handed on at
// once.
//
// Built for the tests and benchmarks only: the program links none of it.

#include <cstdint>
#include <functional>
#include <string>

#include "shell/gtk/window_hook.h"

namespace tavlo::probe {

// Bodies that ask a web view for more than a machine has, for the window's
// test and benchmark: an SVG <use> chain of `levels` levels, each a group of
// two uses of the level below (2^levels copies), and a table of `rows` x
// `cells` cells.
std::string use_chain(int levels);
std::string cell_table(int rows, int cells);

// Evaluates an async function body in `view` and hands on its answer as
// text (true), or the error's (false).
void evaluate_in(WebKitWebView* view, const std::string& body, std::function<void(bool, std::string)> done);

class Probe final : public shell::gtk::WindowHook {
 public:
  std::string script;
  std::string small_script;
  std::string screenshot;
  std::function<void(bool ok, const std::string& text)> report;
  // For the benchmark: a script put into the page before the shell's own,
  // and the answer (text) to each of its window.webkit.messageHandlers.probe
  // messages, given on the main loop.
  std::string page_start_script;
  std::function<std::string(const std::string& message)> answer;
  // Told on the main loop of each bridge answer handed to the page: its
  // size, and the real-time clock in microseconds when the call came in,
  // when its answer was ready and when it had been handed over.
  std::function<void(size_t bytes, int64_t called, int64_t ready, int64_t handed)> on_reply;
  // Told on the main loop each time the page's engine was asked to collect:
  // whether the window's module in the web process answered that it asked.
  std::function<void(bool asked)> on_collected;
  // The window test's own steps, run on the main loop after `small_script`
  // and before the picture: it calls `done` with more fields for a passing
  // answer (the members of a JSON object, without its braces), or with an
  // empty text.
  std::function<void(std::function<void(std::string fields)> done)> more;
  // When set, called in place of closing the window once the answer is
  // handed on; the probe then closes it as a reader would.
  std::function<void(GtkWidget* window)> close;
  // For the benchmark: told on the main loop once the window and its web
  // view are made, before the page has loaded.
  std::function<void(GtkWidget* window, WebKitWebView* view)> on_built;
  // The program's identity is claimed on the session bus, so that a second
  // start finds this window. Left off, the probe stays apart from any other
  // instance (the benchmark's windows, a reader's own).
  bool claim_identity = false;

  // The hook.
  bool unique() const override { return claim_identity; }
  std::string document_start_script() const override { return page_start_script; }
  std::string message_handler() const override { return answer ? "probe" : ""; }
  std::string message(const std::string& text) override { return answer(text); }
  void built(GtkWidget* window, WebKitWebView* view) override;
  void page_loaded() override;
  void menu_offered(WebKitContextMenu* menu) override;
  bool menu_kept(WebKitContextMenu* menu) override;
  void replied(size_t bytes, int64_t called, int64_t ready, int64_t handed) override {
    if (on_reply) on_reply(bytes, called, ready, handed);
  }
  void collected(bool asked) override {
    if (on_collected) on_collected(asked);
  }

 private:
  void run();
  void evaluate(const std::string& script, std::function<void(bool, std::string)> done);
  void right_click(bool ok, std::string text);
  void download(std::string text);
  void shrink(bool ok, std::string text);
  void run_more(std::string text);
  void finish(bool ok, std::string text);
  void close_window();

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string offered_;    // the stock actions of the last menu offered
  std::string menu_seen_;  // the last menu offered, and what the window kept of it
};

}  // namespace tavlo::probe
