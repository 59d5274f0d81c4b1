#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/startup.h"
#include "shell/gtk/shell.h"

namespace tavlo::shell {

base::Status run(gtk::WindowHook* hook) {
  // Blocks of 4 MiB and more (a snapshot's text, its envelope) are mapped
  // and go back to the system when freed. Left to itself the allocator
  // raises this bound to the size of each large block freed, up to 32 MiB,
  // and the next snapshots then come from the threads' arenas, whose
  // fragments stay after every reload.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  const AssetStore& assets = AssetStore::embedded();
  // The configuration thread runs before anything else starts, the command
  // pools included.
  auto context = build_context_on_startup_thread(assets);
  if (!context) {
    // These two stop the program with their own line, not the shell's.
    std::cerr << context.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
  }
  // The dispatcher lives until the process ends: reads, refreshes and syncs
  // still in flight when the window closes are not waited for.
  static app::Dispatcher* dispatcher = new app::Dispatcher();
  auto status = gtk::run_shell(*context, *dispatcher, [] { return app::setup_app(*dispatcher); }, hook);
  // The changes the window has shown are stored before the program ends,
  // within the close's bound (counted from the close, when the window began
  // one). Each change is one transaction: one cut short by the bound is
  // rolled back whole when the database is next opened.
  if (const size_t left = dispatcher->finish_changes(dispatcher->begin_close()); left > 0) {
    std::cerr << "Tavlo: " << left << (left == 1 ? " change was" : " changes were")
              << " not stored: the library did not take them in time" << std::endl;
  }
  return status;
}

int app_main() {
  auto status = run();
  if (!status.ok()) {
    std::cerr << "Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
  }
  // The changes are stored (run waited for them); nothing else is waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavlo::shell
