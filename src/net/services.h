#pragma once
// What the clients of the outside services take from outside: the service
// addresses, the HTTP GET routine, the NCBI gate and its back-off. The
// program uses the defaults; tests point them at a loopback server and
// shorten the waits.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/endpoints.h"
#include "net/gate.h"
#include "net/http.h"

namespace tavlo::net {

struct Services {
  base::ServiceEndpoints endpoints = base::default_endpoints();
  HttpGet http_get = [](std::string_view address, std::optional<std::string_view> accept) {
    return http_get_text(address, accept);
  };
  NcbiGate* gate = &ncbi_gate();
  // The first back-off after an answer 429; the second is twice as long.
  std::chrono::milliseconds ncbi_backoff{1000};
};

// The program's own: real addresses, the real HTTP GET, the process-wide gate.
inline const Services& default_services() {
  static const Services services;
  return services;
}

}  // namespace tavlo::net
