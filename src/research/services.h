#pragma once
// What the research clients take from outside: the service addresses, the
// HTTP GET routine, the NCBI gate and its back-off. The program uses the
// defaults; tests point them at a loopback server and shorten the waits.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/endpoints.h"
#include "feed/http.h"
#include "pubmed/gate.h"

namespace tavlo::research {

struct Services {
  base::ServiceEndpoints endpoints = base::default_endpoints();
  feed::HttpGet http_get = [](std::string_view address, std::optional<std::string_view> accept) {
    return feed::http_get_text(address, accept);
  };
  pubmed::NcbiGate* gate = &pubmed::ncbi_gate();
  // The first back-off after an answer 429; the second is twice as long.
  std::chrono::milliseconds ncbi_backoff{1000};
};

// The program's own: real addresses, the real HTTP GET, the process-wide gate.
inline const Services& default_services() {
  static const Services services;
  return services;
}

}  // namespace tavlo::research
