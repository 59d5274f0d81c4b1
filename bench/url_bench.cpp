// Address parsing and serialising speed: refresh and discovery resolve every
// link of every feed. Reports addresses per second over the inputs of the
// URL conformance table (those that parse, each against its base).

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/test_json.h"
#include "url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<tavlo::url::Url> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::ifstream in(std::string(TAVLO_TEST_DATA) + "/urltestdata.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    auto table = tavlo::testing::parse_test_json(s.str());
    std::vector<Input> out;
    for (const auto& c : table.array) {
      if (!c.is_object()) continue;
      Input i;
      i.text = c.find("input")->string;
      const auto* b = c.find("base");
      if (b && b->is_string()) {
        i.base = tavlo::url::parse(b->string);
        if (!i.base) continue;
      }
      out.push_back(std::move(i));
    }
    return out;
  }();
  return all;
}

// Every input of the table, failures included.
void BM_ParseAndSerialise(benchmark::State& state) {
  const auto& all = inputs();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& i : all) {
      auto u = tavlo::url::parse(i.text, i.base ? &*i.base : nullptr);
      if (u) {
        benchmark::DoNotOptimize(u->href().data());
        bytes += u->href().size();
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * all.size()));
  state.counters["addresses/s"] = benchmark::Counter(double(state.iterations() * all.size()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ParseAndSerialise);

// Typical feed links against a page address, as discovery and refresh see them.
void BM_ResolveFeedLinks(benchmark::State& state) {
  auto base = tavlo::url::parse("https://www.example.com/blog/2024/05/a-post-title?utm_source=x");
  const char* links[] = {
      "/feed.xml",
      "feed.atom",
      "https://www.example.com/blog/2024/05/another-post/",
      "//cdn.example.net/images/photo-1234.jpg",
      "https://journals.example.org/rss/current.xml?format=rss2&amp;lang=en",
      "../../archive/index.html#top",
  };
  for (auto _ : state)
    for (const char* l : links) {
      auto u = tavlo::url::parse(l, &*base);
      benchmark::DoNotOptimize(u->href().data());
    }
  state.counters["addresses/s"] =
      benchmark::Counter(double(state.iterations() * std::size(links)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveFeedLinks);

}  // namespace

BENCHMARK_MAIN();
