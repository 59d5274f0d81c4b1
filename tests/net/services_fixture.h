#pragma once
// The outside services pointed at a loopback fixture server, with a private
// NCBI gate and short waits so that tests run fast.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/gate.h"
#include "net/services.h"
#include "support/http_server.h"

namespace tavlo::testing {

struct LoopbackServices {
  HttpServer server;
  net::NcbiGate gate{std::chrono::milliseconds(1)};
  net::Services services;

  LoopbackServices() {
    services.endpoints.eutils_base = server.url("/eutils/");
    services.endpoints.arxiv_query_base = server.url("/api/query");
    services.endpoints.europepmc_search_base = server.url("/epmc/search");
    services.endpoints.doi_resolver_base = "https://doi.test/";
    services.endpoints.pubmed_article_base = "https://pubmed.test/";
    services.endpoints.europepmc_article_base = "https://epmc.test/articles/";
    services.gate = &gate;
    services.ncbi_backoff = std::chrono::milliseconds(20);
    for (const std::string* a : {&services.endpoints.eutils_base, &services.endpoints.arxiv_query_base,
                                 &services.endpoints.europepmc_search_base})
      EXPECT_TRUE(a->starts_with("http://127.0.0.1:")) << *a;
  }

  // The address of `target` on the server, checked to be a loopback one.
  std::string url(std::string_view target) const {
    std::string u = server.url(target);
    EXPECT_TRUE(u.starts_with("http://127.0.0.1:")) << u;
    return u;
  }
};

}  // namespace tavlo::testing
