#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "lib/data_folder.h"
#include "shell/bridge.h"
#include "shell/gtk/painting.h"
#include "shell/gtk/repaint.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/web_process_folder.h"
#include "shell/gtk/window_hook.h"

namespace tavlo::shell::gtk {

namespace {

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

bool starts_with(const char* s, std::string_view prefix) {
  return s != nullptr && std::string_view(s).substr(0, prefix.size()) == prefix;
}

// The page's own origin: the scheme and host, then a path.
bool is_own_page(const char* uri) { return starts_with(uri, std::string(kOrigin) + "/"); }

// Runs `f` on the main loop's thread (at once when already there).
template <typename F>
void on_main(F f) {
  auto* heap = new F(std::move(f));
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        std::unique_ptr<F> fn(static_cast<F*>(p));
        (*fn)();
        return G_SOURCE_REMOVE;
      },
      heap);
}

// A large answer leaves megabytes of freed memory in the allocator's arenas
// (the answer was built on a worker, copied into its envelope, then into a
// script value); they go back to the system once the main loop is idle,
// once for the many pieces of one answer. Called on the main loop only.
// The bridge's pieces stay below the large size: a piece goes through the
// message's own context, as every small answer does.
constexpr size_t kLargeAnswer = 1 << 20;

void give_back_memory() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer) -> gboolean {
        asked = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// Turns off the web view's features of these identifiers; one this version
// of WebKit does not have is left out.
void turn_off_features(WebKitSettings* settings, std::initializer_list<std::string_view> identifiers) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (std::string_view off : identifiers) {
      if (id != nullptr && off == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(all);
}

class Window final : public Platform {
 public:
  Window(const AppContext& context, app::Dispatcher& dispatcher, WindowHook* hook)
      : context_(context),
        bridge_(context, [&dispatcher](std::string_view n, std::string_view a, std::shared_ptr<app::Reply> r) {
          dispatcher.call(n, a, std::move(r));
        }, *this),
        hook_(hook),
        dispatcher_(dispatcher) {}

  ~Window() override {
    if (quiet_timer_ != 0) g_source_remove(quiet_timer_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  // Makes the window "main" and its web view from the configuration, shows
  // them and starts loading the page. Once, on the main loop.
  void build(GtkApplication* app);
  void read_snapshot_ahead() { bridge_.read_snapshot_ahead(); }
  GtkWidget* window() const { return window_; }
  // The window's close button (and Ctrl+W, which presses it) closes as close() does.
  void close_on_request();
  void close();
  bool closing() const { return closing_; }

  // Platform
  void pick_folder(const FolderOptions& options, std::shared_ptr<app::Reply> reply) override;
  void show_message(const std::string& text, std::shared_ptr<app::Reply> reply) override;
  void confirm(const std::string& text, std::shared_ptr<app::Reply> reply) override;
  void open_url(const std::string& address, std::shared_ptr<app::Reply> reply) override;
  std::string window_title() override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t != nullptr ? t : "";
  }
  Size window_inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
  }
  double scale_factor() override { return gtk_widget_get_scale_factor(window_); }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_hook_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  bool may_load(std::string_view uri);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  void stir();
  // The parts of build, in its order. The engine's context: where the
  // page's data lives, the window's module in the web process, the page's
  // scheme, no downloads.
  WebKitWebContext* make_web_context();
  // The scripts put into the page before its own and the message handlers
  // through which it calls the window (a new reference).
  WebKitUserContentManager* make_content_manager();
  // The web view in that context with those scripts (taking the reference),
  // its settings and the handlers of what it asks.
  void make_view(WebKitUserContentManager* content);
  // The window, sized, placed and decorated as configured, with its icon.
  void make_window(GtkApplication* app);
  // The view in the window, both shown, and the page's load begun.
  void show_and_load();
  static gboolean on_quiet(gpointer self);
  void closed(const char* unfinished);

  const AppContext& context_;
  Bridge bridge_;
  WindowHook* hook_;  // none in the program
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool loaded_once_ = false;  // the hook has been told of the first load
  JSCVirtualMachine* scratch_vm_ = nullptr;  // of the large answers' contexts, made once and kept
  bool page_loaded_ = false;
  int64_t stirred_ = 0;    // the monotonic clock at the last input or call
  guint quiet_timer_ = 0;  // until the page's engine is asked to collect
  app::Dispatcher& dispatcher_;
  bool closing_ = false;
  guint close_timer_ = 0;  // until the close's bound
};

void Window::close_on_request() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->close();
                     return TRUE;
                   }),
                   this);
}

