#pragma once
// The command tasks: one family of units of work that read a call's
// arguments, run the command's body (at once on a worker, or handed to the
// blocking pool) and answer the call. A command of the table (commands.cpp)
// is one line:
//
//   t.push_back(change_command("set_read", set_read, Text{"guid"}, Flag{"read"}, State{}));
//
// The readers run in the order given; the first that fails answers the call
// and the body does not run. The readers of the call's own arguments come
// before the Store; those of the context's services (Endpoints, Network)
// never fail, so they may stand on either side of it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/endpoints.h"
#include "base/result.h"
#include "lib/answers.h"
#include "lib/args.h"
#include "lib/pools.h"
#include "lib/reply.h"

namespace tavlo::store {
struct Store;
}

namespace tavlo::app {

// What the tasks share: the managed Store, the pools, the job numbers and the
// outside services' addresses.
class Context {
 public:
  Context(size_t workers, base::ServiceEndpoints endpoints);
  ~Context();

  // The Store, or null while none is registered.
  std::shared_ptr<store::Store> store() const;
  void manage(std::shared_ptr<store::Store> store);

  WorkerPool& workers() { return workers_; }
  BlockingPool& blocking() { return blocking_; }
  uint64_t next_job_id() { return next_job_.fetch_add(1, std::memory_order_relaxed); }
  const base::ServiceEndpoints& endpoints() const { return endpoints_; }

 private:
  mutable std::mutex store_mutex_;
  std::shared_ptr<store::Store> store_;
  std::atomic<uint64_t> next_job_{1};
  base::ServiceEndpoints endpoints_;
  WorkerPool workers_;
  BlockingPool blocking_;
};

// One call: the command name, the arguments and the way back. Whoever holds
// it answers it once.
class Call {
 public:
  Call(std::string name, std::string args, Responder responder)
      : name_(std::move(name)), args_(std::move(args)), responder_(std::move(responder)) {}
  Call(Call&&) = default;
  Call& operator=(Call&&) = default;

  const std::string& name() const { return name_; }
  const Args& args() const { return args_; }
  Responder& responder() { return responder_; }
  void resolve(std::string json) { responder_.resolve(std::move(json)); }
  void reject(std::string error) { responder_.reject(std::move(error)); }

 private:
  std::string name_;
  Args args_;
  Responder responder_;
};

// The texts of a job that did not end with its body's own answer.
std::string job_failed_text(uint64_t job, const std::optional<std::string>& message);
std::string job_cancelled_text(uint64_t job);
// The text for a command that needs the Store before one is registered.
std::string state_not_managed_text(std::string_view command);

// Argument readers, one per JSON type of the command table.
struct Text {
  std::string_view key;
  using value_type = std::string;
};
struct Flag {
  std::string_view key;
  using value_type = bool;
};
// A boolean that may be left out (or null): false then.
struct OptionalFlag {
  std::string_view key;
  using value_type = bool;
};
struct OptionalText {
  std::string_view key;
  using value_type = std::optional<std::string>;
};
struct TextList {
  std::string_view key;
  using value_type = std::vector<std::string>;
};
// The Store: taken from the context, never from the JSON.
struct State {
  using value_type = std::shared_ptr<store::Store>;
};
// The outside services' addresses: taken from the context; never fails.
struct Endpoints {
  using value_type = base::ServiceEndpoints;
};

inline base::Result<std::string> read_arg(Context&, const Call& c, const Text& r) {
  return c.args().text(c.name(), r.key);
}
inline base::Result<bool> read_arg(Context&, const Call& c, const Flag& r) { return c.args().flag(c.name(), r.key); }
inline base::Result<bool> read_arg(Context&, const Call& c, const OptionalFlag& r) {
  return c.args().optional_flag(c.name(), r.key);
}
inline base::Result<std::optional<std::string>> read_arg(Context&, const Call& c, const OptionalText& r) {
  return c.args().optional_text(c.name(), r.key);
}
inline base::Result<std::vector<std::string>> read_arg(Context&, const Call& c, const TextList& r) {
  return c.args().text_list(c.name(), r.key);
}
inline base::Result<base::ServiceEndpoints> read_arg(Context& ctx, const Call&, const Endpoints&) {
  return ctx.endpoints();
}
inline base::Result<std::shared_ptr<store::Store>> read_arg(Context& ctx, const Call& c, const State&) {
  auto s = ctx.store();
  if (!s) return base::Error{state_not_managed_text(c.name())};
  return s;
}

namespace detail {

// Reads every argument in order; the first failure answers the call.
template <typename... Readers, size_t... I>
std::optional<std::tuple<typename Readers::value_type...>> read_all(Context& ctx, Call& call,
                                                                    const std::tuple<Readers...>& readers,
                                                                    std::index_sequence<I...>) {
  std::tuple<std::optional<typename Readers::value_type>...> got;
  bool ok = ([&] {
    auto r = read_arg(ctx, call, std::get<I>(readers));
    if (!r) {
      call.reject(r.error());
      return false;
    }
    std::get<I>(got) = std::move(*r);
    return true;
  }() && ...);
  if (!ok) return std::nullopt;
  return std::tuple<typename Readers::value_type...>(std::move(*std::get<I>(got))...);
}

// Bodies take the Store by reference; the task keeps the reference alive.
template <typename T>
T& unwrap(T& v) {
  return v;
}
inline store::Store& unwrap(std::shared_ptr<store::Store>& s) { return *s; }

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<base::Result<T>> : std::true_type {};

// Answers the call with what the body gave back: a Result (value or error
// text), a Status (null or error text) or a plain value.
template <typename R>
void answer(Call& call, R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, base::Status>) {
    if (r.ok()) {
      call.resolve("null");
    } else {
      call.reject(r.error());
    }
  } else if constexpr (is_result<T>::value) {
    if (r.ok()) {
      call.resolve(answer_json(std::forward<R>(r).value()));
    } else {
      call.reject(r.error());
    }
  } else {
    call.resolve(answer_json(r));
  }
}

template <typename Body, typename Values>
void run_body(Call& call, Body& body, Values& values) {
  answer(call, std::apply([&](auto&... v) { return body(unwrap(v)...); }, values));
}

// Runs `f`, answering `call` with the job's failure text if it throws.
template <typename F>
void guarded(Call& call, uint64_t job, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    call.reject(job_failed_text(job, std::string(e.what())));
  } catch (...) {
    call.reject(job_failed_text(job, std::nullopt));
  }
}

}  // namespace detail

