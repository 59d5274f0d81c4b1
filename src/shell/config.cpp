/*
 * Builds the application context from fixed values and the asset store, renders the stored page
 * policy and completes it per page with script hashes, and can run the building on its own thread
 * with a large stack. The caller waits for that thread to end before reading its result.
 */
#include "shell/config.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>

namespace tavlo::shell {

std::string stored_policy() {
  struct Directive {
    std::string_view name;
    std::string sources;
  };
  // Order matters: page_policy looks for the text "script-src 'self'", so script-src must keep
  // 'self' as its first source.
  const Directive directives[] = {
      {"default-src", "'self'"},
      {"img-src", "'self' https: data:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"script-src", "'self'"},
      {"connect-src", "'self' ipc: " + std::string(kIpcOrigin)},
  };
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

AppContext build_context(const AssetStore& assets) {
  AppContext c;
  c.windows.emplace_back();
  c.policy = stored_policy();
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};
  c.assets = &assets;
  c.permissions = default_permissions();
  return c;
}

// Each hash goes right after the first "script-src 'self'", each with a leading space. With hashes
// A and B this gives "script-src 'self' A B". With no hashes, or no such directive, the stored
// policy is returned unchanged.
std::string page_policy(const AppContext& context, std::string_view page_path) {
  std::string policy = context.policy;
  std::string extra;
  if (context.assets != nullptr) {
    for (const auto& h : context.assets->script_hashes(page_path)) extra += " " + h;
  }
  const std::string_view key = "script-src 'self'";
  size_t at = policy.find(key);
  if (at != std::string::npos && !extra.empty()) policy.insert(at + key.size(), extra);
  return policy;
}

namespace {
struct StartupJob {
  const AssetStore* assets;
  std::optional<AppContext> result;
};

void* build_on_thread(void* arg) {
  auto job = static_cast<StartupJob*>(arg);
  // An exception must not leave the thread function, so it is caught here. An empty result is what
  // tells the caller that building failed.
  try {
    job->result = build_context(*job->assets);
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}
}  // namespace

base::Result<AppContext> build_context_on_startup_thread(const AssetStore& assets) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) {
    return base::Error{"unable to create thread with 8MiB stack: " + std::string(std::strerror(e))};
  }
  StartupJob job{&assets, std::nullopt};
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, kStartupStackSize);
  if (e == 0) e = pthread_create(&thread, &attr, build_on_thread, &job);
  // The attributes are released whether or not the thread was made.
  pthread_attr_destroy(&attr);
  if (e != 0) return base::Error{"unable to create thread with 8MiB stack: " + std::string(std::strerror(e))};
  // Joining before reading keeps `job`, which lives on this stack, alive for as long as the thread
  // uses it.
  pthread_join(thread, nullptr);
  if (!job.result) return base::Error{"the generated application context failed during its creation"};
  return std::move(*job.result);
}

}  // namespace tavlo::shell