// A close leaves the screen at once, but the program ends only once the
// changes the window has shown are stored. The page sends a change's
// command after the frame that shows it, so some may still live only in the
// page: it hands them on now and answers once each has its answer (some
// take two commands, the second sent on the first's answer). Then the loop
// ends, and run() waits for what is still queued. All within the
// dispatcher's close bound: past it the window ends all the same.
void Window::close() {
  if (closing_) return;
  closing_ = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(dispatcher_.begin_close() -
                                                                          std::chrono::steady_clock::now());
  gtk_widget_hide(window_);
  close_timer_ = g_timeout_add(
      guint(std::max<int64_t>(left.count(), 0)),
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        w->close_timer_ = 0;
        w->closed("the page did not hand on its changes in time");
        return G_SOURCE_REMOVE;
      },
      this);
  webkit_web_view_call_async_javascript_function(
      view_, "return await window.tavlo.closing();", -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* done = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        const std::string failed = error != nullptr ? std::string("the page could not hand on its changes: ") + error->message : "";
        if (done != nullptr) g_object_unref(done);
        if (error != nullptr) g_error_free(error);
        static_cast<Window*>(self)->closed(failed.empty() ? nullptr : failed.c_str());
      },
      this);
}

// The page has handed on its changes, or could not (`unfinished` says why).
void Window::closed(const char* unfinished) {
  if (close_timer_ != 0) g_source_remove(close_timer_);
  close_timer_ = 0;
  if (window_ == nullptr) return;  // already closed
  if (unfinished != nullptr) std::cerr << "Tavlo: " << unfinished << std::endl;
  GApplication* app = G_APPLICATION(gtk_window_get_application(GTK_WINDOW(window_)));
  GtkWidget* window = std::exchange(window_, nullptr);
  view_ = nullptr;
  gtk_widget_destroy(window);
  if (app != nullptr) g_application_quit(app);
}

// Once neither the reader nor the page has done anything for this long, the
// reader has stopped: the page's engine is asked to collect the garbage of
// what came before, once for each time the window was stirred.
constexpr int64_t kQuietMs = 5000;

void Window::stir() {
  stirred_ = g_get_monotonic_time();
  if (quiet_timer_ == 0) quiet_timer_ = g_timeout_add(kQuietMs, &Window::on_quiet, this);
}

gboolean Window::on_quiet(gpointer self) {
  auto* w = static_cast<Window*>(self);
  const int64_t still_ms = (g_get_monotonic_time() - w->stirred_) / 1000;
  w->quiet_timer_ = still_ms < kQuietMs ? g_timeout_add(guint(kQuietMs - still_ms), &Window::on_quiet, w) : 0;
  if (w->quiet_timer_ != 0 || w->view_ == nullptr) return G_SOURCE_REMOVE;
  // The answer says whether the window's module in the web process is
  // there and asked.
  webkit_web_view_send_message_to_page(
      w->view_, webkit_user_message_new("collect", nullptr), nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer hook) {
        GError* error = nullptr;
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        GVariant* asked = answer != nullptr ? webkit_user_message_get_parameters(answer) : nullptr;
        const bool ok =
            asked != nullptr && g_variant_is_of_type(asked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(asked);
        // Said once: the page then keeps its garbage until it allocates again.
        static bool told = false;
        if (!ok && !told) {
          told = true;
          std::cerr << "Tavlo: the page's engine could not be asked to collect its garbage: "
                    << (error != nullptr ? error->message : "the window's module in the web process is missing")
                    << std::endl;
        }
        if (hook != nullptr) static_cast<WindowHook*>(hook)->collected(ok);
        if (answer != nullptr) g_object_unref(answer);
        if (error != nullptr) g_error_free(error);
      },
      w->hook_);
  return G_SOURCE_REMOVE;
}

