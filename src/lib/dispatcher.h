#pragma once
// The command dispatcher: picks a command of the table by its whole name and
// starts its task, or answers `journal_feed`-like commands at once on the
// calling thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/endpoints.h"
#include "lib/reply.h"
#include "lib/task.h"

namespace tavlo::app {

// The program's command table.
std::vector<Command> standard_commands();

// How long a closing window waits for the changes it has shown: the page's
// hand-over and the changes handed over, together. Past it the program ends
// all the same; a change cut short is rolled back whole by the store.
inline constexpr std::chrono::milliseconds kCloseBound{10'000};

struct DispatcherOptions {
  size_t workers = 0;  // 0: a few, by the machine's cores
  base::ServiceEndpoints endpoints = base::default_endpoints();
};

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<Command> table = standard_commands(), DispatcherOptions options = {});
  ~Dispatcher();  // shuts down
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers the Store that the commands use (the setup hook does it once).
  void manage(std::shared_ptr<store::Store> store) { ctx_.manage(std::move(store)); }

  // Takes the call when `name` is a command of the table (compared whole,
  // byte for byte) and returns true: the call is then answered exactly once,
  // later from a pool, or before this returns for a main-thread command.
  // Returns false for any other name, having answered nothing.
  bool dispatch_command(std::string_view name, std::string_view json_args, std::shared_ptr<Reply> reply);

  // What the shell does with a call: dispatch it, or reject it with
  // "Command {name} not found".
  void call(std::string_view name, std::string_view json_args, std::shared_ptr<Reply> reply);

  // Stops taking calls (later ones are rejected), drops the queued tasks
  // (answered as cancelled) and waits for the running bodies to release the
  // Store.
  void shutdown();

  // The window begins to close: the changes handed over have until
  // kCloseBound after the first call to be stored. Answers that moment.
  std::chrono::steady_clock::time_point begin_close();
  // Waits until no change waits for its turn or runs, or until `until`.
  // Answers how many changes were still unfinished then. Calls go on being
  // taken meanwhile.
  size_t finish_changes(std::chrono::steady_clock::time_point until);

 private:
  const Command* find(std::string_view name) const;
  // The commands that change the library wait here for their turn; one
  // worker at a time takes them, in order.
  void post_in_order(std::unique_ptr<Job> job);
  void run_in_order();
  // The change numbered `serial` met the database locked by another
  // program: the changes waiting behind it now are answered with its text.
  void refuse_behind(uint64_t serial, const std::string& text);
  std::optional<std::string> refusal_for(uint64_t serial);

  std::vector<Command> table_;
  std::mutex in_order_mutex_;
  std::deque<std::unique_ptr<Job>> in_order_;
  bool in_order_running_ = false;
  uint64_t last_change_ = 0;      // the number of the last change taken
  size_t changes_unfinished_ = 0;  // waiting for their turn or running
  std::condition_variable changes_finished_;
  std::optional<std::chrono::steady_clock::time_point> close_until_;
  // The changes numbered after `after` up to `through` are answered `text`.
  struct Refusal {
    uint64_t after = 0;
    uint64_t through = 0;
    std::string text;
  } refusal_;
  Context ctx_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tavlo::app
