#include "probe.h"

#include <memory>
#include <string_view>
#include <utility>

#include "json/writer.h"
#include "shell/gtk/shell.h"

namespace tavlo::probe {

namespace {

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// A passing answer (a JSON object) with one more field.
std::string with_field(const std::string& object, std::string_view name, std::string_view json) {
  return object.substr(0, object.size() - 1) + ",\"" + std::string(name) + "\":" + std::string(json) + "}";
}

// Calls `step` on the main loop every 50 ms until it answers true.
template <typename F>
void every_50ms(F step) {
  g_timeout_add(
      50,
      +[](gpointer p) -> gboolean {
        auto* f = static_cast<F*>(p);
        if (!(*f)()) return G_SOURCE_CONTINUE;
        delete f;
        return G_SOURCE_REMOVE;
      },
      new F(std::move(step)));
}

// The stock actions of a menu's items, as a JSON list.
std::string menu_actions(WebKitContextMenu* menu) {
  std::string out = "[";
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (out.size() > 1) out += ',';
    out += std::to_string(int(webkit_context_menu_item_get_stock_action(item)));
  }
  return out + "]";
}

}  // namespace

void Probe::built(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  if (on_built) on_built(window, view);
}

// Give the page's script a moment to draw before the picture is taken.
void Probe::page_loaded() {
  g_timeout_add(
      1500,
      +[](gpointer p) -> gboolean {
        static_cast<Probe*>(p)->run();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Probe::menu_offered(WebKitContextMenu* menu) { offered_ = menu_actions(menu); }

// The probe's menu is looked at, not shown: nobody would be there to close it.
bool Probe::menu_kept(WebKitContextMenu* menu) {
  menu_seen_ = "{\"offered\":" + offered_ + ",\"kept\":" + menu_actions(menu) + "}";
  return true;
}

void Probe::run() {
  evaluate(script, [this](bool ok, std::string text) {
    if (!screenshot.empty()) return right_click(ok, std::move(text));
    report(ok, text);
    close_window();
  });
}

void evaluate_in(WebKitWebView* view, const std::string& body, std::function<void(bool, std::string)> done) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(bool, std::string)>> then(static_cast<std::function<void(bool, std::string)>*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value != nullptr) {
          char* s = jsc_value_to_string(value);
          text = s != nullptr ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          text = error != nullptr ? error->message : "the script failed";
          if (error != nullptr) g_error_free(error);
        }
        (*then)(value != nullptr, std::move(text));
      },
      new std::function<void(bool, std::string)>(std::move(done)));
}

void Probe::evaluate(const std::string& body, std::function<void(bool, std::string)> done) {
  evaluate_in(view_, body, std::move(done));
}

// After the script, a right click at the top left corner, where the script
// left a link, adds the menu that the web view offered there and what the
// window kept of it as "menu".
void Probe::right_click(bool ok, std::string text) {
  if (!ok || !text.ends_with("}")) return finish(ok, std::move(text));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  click->button.window = GDK_WINDOW(g_object_ref(target));
  click->button.send_event = TRUE;
  click->button.time = GDK_CURRENT_TIME;
  click->button.x = 20;
  click->button.y = 20;
  click->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target))));
  gtk_widget_event(GTK_WIDGET(view_), click);
  click->type = GDK_BUTTON_RELEASE;
  gtk_widget_event(GTK_WIDGET(view_), click);
  gdk_event_free(click);
  every_50ms([this, text = std::move(text), ticks = 0]() mutable {
    if (menu_seen_.empty() && ++ticks < 100) return false;
    download(with_field(text, "menu", menu_seen_.empty() ? "null" : menu_seen_));
    return true;
  });
}

// Then a download of the page's own style sheet adds how it ended as
// "download": "refused" when the window cancelled it.
void Probe::download(std::string text) {
  struct Wait {
    Probe* probe;
    std::string text;
    std::string outcome = "\"finished\"";
  };
  auto* wait = new Wait{this, std::move(text)};
  WebKitDownload* started = webkit_web_view_download_uri(view_, (std::string(shell::gtk::kOrigin) + "/app.css").c_str());
  g_signal_connect(started, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer p) {
                     static_cast<Wait*>(p)->outcome =
                         g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                             ? "\"refused\""
                             : json_text(error->message);
                   }),
                   wait);
  g_signal_connect(started, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer p) {
                     std::unique_ptr<Wait> done(static_cast<Wait*>(p));
                     g_object_unref(d);
                     done->probe->shrink(true, with_field(done->text, "download", done->outcome));
                   }),
                   wait);
}

