/*
 * Responder hands at most one answer to its Reply, emptying its pointer before calling it.
 */
#include "lib/reply.h"

namespace tavlo::app {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop();
    reply_ = std::move(other.reply_);
    unanswered_ = std::move(other.unanswered_);
  }
  return *this;
}

void Responder::resolve(std::string json) {
  if (auto reply = std::move(reply_)) reply->resolve(std::move(json));
}

void Responder::reject(std::string error) {
  if (auto reply = std::move(reply_)) reply->reject(std::move(error));
}

void Responder::drop() noexcept {
  if (!reply_) return;
  try {
    // reject has already emptied reply_, so a throw from the Reply leaves this responder answered
    // and never escapes the noexcept destructor.
    reject(std::move(unanswered_));
  } catch (...) {
    reply_.reset();
  }
}

}  // namespace tavlo::app