// The window and its web view, made from the configuration's window in the
// order the page needs them: the engine's context, the page's scripts, the
// view, the window around it; then the page starts to load.
void Window::build(GtkApplication* app) {
  web_context_ = make_web_context();
  make_view(make_content_manager());
  make_window(app);
  show_and_load();
}

WebKitWebContext* Window::make_web_context() {
  const WindowConfig& wc = context_.main_window();
  // WebKit's own data (local storage, caches) lives beside the database;
  // with no such folder, or browsing privately, it lives in memory only.
  WebKitWebsiteDataManager* data = nullptr;
  auto folder = app::app_data_folder();
  if (folder && !wc.private_browsing) {
    std::string base = (*folder / "webview").string();
    std::string cache = (*folder / "webview" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The window's module in the web process: the build's folder for a
  // program of the build, the installed one beside an installed program.
  if (auto modules = own_web_process_folder()) {
    webkit_web_context_set_web_extensions_directory(web, modules->c_str());
  }

  webkit_web_context_register_uri_scheme(web, kScheme, &Window::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // Nothing is downloaded: the page keeps no files, and a link's target is
  // fetched only through the program's own HTTP routine.
  g_signal_connect(web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return web;
}

WebKitUserContentManager* Window::make_content_manager() {
  // The entry points and the plugins' page scripts are in place before the
  // page's own script runs.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [content](const std::string& source) {
    WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  };
  if (hook_ != nullptr && !hook_->document_start_script().empty()) add_script(hook_->document_start_script());
  for (auto script : context_.assets->shell_scripts()) add_script(std::string(script));
  g_signal_connect(content, "script-message-with-reply-received::tavlo", G_CALLBACK(&Window::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavlo", nullptr);
  if (const std::string name = hook_ != nullptr ? hook_->message_handler() : ""; !name.empty()) {
    g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(),
                     G_CALLBACK(&Window::on_hook_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  }
  return content;
}

// The web view's settings: script as configured, no window opened by
// script, no connection made ahead of a navigation, and painting on the
// CPU where there is no GPU.
void set_up_view(WebKitSettings* settings, const WindowConfig& wc) {
  webkit_settings_set_enable_javascript(settings, wc.script ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU the engine composites and paints through a software
  // rasteriser: a shader it compiles in the middle of a click held the
  // frame for most of a second, and the textures and caches it keeps for
  // that GL sit in the web process's memory. The page, a document with no
  // animation, video or canvas, then paints on the CPU without compositing.
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Nothing is reached for ahead of a navigation: WebKit otherwise looks a
  // clicked link's host up and opens a connection to it while the guard
  // below is still asked, even when the guard then refuses it, and does the
  // same for a <link rel="preconnect"> or "dns-prefetch" in an article body.
  // The older switch, webkit_settings_set_enable_dns_prefetching, does
  // nothing in WebKitGTK 2.48 and later.
  turn_off_features(settings, {"LinkPreconnect", "LinkDNSPrefetch"});
}

// Ctrl with +, - or 0 zooms the page in, out or back to its size. The web
// view has no zoom keys of its own.
gboolean zoom_by_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  const double level = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), level * 1.1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), level / 1.1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

void Window::make_view(WebKitUserContentManager* content) {
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  set_up_view(webkit_web_view_get_settings(view_), context_.main_window());
  if (context_.main_window().zoom_hotkeys) g_signal_connect(view_, "key-press-event", G_CALLBACK(&zoom_by_key), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&Window::on_context_menu), this);
  if (hook_ != nullptr) g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&Window::on_script_dialog), this);
  // The reader's input stirs the window, as the page's calls do.
  g_signal_connect(view_, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                     switch (event->type) {
                       case GDK_KEY_PRESS:
                       case GDK_BUTTON_PRESS:
                       case GDK_SCROLL:
                       case GDK_MOTION_NOTIFY:
                       case GDK_TOUCH_BEGIN:
                       case GDK_TOUCH_UPDATE:
                         static_cast<Window*>(self)->stir();
                         break;
                       default:
                         break;
                     }
                     return FALSE;
                   }),
                   this);
}

