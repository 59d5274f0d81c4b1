// The window's module in the web process, loaded by WebKit from a folder of its
// own. Once the reader has stopped, the window asks the page's engine to
// collect the garbage of the session (the redraws, the snapshots read): the
// engine otherwise collects only as the page allocates, so its memory stays
// at the level of the last busy moment for as long as the window sits idle.
// It also has the web process's allocator map its large blocks (below).
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kCollect = "collect";

// The engine's full collection that ends before the call returns, so that
// what it freed can be given back at once. It is exported by the engine's
// library for debugging but not declared in its public headers, so it is
// looked up: no public call does the same in WebKitGTK 4.1 (2.50).
// JSGarbageCollect only tells the engine that memory was given up, and
// neither the engine's GObject API nor WebKit's own has a call that
// collects. Without it the module makes that public call: the engine
// collects later, when it sees fit, and much of the garbage stays. With the
// window benchmark's long session (50,000 articles), the web process then
// kept about 100 MB more anonymous memory once the library was loaded and
// 50 to 60 MB more after a minute idle.
using CollectNow = void (*)(JSContextRef);

CollectNow collect_now() {
  static const auto now = reinterpret_cast<CollectNow>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  return now;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCollect) != 0) return FALSE;
  // Every frame of the page shares one heap: the main frame's context
  // reaches it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef js = frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (js != nullptr) {
    if (CollectNow now = collect_now()) {
      now(js);
      malloc_trim(0);  // what the collection freed outside the engine's own heap
    } else {
      JSGarbageCollect(js);
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(kCollect, g_variant_new_boolean(js != nullptr)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // Blocks of 256 KiB and more are mapped, and go back to the system when
  // freed. Left to itself the allocator raises this bound to the size of
  // each large block freed, up to 32 MiB: the large blocks of each reload
  // then come from the arenas, and their fragments stay there after it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
