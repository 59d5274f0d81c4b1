#pragma once
// How an answer goes back to whoever called a command. The window implements
// `Reply` by posting to its main loop; tests and the test host use
// `ReplyQueue`, which a test drains.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/pools.h"

namespace tavlo::app {

class Reply {
 public:
  virtual ~Reply() = default;
  // `json` is the answer as JSON text; the page's promise resolves with it.
  virtual void resolve(std::string json) = 0;
  // `error` is the plain error text; the page's promise rejects with it as a
  // JSON string.
  virtual void reject(std::string error) = 0;
};

// Answers one call exactly once. Whatever way a task ends, the call is
// answered: a responder that goes away unanswered rejects with `unanswered`.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  Responder(Responder&& other) noexcept
      : reply_(std::move(other.reply_)), unanswered_(std::move(other.unanswered_)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(std::string json);
  void reject(std::string error);
  bool answered() const { return !reply_; }
  // The text given if this responder is dropped without an answer.
  void set_unanswered_text(std::string text) { unanswered_ = std::move(text); }

 private:
  void drop() noexcept;

  std::shared_ptr<Reply> reply_;
  std::string unanswered_ = "the command ended without an answer";
};

// One answer as the queue keeps it.
struct Answer {
  bool ok = false;    // resolved (true) or rejected
  std::string text;   // JSON text when resolved, the error text when rejected
  PoolKind thread = PoolKind::none;  // where the answer was given
};

// A Reply that queues its answers for a test or a host to take.
class ReplyQueue final : public Reply {
 public:
  void resolve(std::string json) override { push({true, std::move(json), current_pool()}); }
  void reject(std::string error) override { push({false, std::move(error), current_pool()}); }

  // The next answer, waiting at most `limit` for it.
  std::optional<Answer> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [this] { return !answers_.empty(); })) return std::nullopt;
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  size_t pending() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // Every answer given so far, counting the ones already taken.
  size_t total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  void push(Answer a) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(a));
      ++total_;
    }
    ready_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Answer> answers_;
  size_t total_ = 0;
};

}  // namespace tavlo::app
