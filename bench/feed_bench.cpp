// Speed of parse_feed on generated feeds, beside libxml2's xmlTextReader
// merely walking the same bytes (the bound to compare with) and our own pull
// reader walking them. Hostile shapes (one author element naming a crowd, a
// page announcing a crowd of feeds) must read at the rate of ordinary feeds.

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <malloc.h>
#include <unicode/ucnv.h>

#include <string>

#include "base/utf8.h"
#include "feed/discovery.h"
#include "feed/parser.h"
#include "net/encoding.h"
#include "xml/reader.h"

namespace {

// About 5 KB of escaped HTML per article, with named and numeric references.
std::string html_body(int n, bool escaped) {
  std::string p = escaped ? "&lt;p&gt;" : "<p>";
  std::string cp = escaped ? "&lt;/p&gt;" : "</p>";
  std::string amp = escaped ? "&amp;amp;" : "&amp;";
  std::string nb = escaped ? "&amp;nbsp;" : "&nbsp;";
  std::string img = escaped ? "&lt;img src=&quot;https://example.org/img/" + std::to_string(n) + ".jpg&quot;&gt;"
                            : "<img src=\"https://example.org/img/" + std::to_string(n) + ".jpg\">";
  std::string out = img;
  while (out.size() < 5000) {
    out += p + "Paragraph of article " + std::to_string(n) + " with caf&#233; " + amp + " more" + nb +
           "text &#x2014; the quick brown fox jumps over the lazy dog, again and again, " +
           "until the paragraph is long enough to look like a real one." + cp + "\n";
  }
  return out;
}

std::string rss_feed(int items) {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\">\n"
      "<channel>\n<title>Bench &amp; Feed</title>\n<link>https://example.org/</link>\n"
      "<description>Generated</description>\n";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    d += "<item>\n<title>Article " + n + " &amp;amp; friends</title>\n<link>https://example.org/a/" + n +
         "</link>\n<guid isPermaLink=\"false\">urn:bench:" + n + "</guid>\n<pubDate>Tue, 05 Mar 2024 10:20:30 +0100"
         "</pubDate>\n<dc:creator>Ann Lee, Bo Chan</dc:creator>\n<media:thumbnail url=\"https://example.org/t/" +
         n + ".png\"/>\n<description>" + html_body(i, true) + "</description>\n</item>\n";
  }
  return d + "</channel>\n</rss>\n";
}

std::string atom_feed(int items) {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<title>Bench Atom</title>\n<link rel=\"self\" href=\"https://example.org/atom\"/>\n"
      "<link href=\"https://example.org/\"/>\n<id>urn:bench</id>\n<updated>2024-03-05T10:20:30Z</updated>\n";
  for (int i = 0; i < items; ++i) {
    std::string n = std::to_string(i);
    d += "<entry>\n<title type=\"html\">Entry " + n + " &amp;amp; co</title>\n<link rel=\"alternate\" "
         "href=\"https://example.org/e/" + n + "\"/>\n<id>urn:bench:entry:" + n +
         "</id>\n<updated>2024-03-05T10:20:30Z</updated>\n<published>2024-03-04T08:00:00.123+02:00</published>\n"
         "<author><name>Ann Lee</name><email>ann@example.org</email></author>\n<summary type=\"html\">"
         "Short summary of entry " + n + "</summary>\n";
    // Half the entries carry their HTML in CDATA, half escaped.
    if (i % 2)
      d += "<content type=\"html\"><![CDATA[" + html_body(i, false) + "]]></content>\n</entry>\n";
    else
      d += "<content type=\"html\">" + html_body(i, true) + "</content>\n</entry>\n";
  }
  return d + "</feed>\n";
}

const std::string& rss_large() {
  static const std::string s = rss_feed(1000);
  return s;
}
const std::string& atom_large() {
  static const std::string s = atom_feed(1000);
  return s;
}
const std::string& rss_typical() {
  static const std::string s = rss_feed(11);  // about 60 KB
  return s;
}

