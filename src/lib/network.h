#pragma once
// The outside services a blocking body talks to, handed to it as one more
// argument: the context's service addresses, the HTTP GET routine and the
// process-wide NCBI gate. Never read from the call's JSON, so it cannot fail.

#include "lib/task.h"
#include "net/services.h"

namespace tavlo::app {

struct Network {
  using value_type = net::Services;
};

inline base::Result<net::Services> read_arg(Context& ctx, const Call&, const Network&) {
  net::Services services;
  services.endpoints = ctx.endpoints();
  return services;
}

}  // namespace tavlo::app