// The window's icon: the icon theme's picture of the program, named by its
// identifier as the desktop entry names it, at every size the theme has;
// where the theme has none that loads (the program not installed), GTK
// falls back to the default icon, the built-in picture. The window's boxes
// take the window's.
void set_icon(GtkWindow* window, const AppContext& context) {
  gtk_window_set_icon_name(window, context.identity.identifier.c_str());
  auto icon = context.assets->default_icon();
  if (icon.empty()) return;
  // The pixels are the program's own constant data: nothing to free.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               int(context.assets->default_icon_width()),
                                               int(context.assets->default_icon_height()),
                                               int(context.assets->default_icon_width() * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

void Window::make_window(GtkApplication* app) {
  const WindowConfig& wc = context_.main_window();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  // The application lives as long as its window, and its keys work in it.
  gtk_window_set_application(w, app);
  gtk_window_set_title(w, wc.title.c_str());
  gtk_window_set_default_size(w, wc.size.width, wc.size.height);
  GdkGeometry hints{};
  int limits = 0;
  if (wc.min_size) {
    hints.min_width = wc.min_size->width;
    hints.min_height = wc.min_size->height;
    limits |= GDK_HINT_MIN_SIZE;
  }
  if (wc.max_size) {
    hints.max_width = wc.max_size->width;
    hints.max_height = wc.max_size->height;
    limits |= GDK_HINT_MAX_SIZE;
  }
  if (limits != 0) gtk_window_set_geometry_hints(w, nullptr, &hints, GdkWindowHints(limits));
  gtk_window_set_position(w, wc.centre ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(w, wc.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(w, wc.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(w, wc.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(w, wc.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(w, wc.always_on_bottom ? TRUE : FALSE);
  if (wc.all_workspaces) gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, wc.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(w, wc.focusable ? TRUE : FALSE);
  if (wc.maximised) gtk_window_maximize(w);
  if (wc.fullscreen) gtk_window_fullscreen(w);

  set_icon(w, context_);
}

void Window::show_and_load() {
  const WindowConfig& wc = context_.main_window();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  repaint_when_uncovered(GTK_WIDGET(view_));
  if (wc.visible) gtk_widget_show_all(window_);
  if (wc.focused) gtk_window_present(GTK_WINDOW(window_));

  std::string page = std::string(kOrigin) + "/" + wc.page;
  webkit_web_view_load_uri(view_, page.c_str());
  if (hook_ != nullptr) hook_->built(window_, view_);
}

void Window::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/" + w->context_.main_window().page;
  auto body = w->context_.assets->get(path);
  int status = 200;
  std::string type(content_type(path));
  if (!body) {
    status = 404;
    body = "not found";
    type = "text/plain; charset=utf-8";
  }
  gsize size = body->size();
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (status == 200 && type.starts_with("text/html")) {
    std::string policy = page_policy(w->context_, path);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// One call from the page. The answer may come from any thread; it is posted
// back to the main loop, where the page's promise is settled.
gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->stir();
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
  };
  auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  const int64_t called = g_get_real_time();
  auto answer = envelope_reply([w, pending, called](std::string envelope) {
    const int64_t ready = g_get_real_time();
    on_main([w, pending, called, ready, envelope = std::move(envelope)]() mutable {
      // A large answer's script value is made in a context of its own: let
      // go right after the hand-over, it is collected soon, where the
      // message's context might keep it for a long time.
      const size_t bytes = envelope.size();
      if (bytes >= kLargeAnswer && w->scratch_vm_ == nullptr) w->scratch_vm_ = jsc_virtual_machine_new();
      JSCContext* js = bytes >= kLargeAnswer ? jsc_context_new_with_virtual_machine(w->scratch_vm_)
                                             : JSC_CONTEXT(g_object_ref(pending->js));
      // From bytes: the engine takes the text twice as fast as from a C string.
      GBytes* text = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* v = jsc_value_new_string_from_bytes(js, text);
      g_bytes_unref(text);
      std::string().swap(envelope);
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
      g_object_unref(js);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
      delete pending;
      // The pieces of a large answer, each below the large size, count together.
      static size_t handed_since_trim = 0;
      handed_since_trim += bytes;
      if (handed_since_trim >= kLargeAnswer) {
        handed_since_trim = 0;
        give_back_memory();
      }
      if (w->hook_ != nullptr) w->hook_->replied(bytes, called, ready, g_get_real_time());
    });
  });
  if (!jsc_value_is_string(value)) {
    answer->reject("malformed page message: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  CallSite site;
  site.own_origin = is_own_page(webkit_web_view_get_uri(w->view_));
  site.window = w->context_.main_window().label;
  site.webview = site.window;
  std::string message = text != nullptr ? text : "";
  g_free(text);
  w->bridge_.message(site, message, std::move(answer));
  return TRUE;
}

gboolean Window::on_hook_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<Window*>(self);
  char* text = jsc_value_to_string(value);
  std::string answer = w->hook_->message(text != nullptr ? text : "");
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// The window shows the program's page and nothing else: its first load is
// the page, and after that only moves within it (to a fragment) pass. Every
// other navigation, of the window or of a frame, is refused, whatever asks
// for it (a link or form in an article, a dropped file, a reload) and
// wherever it goes, about: addresses and the page's other files included;
// no new window is opened.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && static_cast<Window*>(self)->may_load(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Whether the window follows a navigation to `uri`; the first one to the
// page itself is its load.
bool Window::may_load(std::string_view uri) {
  const size_t hash = uri.find('#');
  if (uri.substr(0, hash) != std::string(kOrigin) + "/" + context_.main_window().page) return false;
  if (page_loaded_) return hash != std::string_view::npos;
  page_loaded_ = true;
  return true;
}

// What of the web view's own menu acts on the page in place: the clipboard,
// editing, spelling and the controls of a media element. Opening, downloading,
// reloading, history, the inspector and anything unknown would go around the
// program.
bool harmless(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return true;
    default:
      return false;
  }
}

// Keeps the harmless items of a menu and its submenus, and the separators
// between them.
void keep_harmless(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept, dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    bool keep = webkit_context_menu_item_is_separator(item)
                    ? !kept.empty() && !webkit_context_menu_item_is_separator(kept.back())
                    : harmless(webkit_context_menu_item_get_stock_action(item));
    (keep ? kept : dropped).push_back(item);
    if (WebKitContextMenu* sub = keep ? webkit_context_menu_item_get_submenu(item) : nullptr) keep_harmless(sub);
  }
  if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) dropped.push_back(kept.back());
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
}

// An empty menu is not shown at all. A hook may take the menu instead.
gboolean Window::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                 gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (w->hook_ != nullptr) w->hook_->menu_offered(menu);
  keep_harmless(menu);
  if (w->hook_ != nullptr && w->hook_->menu_kept(menu)) return TRUE;
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void Window::pick_folder(const FolderOptions& options, std::shared_ptr<app::Reply> reply) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(options.directory ? "Choose a folder" : "Choose a file");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), action, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple ? TRUE : FALSE);
  // The dialog opens in a folder, never on its list of recent files (where
  // nothing can be chosen): the folder asked for while it exists, else home.
  std::string start = options.default_path.value_or("");
  if (start.empty() || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  struct Ctx {
    std::shared_ptr<app::Reply> reply;
    bool multiple;
  };
  auto* ctx = new Ctx{std::move(reply), options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<Ctx> c(static_cast<Ctx*>(p));
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       std::string list = "[";
                       std::string first;
                       for (GSList* n = names; n != nullptr; n = n->next) {
                         std::string one = json_text(static_cast<const char*>(n->data));
                         if (first.empty()) first = one;
                         if (list.size() > 1) list += ',';
                         list += one;
                       }
                       g_slist_free_full(names, g_free);
                       if (c->multiple) answer = list + "]";
                       else if (!first.empty()) answer = first;
                     }
                     c->reply->resolve(answer);
                     g_object_unref(d);
                   }),
                   ctx);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Window::show_message(const std::string& text, std::shared_ptr<app::Reply> reply) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), context_.identity.product_name.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
  reply->resolve("null");
}