// Where a command's body runs.
enum class Runs { main_thread, worker, blocking };

// A command of the table. `task` runs on the thread that `runs` names for the
// argument reading (a blocking command's task hands its body on from a worker).
struct Command {
  std::string name;
  Runs runs;
  std::function<void(Context&, Call&, uint64_t job)> task;
  // A command that changes the library: such commands run one at a time, in
  // the order they came, so that two quick changes of one article (saved,
  // then not) are stored in the order the reader made them.
  bool in_order = false;
};

// A body run at once on a worker (or, for Runs::main_thread, inside the dispatcher).
template <typename Body, typename... Readers>
Command immediate_command(std::string name, Runs runs, Body body, Readers... readers) {
  return {std::move(name), runs,
          [body = std::move(body), readers = std::make_tuple(readers...)](Context& ctx, Call& call, uint64_t job) mutable {
            detail::guarded(call, job, [&] {
              auto values = detail::read_all(ctx, call, readers, std::index_sequence_for<Readers...>{});
              if (!values) return;
              detail::run_body(call, body, *values);
            });
          }};
}

template <typename Body, typename... Readers>
Command worker_command(std::string name, Body body, Readers... readers) {
  return immediate_command(std::move(name), Runs::worker, std::move(body), readers...);
}

// A worker command that changes the library (see Command::in_order).
template <typename Body, typename... Readers>
Command change_command(std::string name, Body body, Readers... readers) {
  Command c = immediate_command(std::move(name), Runs::worker, std::move(body), readers...);
  c.in_order = true;
  return c;
}

template <typename Body, typename... Readers>
Command main_thread_command(std::string name, Body body, Readers... readers) {
  return immediate_command(std::move(name), Runs::main_thread, std::move(body), readers...);
}

// A body handed to the blocking pool with its arguments (and its own Store
// reference); the worker is free while the job runs. The job answers the call.
template <typename Body, typename... Readers>
Command blocking_command(std::string name, Body body, Readers... readers) {
  return {std::move(name), Runs::blocking,
          [body = std::move(body), readers = std::make_tuple(readers...)](Context& ctx, Call& call, uint64_t job) {
            detail::guarded(call, job, [&] {
              auto values = detail::read_all(ctx, call, readers, std::index_sequence_for<Readers...>{});
              if (!values) return;
              uint64_t blocking_job = ctx.next_job_id();
              Call moved = std::move(call);
              moved.responder().set_unanswered_text(job_cancelled_text(blocking_job));
              ctx.blocking().post(make_job(
                  [body, values = std::move(*values), moved = std::move(moved), blocking_job]() mutable {
                    detail::guarded(moved, blocking_job, [&] { detail::run_body(moved, body, values); });
                    // The Store reference and the arguments go with the job, now.
                  }));
            });
          }};
}

}  // namespace tavlo::app
