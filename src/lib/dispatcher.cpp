#include "lib/dispatcher.h"

#include <algorithm>
#include <thread>

namespace tavlo::app {

namespace {
size_t default_workers() {
  size_t n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n, 2, 8);
}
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
  auto task = make_job([this, command, call = std::move(call), job]() mutable { command->task(ctx_, call, job); });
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
    next->run();
  }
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
  }
  dropped.clear();
  ctx_.workers().shutdown();
  ctx_.blocking().shutdown();
}

}  // namespace tavlo::app