void Window::confirm(const std::string& text, std::shared_ptr<app::Reply> reply) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), context_.identity.product_name.c_str());
  auto* held = new std::shared_ptr<app::Reply>(std::move(reply));
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     std::unique_ptr<std::shared_ptr<app::Reply>> r(static_cast<std::shared_ptr<app::Reply>*>(p));
                     (*r)->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  gtk_widget_show(box);
}

// The page's prompt (a note, the name of a new list) in a box of the
// program's own, titled like its message and confirmation boxes; WebKit's
// own would be titled with the page's address. The page's script waits for
// the answer: the text as typed on OK, none on Cancel or Escape. The other
// kinds of script dialog keep WebKit's handling (the shell's page script
// turns alert and confirm into the boxes above).
gboolean Window::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  auto* w = static_cast<Window*>(self);
  GtkWidget* box = gtk_dialog_new_with_buttons(w->context_.identity.product_name.c_str(), GTK_WINDOW(w->window_),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(box), 360, -1);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box));
  gtk_box_set_spacing(GTK_BOX(area), 8);
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  GtkWidget* question = gtk_label_new(webkit_script_dialog_get_message(dialog));
  gtk_label_set_xalign(GTK_LABEL(question), 0);
  gtk_label_set_line_wrap(GTK_LABEL(question), TRUE);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_container_add(GTK_CONTAINER(area), question);
  gtk_container_add(GTK_CONTAINER(area), entry);
  struct Asked {
    WebKitScriptDialog* dialog;
    GtkEntry* entry;
  };
  auto* asked = new Asked{webkit_script_dialog_ref(dialog), GTK_ENTRY(entry)};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     std::unique_ptr<Asked> a(static_cast<Asked*>(p));
                     if (response == GTK_RESPONSE_OK) webkit_script_dialog_prompt_set_text(a->dialog, gtk_entry_get_text(a->entry));
                     webkit_script_dialog_close(a->dialog);
                     webkit_script_dialog_unref(a->dialog);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   asked);
  gtk_widget_show_all(box);
  return TRUE;
}

