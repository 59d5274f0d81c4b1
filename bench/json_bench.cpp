// Reading and writing the shared library file: our record readers and the
// pretty writer on a generated file of 20,000 saved articles, with simdjson's
// parse of the same text beside them as the bound to compare with.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>

#include "library_gen.h"
#include "store/record_reader.h"
#include "store/sync.h"

namespace {

using namespace tavlo;

// The text is built and serialised only on the first call, inside a function-local static, so the
// read, skip and simdjson benchmarks share one text and none of them times its generation. The
// size goes to stderr once, in bytes / 1e6.
const std::string& library_text() {
  static const std::string text = [] {
    auto t = store::serialise_library(bench::generated_library(20'000));
    std::fprintf(stderr, "library file: %.1f MB\n", static_cast<double>(t.size()) / 1e6);
    return t;
  }();
  return text;
}

void BM_ReadLibrary(benchmark::State& state) {
  const std::string& text = library_text();
  for (auto _ : state) {
    // Each iteration parses the whole text into records. A failed result stops the benchmark with
    // the reader's own message.
    auto lib = store::read_library(text);
    if (!lib) state.SkipWithError(lib.error().c_str());
    benchmark::DoNotOptimize(lib);
  }
  // Throughput counts the whole text once per iteration: for example, 40 iterations over a
  // 30,000,000-byte text count 1.2 GB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLibrary)->Unit(benchmark::kMillisecond);

// Only the scan: every value checked and passed over, nothing stored.
void BM_SkipLibrary(benchmark::State& state) {
  const std::string& text = library_text();
  for (auto _ : state) {
    // A new Reader on each iteration, so every scan starts from the first byte.
    json::Reader r(text);
    auto v = r.skip();
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipLibrary)->Unit(benchmark::kMillisecond);

void BM_WriteLibrary(benchmark::State& state) {
  // The library is generated outside the loop, so only serialisation is timed.
  const auto lib = bench::generated_library(20'000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = store::serialise_library(lib);
    // Only the last output's length is kept, and the byte count below uses it for every iteration.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLibrary)->Unit(benchmark::kMillisecond);

// simdjson's DOM parse of the same text (a generic document, no records).
void BM_SimdjsonDom(benchmark::State& state) {
  const std::string& text = library_text();
  // The padded copy and the parser are made once, so the loop times only the parse; the parser's
  // buffers are reused from one iteration to the next.
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(padded);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

// simdjson's on-demand API building the same records (every Item field read
// into an Item), the closest like-for-like comparison.
void BM_SimdjsonOnDemandItems(benchmark::State& state) {
  const std::string& text = library_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  // A JSON null clears the optional; any other value is read as a string and copied.
  auto opt_text = [](simdjson::ondemand::value v, std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
    } else {
      std::string_view s = v.get_string();
      out = std::string(s);
    }
  };
  auto opt_int = [](simdjson::ondemand::value v, std::optional<int64_t>& out) {
    if (v.is_null())
      out.reset();
    else
      out = int64_t(v.get_int64());
  };
  for (auto _ : state) {
    // The vector is new on each iteration, so allocating the 20,000 items is timed, as it is in
    // the record reader's benchmark.
    std::vector<store::Item> items;
    auto doc = parser.iterate(padded);
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key();
      // Only the top-level "saved" array is walked. The values of other keys are not read, and the
      // on-demand parser passes over them.
      if (key != "saved") continue;
      for (auto element : field.value().get_array()) {
        store::Item it;
        // Each member is matched by key to one Item field; a key that matches none is passed over
        // without reading its value.
        for (auto m : element.get_object()) {
          std::string_view k = m.unescaped_key();
          simdjson::ondemand::value v = m.value();
          if (k == "guid") it.guid = std::string(std::string_view(v.get_string()));
          else if (k == "title") it.title = std::string(std::string_view(v.get_string()));
          else if (k == "summary") it.summary = std::string(std::string_view(v.get_string()));
          else if (k == "content") it.content = std::string(std::string_view(v.get_string()));
          else if (k == "author") it.author = std::string(std::string_view(v.get_string()));
          else if (k == "link") opt_text(v, it.link);
          else if (k == "imageUrl") opt_text(v, it.imageUrl);
          else if (k == "published") it.published = v.get_int64();
          else if (k == "isRead") it.isRead = v.get_bool();
          else if (k == "isSaved") it.isSaved = v.get_bool();
          else if (k == "savedAt") opt_int(v, it.savedAt);
          else if (k == "note") opt_text(v, it.note);
          else if (k == "doi") opt_text(v, it.doi);
          else if (k == "pmid") opt_text(v, it.pmid);
          else if (k == "journal") opt_text(v, it.journal);
          else if (k == "pdfUrl") opt_text(v, it.pdfUrl);
          else if (k == "citationCount") it.citationCount = v.get_int64();
          else if (k == "isOpenAccess") it.isOpenAccess = v.get_bool();
          else if (k == "sourceAddress") it.sourceAddress = std::string(std::string_view(v.get_string()));
          else if (k == "sourceTitle") it.sourceTitle = std::string(std::string_view(v.get_string()));
          else if (k == "sourceIconUrl") opt_text(v, it.sourceIconUrl);
          else if (k == "isPaper") it.isPaper = v.get_bool();
          else if (k == "updatedAt") it.updatedAt = v.get_int64();
          else if (k == "deletedAt") opt_int(v, it.deletedAt);
        }
        // Moved so that the strings are not copied a second time.
        items.push_back(std::move(it));
      }
    }
    // 20,000 must equal the count given to generated_library in library_text; changing one without
    // the other makes this benchmark stop with an error.
    if (items.size() != 20'000) state.SkipWithError("simdjson read the wrong number of items");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonOnDemandItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
