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
  // The dispatcher lives until the process ends: commands still in flight
  // when the window closes are not waited for.
  static app::Dispatcher* dispatcher = new app::Dispatcher();
  return gtk::run_shell(*context, *dispatcher, [] { return app::setup_app(*dispatcher); }, hook);
}

int app_main() {
  auto status = run();
  if (!status.ok()) {
    std::cerr << "Tavlo could not start: " << status.error() << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
  }
  // Nothing runs at the end: no waiting for commands in flight.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavlo::shell
