#include "lib/task.h"

#include <charconv>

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
  return store_;
}

void Context::manage(std::shared_ptr<store::Store> store) {
  std::lock_guard lock(store_mutex_);
  store_ = std::move(store);
}

namespace {

std::string number(uint64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return std::string(buf, end);
}

// The message between double quotes, with quotes, reverse solidi and control
// characters escaped, so the text stays on one line and unambiguous.
void append_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string job_failed_text(uint64_t job, const std::optional<std::string>& message) {
  std::string out = "job " + number(job) + " failed";
  if (message) {
    out += " with message ";
    append_quoted(out, *message);
  }
  return out;
}

std::string job_cancelled_text(uint64_t job) { return "job " + number(job) + " was cancelled"; }

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out += command;
  out += "`; the state has to be registered with the shell before the command is used";
  return out;
}

}  // namespace tavlo::app