// Then the probe asks the window to shrink far below its smallest size, adds
// the size it ends at to a passing answer as "shrunk" and, at that size, runs
// the second script, whose answer becomes "small".
void Probe::shrink(bool ok, std::string text) {
  if (!ok || !text.ends_with("}")) return finish(ok, std::move(text));
  gtk_window_resize(GTK_WINDOW(window_), 100, 100);
  struct Wait {
    Probe* probe;
    std::string text;
    int ticks = 0;
  };
  g_timeout_add(
      50,
      +[](gpointer p) -> gboolean {
        auto* wait = static_cast<Wait*>(p);
        Probe* probe = wait->probe;
        int width = 0, height = 0, made_width = 0, made_height = 0;
        gtk_window_get_size(GTK_WINDOW(probe->window_), &width, &height);
        gtk_window_get_default_size(GTK_WINDOW(probe->window_), &made_width, &made_height);
        // Until the window manager (or the X server) has answered, the size
        // is the one it was made with.
        if (width == made_width && height == made_height && ++wait->ticks < 200) return G_SOURCE_CONTINUE;
        std::unique_ptr<Wait> done(wait);
        std::string text = done->text.substr(0, done->text.size() - 1) + ",\"shrunk\":{\"width\":" +
                           std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
        if (probe->small_script.empty()) {
          probe->run_more(text + "}");
          return G_SOURCE_REMOVE;
        }
        probe->evaluate(probe->small_script, [probe, text](bool ok, std::string small) {
          if (!ok) return probe->finish(false, std::move(small));
          probe->run_more(text + ",\"small\":" + small + "}");
        });
        return G_SOURCE_REMOVE;
      },
      new Wait{this, std::move(text)});
}

// The window test's own steps, when it has some, add their fields.
void Probe::run_more(std::string text) {
  if (!more) return finish(true, std::move(text));
  more([this, text = std::move(text)](std::string fields) {
    finish(true, fields.empty() ? text : text.substr(0, text.size() - 1) + "," + fields + "}");
  });
}

void Probe::close_window() {
  if (close) return close(window_);
  gtk_widget_destroy(window_);
}

// Last, a picture of the page as it stands, then the answer, and the window closes.
void Probe::finish(bool ok, std::string text) {
  auto* state = new std::pair<Probe*, std::pair<bool, std::string>>(this, {ok, std::move(text)});
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer q) {
        std::unique_ptr<std::pair<Probe*, std::pair<bool, std::string>>> st(
            static_cast<std::pair<Probe*, std::pair<bool, std::string>>*>(q));
        Probe* probe = st->first;
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, probe->screenshot.c_str());
          cairo_surface_destroy(surface);
        } else if (err != nullptr) {
          g_error_free(err);
        }
        probe->report(st->second.first, st->second.second);
        probe->close_window();
      },
      state);
}

std::string use_chain(int levels) {
  std::string defs = "<g id=\"u0\"><rect width=\"4\" height=\"4\" fill=\"#c33\"/></g>";
  for (int level = 1; level <= levels; ++level) {
    const std::string below = "#u" + std::to_string(level - 1);
    defs += "<g id=\"u" + std::to_string(level) + "\"><use href=\"" + below + "\"/><use href=\"" + below +
            "\" x=\"1\"/></g>";
  }
  return "<svg width=\"300\" height=\"40\"><defs>" + defs + "</defs><use href=\"#u" + std::to_string(levels) +
         "\"/></svg>";
}

std::string cell_table(int rows, int cells) {
  std::string table = "<table>";
  for (int row = 0; row < rows; ++row) {
    table += "<tr>";
    for (int cell = 0; cell < cells; ++cell) table += "<td>1</td>";
    table += "</tr>";
  }
  return table + "</table>";
}

}  // namespace tavlo::probe
