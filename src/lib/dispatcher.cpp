#include "lib/dispatcher.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace tavlo::app {

namespace {
size_t default_workers() {
  size_t n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n, 2, 8);
}

// SQLite's own text when another connection holds the database past the
// busy time-out, as it ends a change's error text.
bool database_locked(std::string_view error) { return error.ends_with("database is locked"); }

// A change's answer, passed on; a refusal of the locked database is told to
// `refused` first.
class ChangeReply final : public Reply {
 public:
  ChangeReply(std::shared_ptr<Reply> reply, std::function<void(const std::string&)> refused)
      : reply_(std::move(reply)), refused_(std::move(refused)) {}
  void resolve(std::string json) override { reply_->resolve(std::move(json)); }
  void reject(std::string error) override {
    if (database_locked(error)) refused_(error);
    reply_->reject(std::move(error));
  }

 private:
  std::shared_ptr<Reply> reply_;
  std::function<void(const std::string&)> refused_;
};
}  // namespace

Dispatcher::Dispatcher(std::vector<Command> table, DispatcherOptions options)
    : table_(std::move(table)),
      ctx_(options.workers != 0 ? options.workers : default_workers(), std::move(options.endpoints)) {}

Dispatcher::~Dispatcher() { shutdown(); }

const Command* Dispatcher::find(std::string_view name) const {
  for (const auto& c : table_) {
    if (std::string_view(c.name) == name) return &c;
  }
  return nullptr;
}

bool Dispatcher::dispatch_command(std::string_view name, std::string_view json_args, std::shared_ptr<Reply> reply) {
  const Command* command = find(name);
  if (command == nullptr) return false;

  uint64_t job = ctx_.next_job_id();
  uint64_t serial = 0;
  if (command->in_order) {
    {
      std::lock_guard lock(in_order_mutex_);
      serial = ++last_change_;
    }
    reply = std::make_shared<ChangeReply>(std::move(reply),
                                          [this, serial](const std::string& text) { refuse_behind(serial, text); });
  }
  Responder responder(std::move(reply));
  responder.set_unanswered_text(job_cancelled_text(job));
  Call call(std::string(name), std::string(json_args), std::move(responder));
  if (stopping_.load()) {
    call.reject("the program is closing");
    return true;
  }
  if (command->runs == Runs::main_thread) {
    command->task(ctx_, call, job);
    return true;
  }
  // The task owns the call from here; dropped unrun, it answers as cancelled.
  auto task = make_job([this, command, call = std::move(call), job, serial]() mutable {
    if (serial != 0) {
      if (auto refused = refusal_for(serial)) return call.reject(std::move(*refused));
    }
    command->task(ctx_, call, job);
  });
  if (command->in_order) {
    post_in_order(std::move(task));
  } else {
    ctx_.workers().post(std::move(task));
  }
  return true;
}

void Dispatcher::post_in_order(std::unique_ptr<Job> job) {
  std::unique_lock lock(in_order_mutex_);
  if (stopping_.load()) {
    lock.unlock();
    job.reset();  // past shutdown()'s sweep: answered as cancelled
    return;
  }
  in_order_.push_back(std::move(job));
  ++changes_unfinished_;
  if (in_order_running_) return;
  in_order_running_ = true;
  ctx_.workers().post(make_job([this] { run_in_order(); }));
}

void Dispatcher::run_in_order() {
  for (;;) {
    std::unique_ptr<Job> next;
    {
      std::lock_guard lock(in_order_mutex_);
      // Once closing, what still waits is answered by shutdown().
      if (in_order_.empty() || stopping_.load()) {
        in_order_running_ = false;
        return;
      }
      next = std::move(in_order_.front());
      in_order_.pop_front();
    }
    // The task answers its own failures; the changes behind it must not
    // stall should anything else escape it.
    try {
      next->run();
      next.reset();
    } catch (...) {
    }
    {
      std::lock_guard lock(in_order_mutex_);
      --changes_unfinished_;
    }
    changes_finished_.notify_all();
  }
}

// The store waits its busy time-out for a database that another program
// holds. Each change waiting behind one that met it would wait as long in
// turn, showing as done all the while; they are answered at once instead.
// The changes that come later are tried again.
void Dispatcher::refuse_behind(uint64_t serial, const std::string& text) {
  std::lock_guard lock(in_order_mutex_);
  if (serial <= refusal_.through) return;  // itself refused
  refusal_ = {serial, last_change_, text};
}

std::optional<std::string> Dispatcher::refusal_for(uint64_t serial) {
  std::lock_guard lock(in_order_mutex_);
  if (serial > refusal_.after && serial <= refusal_.through) return refusal_.text;
  return std::nullopt;
}

void Dispatcher::call(std::string_view name, std::string_view json_args, std::shared_ptr<Reply> reply) {
  auto keep = reply;
  if (!dispatch_command(name, json_args, std::move(reply))) {
    keep->reject("Command " + std::string(name) + " not found");
  }
}

void Dispatcher::shutdown() {
  stopping_.store(true);
  // The changes still waiting for their turn answer as cancelled, as the
  // pools' queued jobs do.
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard lock(in_order_mutex_);
    dropped.swap(in_order_);
    changes_unfinished_ -= dropped.size();
  }
  changes_finished_.notify_all();
  dropped.clear();
  ctx_.workers().shutdown();
  ctx_.blocking().shutdown();
}

std::chrono::steady_clock::time_point Dispatcher::begin_close() {
  std::lock_guard lock(in_order_mutex_);
  if (!close_until_) close_until_ = std::chrono::steady_clock::now() + kCloseBound;
  return *close_until_;
}

size_t Dispatcher::finish_changes(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(in_order_mutex_);
  changes_finished_.wait_until(lock, until, [this] { return changes_unfinished_ == 0; });
  return changes_unfinished_;
}

}  // namespace tavlo::app
