#pragma once
// What the window tells whoever watches it from inside the process: the
// window test and the window benchmark. The program itself passes no hook;
// then the window makes none of these calls.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavlo::shell::gtk {

class WindowHook {
 public:
  virtual ~WindowHook() = default;

  // Whether the program's identity is claimed on the session bus, so that a
  // second start finds this window. Without it the window stays apart from
  // any other instance (other watched windows, a reader's own).
  virtual bool unique() const { return false; }
  // A script put into the page at document start, before the shell's own;
  // none when empty.
  virtual std::string document_start_script() const { return {}; }
  // The name of a script message handler (with reply) to give the page,
  // none when empty: each message's text goes to `message`, whose answer is
  // the reply's text.
  virtual std::string message_handler() const { return {}; }
  virtual std::string message(const std::string& text) {
    (void)text;
    return "null";
  }

  // The window and its web view are made and the page has begun to load.
  virtual void built(GtkWidget* window, WebKitWebView* view) { (void)window, (void)view; }
  // The page's first load has finished.
  virtual void page_loaded() {}
  // The web view offers a context menu: first as it came, then with what
  // the window kept of it. Answering true from `menu_kept` takes the menu
  // from the window: it is not shown.
  virtual void menu_offered(WebKitContextMenu* menu) { (void)menu; }
  virtual bool menu_kept(WebKitContextMenu* menu) {
    (void)menu;
    return false;
  }
  // A bridge answer handed to the page, on the main loop: its size, and the
  // real-time clock in microseconds when the call came in, when its answer
  // was ready and when it had been handed over.
  virtual void replied(size_t bytes, int64_t called, int64_t ready, int64_t handed) {
    (void)bytes, (void)called, (void)ready, (void)handed;
  }
  // The page's engine was asked to collect its garbage, the page having
  // been quiet: true when the window's module in the web process answered
  // that it asked, false when it answered otherwise or not at all.
  virtual void collected(bool asked) { (void)asked; }
};

}  // namespace tavlo::shell::gtk