void run_parse(benchmark::State& state, const std::string& doc) {
  size_t items = 0;
  for (auto _ : state) {
    auto r = tavlo::feed::parse_feed(doc, "https://example.org/feed");
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    items += r->items.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.counters["KB"] = static_cast<double>(doc.size()) / 1024.0;
}

void run_libxml2(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
    int ret;
    size_t nodes = 0;
    while ((ret = xmlTextReaderRead(r)) == 1) ++nodes;
    xmlFreeTextReader(r);
    if (ret != 0) {
      state.SkipWithError("libxml2 failed");
      return;
    }
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void run_walk(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    tavlo::xml::Reader r(doc, tavlo::xml::Options{.trim_text = true});
    size_t events = 0;
    tavlo::xml::Event e;
    while ((e = r.next()) != tavlo::xml::Event::eof && e != tavlo::xml::Event::error) ++events;
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// One item whose dc:creator names distinct people until the feed is `bytes`
// long, each name `name` and a number.
std::string crowd_feed(size_t bytes, std::string_view separator, std::string_view name = "Name") {
  std::string d = "<rss><channel><title>Crowd</title><item><guid>crowd</guid><dc:creator>";
  for (size_t i = 0; d.size() < bytes; ++i) {
    if (i) d += separator;
    d += name;
    d += std::to_string(i);
  }
  return d + "</dc:creator></item></channel></rss>";
}

// A page of `bytes` whose head announces distinct feeds (by paths, or by
// whole addresses), and an ordinary page of the same size: a few
// announcements, then paragraphs.
std::string announcing_page(size_t bytes, std::string_view site = "") {
  std::string d = "<html><head>\n";
  for (size_t i = 0; d.size() < bytes; ++i)
    d += "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"" + std::string(site) + "/feeds/" +
         std::to_string(i) + ".xml\">\n";
  return d + "</head></html>";
}
std::string ordinary_page(size_t bytes) {
  std::string d = "<html><head>\n<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed.xml\">\n"
                  "<link rel=\"stylesheet\" href=\"/site.css\">\n</head><body>\n";
  while (d.size() < bytes) d += "<p>A paragraph of an ordinary page, <a href=\"/elsewhere\">with a link</a>.</p>\n";
  return d + "</body></html>";
}

void BM_ParseFeed_CommaCrowd(benchmark::State& state) {
  const std::string doc = crowd_feed(static_cast<size_t>(state.range(0)), ", ");
  run_parse(state, doc);
}
void BM_ParseFeed_AndCrowd(benchmark::State& state) {
  const std::string doc = crowd_feed(static_cast<size_t>(state.range(0)), " and ");
  run_parse(state, doc);
}
// Names that are not ASCII take the Unicode path.
void BM_ParseFeed_AccentedCrowd(benchmark::State& state) {
  const std::string doc = crowd_feed(static_cast<size_t>(state.range(0)), ", ", "M\u00FCller");
  run_parse(state, doc);
}
void run_discover(benchmark::State& state, const std::string& page) {
  size_t found = 0;
  for (auto _ : state) {
    auto feeds = tavlo::feed::discover_feeds(page, "https://example.org/blog/post");
    found = feeds.size();
    benchmark::DoNotOptimize(feeds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["KB"] = static_cast<double>(page.size()) / 1024.0;
  state.counters["feeds"] = static_cast<double>(found);
}
void BM_Discover_Crowd(benchmark::State& state) { run_discover(state, announcing_page(static_cast<size_t>(state.range(0)))); }
void BM_Discover_AddressCrowd(benchmark::State& state) {
  run_discover(state, announcing_page(static_cast<size_t>(state.range(0)), "https://feeds.example.org"));
}
void BM_Discover_Ordinary(benchmark::State& state) {
  run_discover(state, ordinary_page(static_cast<size_t>(state.range(0))));
}

// A body becoming text: UTF-8 through decode_body must cost what the plain
// lossy reading costs; a declared Latin-1 body goes through the converter.
void run_decode(benchmark::State& state, const std::string& body, std::string_view content_type) {
  for (auto _ : state) benchmark::DoNotOptimize(tavlo::net::decode_body(body, content_type));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
void BM_DecodeBody_Utf8Rss5MB(benchmark::State& s) { run_decode(s, rss_large(), "application/rss+xml; charset=utf-8"); }
void BM_LossyUtf8_Rss5MB(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(tavlo::base::lossy_utf8(rss_large()));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * rss_large().size()));
}
void BM_DecodeBody_Latin1Rss5MB(benchmark::State& s) { run_decode(s, rss_large(), "application/rss+xml; charset=ISO-8859-1"); }

// A 5 MB RSS feed of news in a language, written in UTF-8 and then in the
// legacy encoding its publishers use, declared in the XML declaration and by
// the server: the cost of reading a body in its encoding and parsing it.
std::string news_feed(std::string_view encoding, std::string_view title, std::string_view paragraph) {
  std::string d = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
                  "\"?>\n<rss version=\"2.0\">\n<channel>\n<title>" + std::string(title) +
                  "</title>\n<link>https://example.org/</link>\n";
  for (int i = 0; d.size() < 5'000'000; ++i) {
    const std::string n = std::to_string(i);
    d += "<item>\n<title>" + std::string(title) + " " + n + "</title>\n<link>https://example.org/a/" + n +
         "</link>\n<guid>urn:news:" + n + "</guid>\n<pubDate>Tue, 05 Mar 2024 10:20:30 +0100</pubDate>\n<description>";
    for (int k = 0; k < 12; ++k) d += "&lt;p&gt;" + std::string(paragraph) + "&lt;/p&gt;\n";
    d += "</description>\n</item>\n";
  }
  return d + "</channel>\n</rss>\n";
}

// `utf8` in the encoding ICU calls `name`.
std::string encode(const std::string& utf8, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  std::string out(utf8.size() * 2 + 16, '\0');
  const int32_t n = ucnv_convert(name, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &err);
  out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
  return out;
}

constexpr std::string_view kLatinTitle = "Not\u00EDcias da Regi\u00E3o";
constexpr std::string_view kLatinText =
    "Ele disse \u201Csim\u201D \u2014 e a multid\u00E3o aplaudiu na pra\u00E7a; a revolu\u00E7\u00E3o "
    "come\u00E7ou cedo, \u00E0s seis, com caf\u00E9 e p\u00E3o para todos os que l\u00E1 estavam.";
constexpr std::string_view kChineseTitle = "\u65B0\u95FB\u6458\u8981";
constexpr std::string_view kChineseText =
    "\u671D\u9556\u57FA\u5728\u4F1A\u8BAE\u4E0A\u8868\u793A\uFF0C\u4ECA\u5E74\u7684\u7ECF\u6D4E"
    "\u589E\u957F\u5C06\u4FDD\u6301\u7A33\u5B9A\uFF0C\u5E02\u573A\u4FE1\u5FC3\u9010\u6B65\u6062"
    "\u590D\u3002\u8BB0\u8005 Li Wei \u62A5\u9053\u3002";

const std::string& utf8_news() {
  static const std::string s = news_feed("UTF-8", kLatinTitle, kLatinText);
  return s;
}
const std::string& windows1252_news() {
  static const std::string s = encode(news_feed("windows-1252", kLatinTitle, kLatinText), "windows-1252");
  return s;
}
const std::string& gbk_news() {
  static const std::string s = encode(news_feed("GBK", kChineseTitle, kChineseText), "GBK");
  return s;
}

void run_decode_and_parse(benchmark::State& state, const std::string& body, std::string_view content_type) {
  size_t items = 0;
  for (auto _ : state) {
    auto r = tavlo::feed::parse_feed(tavlo::net::decode_body(body, content_type), "https://example.org/feed");
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    items += r->items.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
void BM_DecodeAndParse_Utf8News5MB(benchmark::State& s) {
  run_decode_and_parse(s, utf8_news(), "application/rss+xml; charset=utf-8");
}
void BM_DecodeAndParse_Windows1252News5MB(benchmark::State& s) {
  run_decode_and_parse(s, windows1252_news(), "application/rss+xml; charset=windows-1252");
}
void BM_DecodeAndParse_GbkNews5MB(benchmark::State& s) {
  run_decode_and_parse(s, gbk_news(), "application/rss+xml; charset=GBK");
}
void BM_DecodeBody_Utf8News5MB(benchmark::State& s) {
  run_decode(s, utf8_news(), "application/rss+xml; charset=utf-8");
}
void BM_DecodeBody_Windows1252News5MB(benchmark::State& s) {
  run_decode(s, windows1252_news(), "application/rss+xml; charset=windows-1252");
}
void BM_DecodeBody_GbkNews5MB(benchmark::State& s) { run_decode(s, gbk_news(), "application/rss+xml; charset=GBK"); }

void BM_ParseFeed_Rss5MB(benchmark::State& s) { run_parse(s, rss_large()); }
void BM_ParseFeed_Atom5MB(benchmark::State& s) { run_parse(s, atom_large()); }
void BM_ParseFeed_Rss60KB(benchmark::State& s) { run_parse(s, rss_typical()); }
void BM_Libxml2Walk_Rss5MB(benchmark::State& s) { run_libxml2(s, rss_large()); }
void BM_Libxml2Walk_Atom5MB(benchmark::State& s) { run_libxml2(s, atom_large()); }
void BM_Libxml2Walk_Rss60KB(benchmark::State& s) { run_libxml2(s, rss_typical()); }
void BM_XmlReaderWalk_Rss5MB(benchmark::State& s) { run_walk(s, rss_large()); }
void BM_XmlReaderWalk_Atom5MB(benchmark::State& s) { run_walk(s, atom_large()); }

BENCHMARK(BM_ParseFeed_Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Walk_Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReaderWalk_Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFeed_Atom5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Walk_Atom5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReaderWalk_Atom5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFeed_Rss60KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Walk_Rss60KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LossyUtf8_Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Utf8Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Latin1Rss5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Utf8News5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_Windows1252News5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBody_GbkNews5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndParse_Utf8News5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndParse_Windows1252News5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndParse_GbkNews5MB)->Unit(benchmark::kMillisecond);
// 256 KB, 1 MB and 10 MB: the rate must not fall as the size grows. The warm-up
// lets the allocator keep the pages of the large texts from one run to the
// next (see main), as it keeps those of the ordinary feeds' small pieces.
BENCHMARK(BM_ParseFeed_CommaCrowd)->Arg(256 << 10)->Arg(1 << 20)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFeed_AndCrowd)->Arg(256 << 10)->Arg(1 << 20)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFeed_AccentedCrowd)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discover_Crowd)->Arg(256 << 10)->Arg(1 << 20)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discover_AddressCrowd)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discover_Ordinary)->Arg(10 << 20)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the allocator instead of going back to the system:
  // on some machines (virtual ones above all) a fresh page costs tens of
  // microseconds, and a run that takes new pages for every large text would
  // measure the machine rather than the reader.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
