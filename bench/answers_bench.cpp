// Speed of the readers of research answers on markup nested 2,000 to
// 300,000 deep, beside the same readers on a plain answer of the same size:
// PubMed's efetch reader (scripts, fractions, roots and plain elements in a
// title), Europe PMC's abstract reader and the HTML text helpers. The time
// per byte must stay that of the plain answer however deep the nesting: a
// hostile or broken answer must not hold a refresh for minutes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "html/text.h"
#include "pubmed/efetch.h"
#include "research/europepmc.h"

namespace {

struct Shape {
  const char* open;
  const char* innermost;
  const char* close;
};

// 0 is the plain answer: text alone, as long as the nested one of that depth.
const Shape kShapes[] = {
    {"", "", ""},
    {"<sup>a", "", "</sup>"},
    {"<sup>2", "", "</sup>"},
    {"<i>a", "", "</i>"},
    {"<mml:msup><mml:mi>x</mml:mi>", "<mml:mn>2</mml:mn>", "</mml:msup>"},
    {"<mml:mfrac><mml:mn>1</mml:mn>", "<mml:mn>2</mml:mn>", "</mml:mfrac>"},
    {"<mml:msqrt>", "<mml:mi>y</mml:mi>", "</mml:msqrt>"},
    {"<mml:mrow><mml:mi>m</mml:mi>", "", "</mml:mrow>"},
};

std::string nested(const Shape& s, int64_t depth) {
  std::string out;
  for (int64_t k = 0; k < depth; ++k) out += s.open;
  out += s.innermost;
  for (int64_t k = 0; k < depth; ++k) out += s.close;
  return out;
}

// The markup of shape `shape` at `depth`, or for shape 0 plain words as long
// as the sup shape's markup at that depth.
std::string markup(int shape, int64_t depth) {
  if (shape != 0) return nested(kShapes[shape], depth);
  const size_t size = nested(kShapes[1], depth).size();
  std::string out;
  while (out.size() < size) out += "plain words ";
  return out;
}

std::string efetch_answer(int shape, int64_t depth) {
  const bool math = shape >= 4;
  return "<?xml version=\"1.0\"?><PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>1</PMID><Article>"
         "<ArticleTitle>" +
         std::string(math ? "<mml:math xmlns:mml=\"http://www.w3.org/1998/Math/MathML\">" : "") +
         markup(shape, depth) + (math ? "</mml:math>" : "") +
         "</ArticleTitle></Article></MedlineCitation></PubmedArticle></PubmedArticleSet>";
}

std::string europepmc_answer(int shape, int64_t depth) {
  return "{\"resultList\":{\"result\":[{\"title\":\"T\",\"abstractText\":\"" + markup(shape, depth) + "\"}]}}";
}

void depths(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1, 2, 3, 4, 5, 6, 7})
    for (int64_t depth : {2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000}) b->Args({shape, depth});
}

void html_depths(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1, 2, 3})
    for (int64_t depth : {2000, 8000, 32000, 128000, 300000}) b->Args({shape, depth});
}

void BM_PubmedReader(benchmark::State& state) {
  const std::string body = efetch_answer(static_cast<int>(state.range(0)), state.range(1));
  const tavlo::base::ServiceEndpoints endpoints = tavlo::base::default_endpoints();
  for (auto _ : state) {
    auto items = tavlo::pubmed::read_pubmed_articles(body, "bench", endpoints);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}

void BM_EuropePmcReader(benchmark::State& state) {
  const std::string body = europepmc_answer(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) {
    auto items = tavlo::research::read_europepmc_answer(body, "bench");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = markup(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(tavlo::html::html_to_text(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_HtmlExcerpt(benchmark::State& state) {
  const std::string html = markup(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(tavlo::html::html_excerpt(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_DecodeEntities(benchmark::State& state) {
  // References of every kind, back to back, many of them broken.
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "&amp;lt;&#233;&#x;&#65&&#;&eacute;&rarr;";
  for (auto _ : state) benchmark::DoNotOptimize(tavlo::html::decode_entities(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PubmedReader)->Apply(depths)->ArgNames({"shape", "depth"})->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EuropePmcReader)->Apply(depths)->ArgNames({"shape", "depth"})->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToText)->Apply(html_depths)->ArgNames({"shape", "depth"})->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlExcerpt)->Apply(html_depths)->ArgNames({"shape", "depth"})->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEntities)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the allocator, so that a run measures the
  // readers rather than the machine's cost of fresh pages (see feed_bench).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