// GTK's gtk_show_uri_on_window, given the window, hands the address on
// asynchronously and drops how that ended: with no program for the address
// it still answered success, and the page never heard of the failure. GIO's
// own launch says how it ended, in its own words.
void Window::open_url(const std::string& address, std::shared_ptr<app::Reply> reply) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(window_));
  gdk_app_launch_context_set_timestamp(launch, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(
      address.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::shared_ptr<app::Reply>> held(static_cast<std::shared_ptr<app::Reply>*>(p));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::string text = error != nullptr ? error->message : "the address could not be opened";
          if (error != nullptr) g_error_free(error);
          (*held)->reject(text);
          return;
        }
        (*held)->resolve("null");
      },
      new std::shared_ptr<app::Reply>(std::move(reply)));
  g_object_unref(launch);
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (event != WEBKIT_LOAD_FINISHED || w->loaded_once_) return;
  w->loaded_once_ = true;
  w->hook_->page_loaded();
}

}  // namespace

namespace {

// What the first activation needs, and how the start went.
struct Start {
  const AppContext& context;
  app::Dispatcher& dispatcher;
  const std::function<base::Status()>& setup;
  WindowHook* hook;
  Window* window = nullptr;
  base::Status status;
};

// The first activation makes the window and opens the library; every later
// one (a second start of the program) brings that window to the front.
void on_activate(GtkApplication* app, gpointer data) {
  auto* start = static_cast<Start*>(data);
  if (start->window != nullptr) {
    if (!start->window->closing()) gtk_window_present(GTK_WINDOW(start->window->window()));
    return;
  }
  // Lives until the process ends, like the configuration it reads.
  start->window = new Window(start->context, start->dispatcher, start->hook);
  start->window->build(app);
  start->window->close_on_request();
  // The page has begun to load; its calls wait in the main loop until the
  // setup hook has registered the Store.
  if (auto s = start->setup(); !s.ok()) {
    start->status = base::Error{"the setup hook failed: " + s.error()};
    gtk_widget_destroy(start->window->window());
    g_application_quit(G_APPLICATION(app));
    return;
  }
  // The page's first call is the snapshot; its reads start now.
  start->window->read_snapshot_ahead();
}

// The window closes as its close button does; with none yet, the program
// just ends.
void close_or_quit(gpointer data) {
  auto* start = static_cast<Start*>(data);
  if (start->window != nullptr && start->window->window() != nullptr) {
    start->window->close();
  } else if (start->window == nullptr) {
    g_application_quit(g_application_get_default());
  }
}

void add_action(GtkApplication* app, const char* name, const char* accel, GCallback run, gpointer data) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", run, data);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  const std::string detailed = std::string("app.") + name;
  const char* accels[] = {accel, nullptr};
  gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
}

}  // namespace

