/*
 * Implements the Context that command tasks share and the failure texts they answer with. The
 * Store pointer is read and replaced under its own mutex, so manage may run while tasks read it.
 * The destructor shuts the worker pool down first, then the blocking pool.
 */
#include "lib/task.h"

#include "base/decimal.h"
#include "json/reader.h"

namespace tavlo::app {

Context::Context(size_t workers, base::ServiceEndpoints endpoints)
    : endpoints_(std::move(endpoints)), workers_(workers) {}

Context::~Context() {
  // Running bodies end before the Store and the pools go.
  workers_.shutdown();
  blocking_.shutdown();
}

std::shared_ptr<store::Store> Context::store() const {
  std::lock_guard lock(store_mutex_);
  // Returns a copy of the shared pointer, so a caller keeps its Store alive even if manage
  // replaces it afterwards.
  return store_;
}

void Context::manage(std::shared_ptr<store::Store> store) {
  std::lock_guard lock(store_mutex_);
  store_ = std::move(store);
}

namespace {

}  // namespace

std::string job_failed_text(uint64_t job, const std::optional<std::string>& message) {
  std::string out = "job " + base::decimal(job) + " failed";
  if (message) {
    out += " with message ";
    json::append_quoted(out, *message);
  }
  return out;
}

std::string job_cancelled_text(uint64_t job) { return "job " + base::decimal(job) + " was cancelled"; }

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out += command;
  out += "`; the state has to be registered with the shell before the command is used";
  return out;
}

}  // namespace tavlo::app
