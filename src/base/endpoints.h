#pragma once
// The addresses of the outside services, in one value. The shipped program
// always uses the defaults; tests point them at a loopback server.

#include <string>

namespace tavlo::base {

struct ServiceEndpoints {
  std::string eutils_base = "https://eutils.ncbi.nlm.nih.gov/entrez/eutils/";
  std::string doi_resolver_base = "https://doi.org/";
  std::string pubmed_article_base = "https://pubmed.ncbi.nlm.nih.gov/";
  std::string europepmc_article_base = "https://europepmc.org/articles/";
  std::string arxiv_query_base = "https://export.arxiv.org/api/query";
  std::string europepmc_search_base = "https://www.ebi.ac.uk/europepmc/webservices/rest/search";
};

// The program's fixed values.
inline const ServiceEndpoints& default_endpoints() {
  static const ServiceEndpoints endpoints;
  return endpoints;
}

}  // namespace tavlo::base