base::Status run_shell(const AppContext& context, app::Dispatcher& dispatcher, const std::function<base::Status()>& setup,
                       WindowHook* hook) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Error{"the display could not be opened"};
  g_set_application_name(context.identity.product_name.c_str());
  g_set_prgname(context.identity.identifier.c_str());
  // The window's X class is the identifier in both its parts, whatever the
  // program's file is called (GDK's own would begin with a capital): the
  // desktop entry's StartupWMClass names it, and a shell matches the running
  // window to the entry by it.
  gdk_set_program_class(context.identity.identifier.c_str());

  const bool apart = hook != nullptr && !hook->unique();
  // Lives until the process ends: nothing is torn down at the end.
  GtkApplication* app = gtk_application_new(context.identity.identifier.c_str(),
                                            apart ? G_APPLICATION_NON_UNIQUE : GApplicationFlags(0));
  Start start{context, dispatcher, setup, hook, nullptr, base::Status()};
  g_signal_connect(app, "activate", G_CALLBACK(&on_activate), &start);
  // Ctrl+Q quits; Ctrl+W closes the window, which ends the program too.
  // Both close the window as its close button does, as does the end of the
  // session (the signals with which it, or a terminal, ends its programs).
  add_action(app, "quit", kQuitAccel, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer s) { close_or_quit(s); }),
             &start);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(signal, +[](gpointer s) -> gboolean {
      close_or_quit(s);
      return G_SOURCE_CONTINUE;
    }, &start);
  }
  add_action(app, "close", kCloseAccel, G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer s) {
               auto* st = static_cast<Start*>(s);
               if (st->window != nullptr && st->window->window() != nullptr)
                 gtk_window_close(GTK_WINDOW(st->window->window()));
             }),
             &start);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no reason given";
    if (error != nullptr) g_error_free(error);
    return base::Error{"the program could not claim its name on the session bus: " + text};
  }
  // A second start: the running program is activated, and this one ends.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  if (!start.status.ok()) return start.status;
  if (status != 0) return base::Error{"the event loop ended with status " + std::to_string(status)};
  return base::Status();
}

}  // namespace tavlo::shell::gtk
