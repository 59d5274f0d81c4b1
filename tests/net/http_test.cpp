// The HTTP GET routine against the loopback fixture server.

#include "net/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/http_server.h"

namespace tavlo::net {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tavlo::testing::HttpServer;
namespace fx = tavlo::testing;

constexpr size_t kLimit = 10485760;

// Short time-outs so the slow cases take a fraction of a second.
HttpSettings quick() {
  HttpSettings s;
  s.connect_timeout = milliseconds(2000);
  s.read_timeout = milliseconds(300);
  return s;
}

// For cases that test no time-out: a busy machine may stall a loopback
// answer longer than the short read time-out.
HttpSettings patient() {
  HttpSettings s = quick();
  s.read_timeout = milliseconds(10000);
  return s;
}

FetchResult get(const std::string& address, std::optional<std::string_view> accept = std::nullopt,
                const HttpSettings& settings = quick()) {
  EXPECT_THAT(address, StartsWith("http://127.0.0.1:"));
  return http_get_text(address, accept, settings);
}

FetchResult slow_get(const std::string& address) { return get(address, std::nullopt, patient()); }

std::string message_of(const FetchResult& r) { return r.ok() ? "(ok: " + r.value().substr(0, 40) + ")" : r.error().message; }

TEST(HttpGet, ReturnsTheBodyOfSuccessfulAnswers) {
  HttpServer server;
  server.on("/feed", fx::respond(200, "<rss>hello</rss>", {{"Content-Type", "application/rss+xml"}}));
  server.on("/empty", fx::respond(200, ""));
  server.on("/none", fx::raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  server.on("/chunked", fx::respond_chunked(200, std::string(10000, 'c'), {}, 777));
  server.on("/unframed", fx::respond_unframed(200, "until close"));
  server.on("/other", fx::respond(399, "not a redirect", {{"Location", "/feed"}}));
  server.on("/noloc", fx::respond(302, "a redirect without a location"));

  EXPECT_EQ(*get(server.url("/feed")), "<rss>hello</rss>");
  EXPECT_EQ(*get(server.url("/empty")), "");
  EXPECT_EQ(*get(server.url("/none")), "");
  EXPECT_EQ(*get(server.url("/chunked")), std::string(10000, 'c'));
  EXPECT_EQ(*get(server.url("/unframed")), "until close");
  // Only 300 to 398 with a Location is a redirect; others are answers.
  EXPECT_EQ(*get(server.url("/other")), "not a redirect");
  EXPECT_EQ(*get(server.url("/noloc")), "a redirect without a location");
  EXPECT_EQ(server.count("/feed"), 1u);
}

TEST(HttpGet, StatusesOf400AndAboveFailWithTheirCode) {
  HttpServer server;
  for (int status : {400, 404, 429, 500, 503}) {
    std::string path = "/s" + std::to_string(status);
    server.on(path, fx::respond(status, "error page"));
    FetchResult r = get(server.url(path));
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error().status, status);
    EXPECT_EQ(r.error().message, "the server answered " + std::to_string(status));
  }
  // The body of such an answer is not read, so an endless one does not hang.
  server.on("/endless404", fx::respond_head(404).then_endless());
  server.on("/hanging500", fx::respond_head(500, {{"Content-Length", "1000"}}).then_hang());
  FetchResult e = get(server.url("/endless404"));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), (FetchError{404, "the server answered 404"}));
  FetchResult h = get(server.url("/hanging500"));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), (FetchError{500, "the server answered 500"}));
}

TEST(HttpGet, FollowsFourRedirectsAndFailsOnTheFifth) {
  HttpServer server;
  // /a0 -> /a1 -> ... each answer a redirect to the next.
  const int codes[] = {301, 302, 303, 307, 308, 300, 398};
  for (int i = 0; i < 7; ++i)
    server.on("/a" + std::to_string(i), fx::redirect(codes[i], "/a" + std::to_string(i + 1)));
  server.on("/a7", fx::respond(200, "end of the chain"));

  // Starting at /a3: four redirects (/a3 to /a7), then the body.
  EXPECT_EQ(*get(server.url("/a3")), "end of the chain");
  EXPECT_EQ(server.count("/a7"), 1u);

  // Starting at /a2: the fifth answer is itself a redirect.
  FetchResult r = get(server.url("/a2"));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().status.has_value());
  EXPECT_THAT(r.error().message, HasSubstr("Too Many Redirects"));
  EXPECT_EQ(server.count("/a7"), 1u);  // never reached
}

TEST(HttpGet, ResolvesEachLocationAgainstTheCurrentAddress) {
  HttpServer server;
  server.on("/dir/start", fx::redirect(302, "next?x=1"));
  server.on("/dir/next", fx::redirect(301, "//127.0.0.1:" + std::to_string(server.port()) + "/abs"));
  server.on("/abs", fx::redirect(307, server.url("/final")));
  server.on("/final", fx::respond(200, "arrived"));
  EXPECT_EQ(*get(server.url("/dir/start"), "text/x-test"), "arrived");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].target, "/dir/next?x=1");
  // User-Agent and Accept go with every hop.
  for (const auto& q : reqs) {
    EXPECT_EQ(q.header("user-agent"), kUserAgent);
    EXPECT_EQ(q.header("accept"), "text/x-test");
  }
}

TEST(HttpGet, ARedirectWhoseLocationDoesNotResolveFails) {
  HttpServer server;
  // A redirect answer that cannot be followed: its body is not the answer.
  server.on("/bad-location", fx::respond(302, "<rss>not this</rss>", {{"Location", "http://exa mple.com/"}}));
  server.on("/bad-port", fx::respond(301, "<rss>nor this</rss>", {{"Location", "http://127.0.0.1:99999/"}}));
  for (const char* path : {"/bad-location", "/bad-port"}) {
    FetchResult r = get(server.url(path));
    ASSERT_FALSE(r.ok()) << path << " gave " << message_of(r);
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_THAT(r.error().message, StartsWith(server.url(path) + ": Bad URL: ")) << path;
  }
}

TEST(HttpGet, FetchesOnlyHttpAndHttpsOnEveryHop) {
  HttpServer server;
  server.on("/to-ftp", fx::redirect(302, "ftp://127.0.0.1/file"));
  server.on("/to-feed", fx::redirect(301, "feed://127.0.0.1/x"));
  server.on("/to-file", fx::redirect(301, "file:///etc/passwd"));
  for (const char* path : {"/to-ftp", "/to-feed", "/to-file"}) {
    FetchResult r = get(server.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_THAT(r.error().message, HasSubstr("Unknown Scheme")) << path;
  }
  // The first request: a "feed" address is not fetched at all.
  FetchResult f = http_get_text("feed://127.0.0.1:" + std::to_string(server.port()) + "/x", std::nullopt, quick());
  ASSERT_FALSE(f.ok());
  EXPECT_FALSE(f.error().status.has_value());
  EXPECT_THAT(f.error().message, HasSubstr("Unknown Scheme"));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpGet, MalformedAddressesAreBadUrls) {
  for (const char* address : {"", "not an address", "http://", "http://[::1/", "/relative/path"}) {
    FetchResult r = http_get_text(address, std::nullopt, quick());
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_THAT(r.error().message, StartsWith("Bad URL")) << address;
  }
}

TEST(HttpGet, SendsTheFixedHeaders) {
  HttpServer server;
  server.on("/h", fx::respond(200, "ok"));
  ASSERT_TRUE(get(server.url("/h")).ok());
  ASSERT_TRUE(get(server.url("/h"), "application/rss+xml, application/atom+xml, text/html;q=0.8").ok());
  std::string with_user = "http://reader:s%40cret@127.0.0.1:" + std::to_string(server.port()) + "/h";
  ASSERT_TRUE(http_get_text(with_user, std::nullopt, quick()).ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const auto& plain = reqs[0];
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.target, "/h");
  EXPECT_EQ(plain.header("user-agent"), kUserAgent);
  EXPECT_THAT(std::string(kUserAgent), ::testing::MatchesRegex("Tavlo/1\\.0 \\(\\+https://[^ )]+\\) RSS reader"));
  EXPECT_EQ(plain.header("accept"), "*/*");
  EXPECT_EQ(plain.header_count("accept"), 1u);
  EXPECT_EQ(plain.header("accept-encoding"), "gzip");
  EXPECT_EQ(plain.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(plain.header("authorization").has_value());
  EXPECT_FALSE(plain.header("cookie").has_value());
  // Nothing beyond those four.
  EXPECT_EQ(plain.headers.size(), 4u);

  EXPECT_EQ(reqs[1].header("accept"), "application/rss+xml, application/atom+xml, text/html;q=0.8");
  EXPECT_EQ(reqs[1].header_count("accept"), 1u);

  // "reader:s@cret" in Basic form.
  EXPECT_EQ(reqs[2].header("authorization"), "Basic cmVhZGVyOnNAY3JldA==");
  EXPECT_EQ(reqs[2].headers.size(), 5u);
}

TEST(HttpGet, IgnoresProxySettingsOfTheEnvironment) {
  HttpServer server;
  server.on("/direct", fx::respond(200, "direct"));
  // A proxy that does not exist: using it would fail the request.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  FetchResult r = get(server.url("/direct"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(message_of(r), "(ok: direct)");
  EXPECT_EQ(server.count("/direct"), 1u);
}

TEST(HttpGet, BodyLimitCountsDecompressedBytes) {
  HttpServer server;
  const std::string exact(kLimit, 'a');
  const std::string over(kLimit + 1, 'a');
  server.on("/exact", fx::respond(200, exact));
  server.on("/over", fx::respond(200, over));
  server.on("/exact-gz", fx::respond_gzip(200, exact));
  server.on("/over-gz", fx::respond_gzip(200, over));
  server.on("/over-chunked", fx::respond_chunked(200, over, {}, 65536));
  server.on("/endless", fx::respond_head(200).then_endless());

  FetchResult a = get(server.url("/exact"), std::nullopt, HttpSettings{});
  ASSERT_TRUE(a.ok()) << message_of(a);
  EXPECT_EQ(a.value().size(), kLimit);
  FetchResult b = get(server.url("/exact-gz"), std::nullopt, HttpSettings{});
  ASSERT_TRUE(b.ok()) << message_of(b);
  EXPECT_EQ(b.value().size(), kLimit);

  for (const char* path : {"/over", "/over-gz", "/over-chunked", "/endless"}) {
    FetchResult r = get(server.url(path), std::nullopt, HttpSettings{});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_EQ(r.error().message, "could not read the response: the response body is larger than 10485760 bytes")
        << path;
  }
}

TEST(HttpGet, GzipBodiesAreDecompressed) {
  HttpServer server;
  server.on("/gz", fx::respond_gzip(200, "<feed>compressed</feed>"));
  std::string damaged = fx::gzip("<feed>compressed and then damaged</feed>");
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  server.on("/bad-gz", fx::respond(200, damaged, {{"Content-Encoding", "gzip"}}));
  server.on("/not-gz", fx::respond(200, "plain text", {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(*slow_get(server.url("/gz")), "<feed>compressed</feed>");
  for (const char* path : {"/bad-gz", "/not-gz"}) {
    FetchResult r = slow_get(server.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_THAT(r.error().message, StartsWith("could not read the response: ")) << path;
  }
}

TEST(HttpGet, TheReadTimeOutIsPerReadNotPerRequest) {
  HttpServer server;
  // 12 pieces, 250 ms apart: 2.75 s in all, far past a 1 s time-out that a
  // busy machine's stalls do not reach (a 300 ms one they did).
  server.on("/trickle", fx::respond(200, std::string(120, 't')).trickled(10, milliseconds(250)));
  HttpSettings s = quick();
  s.read_timeout = milliseconds(1000);
  FetchResult r = get(server.url("/trickle"), std::nullopt, s);
  ASSERT_TRUE(r.ok()) << message_of(r);
  EXPECT_EQ(r.value(), std::string(120, 't'));
}

TEST(HttpGet, EveryByteReceivedRestartsTheReadTimeOut) {
  // One byte every 10 ms against a 1 s time-out (long enough for a busy
  // machine's stalls): a head line, or the comment of a gzip header (which
  // inflates to nothing), takes far longer than the time-out to arrive
  // whole, yet data never stops.
  HttpServer server;
  const std::string slow_line = "X-Slow: " + std::string(200, 'h') + "\r\n";
  server.on("/head", fx::raw("HTTP/1.1 200 OK\r\n" + slow_line + "Content-Length: 4\r\n\r\nbody")
                         .trickled(1, milliseconds(10)));
  std::string gz = fx::gzip("<rss>inflated</rss>");
  gz[3] = static_cast<char>(gz[3] | 0x10);  // FCOMMENT: a comment follows the fixed header
  gz.insert(10, std::string(200, 'c') + '\0');
  server.on("/gzip", fx::raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(gz.size()) + "\r\n\r\n" + gz)
                         .trickled(1, milliseconds(10)));
  HttpSettings s = quick();
  s.read_timeout = milliseconds(1000);
  EXPECT_EQ(message_of(get(server.url("/head"), std::nullopt, s)), "(ok: body)");
  EXPECT_EQ(message_of(get(server.url("/gzip"), std::nullopt, s)), "(ok: <rss>inflated</rss>)");
}

TEST(HttpGet, TimeOutsBeforeTheHeadAndInTheBodyDiffer) {
  HttpServer server;
  server.on("/late", fx::respond(200, "too late").delayed(milliseconds(1500)));
  server.on("/stall", fx::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial").then_hang());
  server.on("/silent", fx::raw("").then_hang());

  for (const char* path : {"/late", "/silent"}) {
    FetchResult r = get(server.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_THAT(r.error().message, StartsWith(server.url(path) + ": Network Error: ")) << path;
    EXPECT_THAT(r.error().message, HasSubstr("no data from the server for 300 ms")) << path;
  }
  FetchResult s = get(server.url("/stall"));
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().status.has_value());
  EXPECT_EQ(s.error().message, "could not read the response: no data from the server for 300 ms");
}

TEST(HttpGet, TheProtocolNameOfTheStatusLineIsReadInAnyCase) {
  HttpServer server;
  server.on("/lower", fx::raw("http/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
  server.on("/mixed", fx::raw("Http/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  server.on("/moved", fx::raw("hTTP/1.1 301 Moved\r\nlocation: /lower\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(message_of(get(server.url("/lower"))), "(ok: ok)");
  EXPECT_EQ(message_of(get(server.url("/moved"))), "(ok: ok)");
  FetchResult r = get(server.url("/mixed"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (FetchError{404, "the server answered 404"}));
}

TEST(HttpGet, TransportFailuresEachHaveTheirOwnKind) {
  HttpServer server;
  server.on("/garbage", fx::raw("SPDY/9 what is this\r\n\r\nbody"));
  server.on("/badcode", fx::raw("HTTP/1.1 2x0 OK\r\nConnection: close\r\n\r\nbody"));
  server.on("/nocolon", fx::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nthis line has none\r\n\r\nbody"));
  server.on("/cut", fx::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly a part"));
  server.on("/cut-chunked",
            fx::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\nonly a part"));
  server.on("/nothing", fx::raw(""));
  server.on("/lower-badcode", fx::raw("http/1.1 2x0 OK\r\nConnection: close\r\n\r\nbody"));
  server.on("/long-line", fx::raw("HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\nbody"));
  server.on("/endless-head", fx::raw("HTTP/1.1 200 OK\r\n").then_endless("X-More: " + std::string(1000, 'm') + "\r\n"));

  struct Case {
    const char* path;
    const char* starts;  // after the address and ": " when `with_address`
    bool with_address;
  };
  const Case cases[] = {
      {"/garbage", "Bad Status: ", true},
      {"/badcode", "Bad Status: ", true},
      {"/nocolon", "Bad Header: ", true},
      {"/lower-badcode", "Bad Status: ", true},
      {"/long-line", "Bad Header: a header line of the response is too long", true},
      {"/endless-head", "Bad Header: the head of the response is larger than 204800 bytes", true},
      {"/nothing", "Network Error: ", true},
      {"/cut", "could not read the response: ", false},
      {"/cut-chunked", "could not read the response: ", false},
  };
  for (const auto& c : cases) {
    FetchResult r = get(server.url(c.path));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_FALSE(r.error().status.has_value()) << c.path;
    std::string want = c.with_address ? server.url(c.path) + ": " + c.starts : std::string(c.starts);
    EXPECT_THAT(r.error().message, StartsWith(want)) << c.path;
  }

  // A port with nobody listening: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  FetchResult r = get(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().status.has_value());
  EXPECT_THAT(r.error().message, StartsWith(refused + ": Connection Failed: "));
}

TEST(HttpGet, MessagesMaskAPasswordInTheAddress) {
  HttpServer server;
  server.on("/gone", fx::raw(""));
  std::string port = std::to_string(server.port());
  FetchResult r = http_get_text("http://reader:s%40cret@127.0.0.1:" + port + "/gone", std::nullopt, quick());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, StartsWith("http://reader:***@127.0.0.1:" + port + "/gone: Network Error: "));
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("cret")));
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Basic cmVhZGVyOnNAY3JldA==");
}

TEST(HttpGet, CredentialsGoOnlyToTheAddressThatCarriesThem) {
  HttpServer server, other;
  // A relative Location keeps the user info (it resolves into the new
  // address); an absolute one to another origin carries none of its own.
  server.on("/private", fx::redirect(302, "/same-origin"));
  server.on("/same-origin", fx::redirect(302, other.url("/elsewhere")));
  other.on("/elsewhere", fx::respond(200, "ok"));
  std::string port = std::to_string(server.port());
  ASSERT_TRUE(http_get_text("http://reader:pw@127.0.0.1:" + port + "/private", std::nullopt, quick()).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Basic cmVhZGVyOnB3");
  EXPECT_EQ(reqs[1].header("authorization"), "Basic cmVhZGVyOnB3");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("authorization").has_value());
}

TEST(HttpGet, BodiesAreReadInTheEncodingTheyDeclare) {
  HttpServer server;
  const std::string latin1 = "caf\xE9 na\xEFve";
  const std::string decoded = "caf\xC3\xA9 na\xC3\xAFve";
  const std::string lossy = "caf\xEF\xBF\xBD na\xEF\xBF\xBDve";
  struct Case {
    const char* path;
    std::string body;
    const char* content_type;  // nullptr: no such header
    std::string want;
  };
  const Case cases[] = {
      {"/latin1", latin1, "text/plain; charset=ISO-8859-1", decoded},
      {"/quoted", latin1, "application/rss+xml;Charset=\"iso-8859-1\"", decoded},
      {"/no-charset", latin1, "text/plain", lossy},
      {"/no-type", latin1, nullptr, lossy},
      {"/unknown", latin1, "text/plain; charset=x-no-such-thing", lossy},
      {"/utf8-bom", "\xEF\xBB\xBF<rss/>", nullptr, "\xEF\xBB\xBF<rss/>"},
      // The mark outranks the header.
      {"/utf16-bom", std::string("\xFF\xFE<\0r\0s\0s\0/\0>\0", 14), "text/xml; charset=ISO-8859-1",
       "\xEF\xBB\xBF<rss/>"},
  };
  for (const auto& c : cases) {
    fx::Headers h;
    if (c.content_type) h.emplace_back("Content-Type", c.content_type);
    server.on(c.path, fx::respond(200, c.body, h));
    EXPECT_EQ(message_of(get(server.url(c.path))), "(ok: " + c.want + ")") << c.path;
  }
  // The charset of a redirect is not that of the answer it leads to.
  server.on("/hop", fx::respond(302, "", {{"Location", "/no-type"}, {"Content-Type", "text/html; charset=latin1"}}));
  EXPECT_EQ(*get(server.url("/hop")), lossy);
}

// A read time-out of 2 s, and spans of 400 ms that must bring 100 bytes each.
HttpSettings trickle_limits(milliseconds deadline) {
  HttpSettings s = quick();
  s.read_timeout = milliseconds(2000);
  s.low_speed_window = milliseconds(400);
  s.low_speed_bytes = 100;
  s.deadline = deadline;
  return s;
}

// Every call ends: a trickle that never finishes is cut by the low-speed
// limit, a steady stream that never finishes by the deadline, which also
// covers the head and a whole redirect chain.
TEST(HttpGet, EveryRequestEnds) {
  HttpServer server;
  HttpSettings s = trickle_limits(milliseconds(1000));
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nConnection: close\r\n\r\n";
  // A byte every 50 ms: fresh data long before each read time-out, far below the speed.
  server.on("/trickle", fx::raw(head + "<rss>").then_dripping("x", milliseconds(50)));
  server.on("/trickle-chunked",
            fx::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n").then_dripping("1\r\nx\r\n", milliseconds(50)));
  // 40 bytes every 20 ms: fast enough for the speed check, never finished.
  server.on("/steady", fx::raw(head).then_dripping(std::string(40, 's'), milliseconds(20)));
  // The comment of a gzip header (flag 0x10) that never ends: compressed
  // bytes at speed that inflate to nothing.
  std::string gz = fx::gzip("<rss>").substr(0, 10);
  gz[3] = static_cast<char>(gz[3] | 0x10);
  server.on("/steady-gzip", fx::raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz)
                                .then_dripping(std::string(40, 'c'), milliseconds(20)));
  // A head line that never ends, a byte at a time or at speed.
  server.on("/head-trickle", fx::raw("HTTP/1.1 200 OK\r\nX-Slow: ").then_dripping("h", milliseconds(50)));
  // A status line that never ends: no head line is ever complete.
  server.on("/status-trickle", fx::raw("HTTP/1.1 2").then_dripping("0", milliseconds(50)));
  server.on("/head-steady", fx::raw("HTTP/1.1 200 OK\r\n").then_dripping("X-More: " + std::string(30, 'm') + "\r\n",
                                                                           milliseconds(25)));
  // Four hops of 300 ms each: every one well inside the read time-out.
  for (int i = 0; i < 4; ++i)
    server.on("/hop" + std::to_string(i), fx::redirect(302, "/hop" + std::to_string(i + 1)).delayed(milliseconds(300)));
  server.on("/hop4", fx::respond(200, "never reached"));

  const std::string slow = "the server sent less than 100 bytes in 400 ms";
  const std::string late = "the answer took longer than 1000 ms";
  struct Case {
    const char* path;
    std::string want;  // the whole message; the address and ": " put first when `before_head`
    bool before_head;
  };
  const Case cases[] = {
      {"/trickle", "could not read the response: " + slow, false},
      {"/trickle-chunked", "could not read the response: " + slow, false},
      {"/steady", "could not read the response: " + late, false},
      {"/steady-gzip", "could not read the response: " + late, false},
      {"/head-trickle", "Network Error: Timeout was reached: " + slow, true},
      {"/status-trickle", "Network Error: Timeout was reached: " + slow, true},
      {"/head-steady", "Network Error: Timeout was reached: " + late, true},
      {"/hop0", "Network Error: Timeout was reached: " + late, true},
  };
  for (const auto& c : cases) {
    FetchResult r = get(server.url(c.path), std::nullopt, s);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_FALSE(r.error().status.has_value()) << c.path;
    std::string want = c.want;
    if (c.before_head) {
      // The hop the deadline caught, the last one asked for, is the one named.
      // The server may not have read that last request yet when the client
      // gives up on it: then the hop after the last it counted is named.
      std::string at = server.url(c.path);
      if (std::string(c.path) == "/hop0") {
        int last = 0;
        while (last < 3 && server.count("/hop" + std::to_string(last + 1)) > 0) ++last;
        at = server.url("/hop" + std::to_string(last));
        const std::string next = server.url("/hop" + std::to_string(last + 1)) + ": " + want;
        if (last < 3 && r.error().message == next) at = server.url("/hop" + std::to_string(last + 1));
      }
      want = at + ": " + want;
    }
    EXPECT_EQ(r.error().message, want) << c.path;
  }
  EXPECT_EQ(server.count("/hop4"), 0u);

  // Pauses as long as the read time-out allows still pass when what comes
  // between them is no trickle.
  HttpSettings patient = s;
  patient.deadline = milliseconds(60000);
  patient.read_timeout = milliseconds(700);
  patient.low_speed_window = milliseconds(700);
  server.on("/pauses", fx::respond(200, std::string(600, 'p')).trickled(150, milliseconds(400)));
  EXPECT_EQ(message_of(get(server.url("/pauses"), std::nullopt, patient)), "(ok: " + std::string(40, 'p') + ")");
}

// Each low-speed span is judged by its own bytes alone: a burst that fills
// the first span many times over does not carry a drip after it on to the
// deadline, in the body or in the head.
TEST(HttpGet, EachLowSpeedSpanCountsItsOwnBytes) {
  HttpServer server;
  HttpSettings s = trickle_limits(milliseconds(10000));
  // A byte every 50 ms after the burst: fresh data long before each read
  // time-out, far below the speed.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nConnection: close\r\n\r\n";
  server.on("/body", fx::raw(head + "<rss>" + std::string(4000, 'b')).then_dripping("x", milliseconds(50)));
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "X-H" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
  server.on("/head", fx::raw("HTTP/1.1 200 OK\r\n" + lines + "X-Slow: ").then_dripping("h", milliseconds(50)));

  const std::string slow = "the server sent less than 100 bytes in 400 ms";
  const std::pair<std::string, std::string> cases[] = {
      {server.url("/body"), "could not read the response: " + slow},
      {server.url("/head"), server.url("/head") + ": Network Error: Timeout was reached: " + slow},
  };
  for (const auto& [address, want] : cases) {
    FetchResult r = get(address, std::nullopt, s);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_EQ(r.error().message, want) << address;
  }
}

// Trailers of a chunked body are read by the head's rules and count toward
// its limit.
TEST(HttpGet, TrailersCountWithTheHead) {
  HttpServer server;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
  server.on("/endless", fx::raw(chunked + "\r\n2\r\nok\r\n0\r\n").then_endless("X-T: " + std::string(1024, 't') + "\r\n"));
  server.on("/long-line", fx::raw(chunked + "\r\n2\r\nok\r\n0\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n"));
  server.on("/no-colon", fx::raw(chunked + "\r\n2\r\nok\r\n0\r\nnot a header\r\n\r\n"));
  // A head of 150 KiB and trailers of 60 KiB: each alone fits, together not.
  std::string big_head = chunked;
  for (int i = 0; i < 150; ++i) big_head += "X-H" + std::to_string(i) + ": " + std::string(1010, 'h') + "\r\n";
  std::string trailers;
  for (int i = 0; i < 60; ++i) trailers += "X-T" + std::to_string(i) + ": " + std::string(1010, 't') + "\r\n";
  server.on("/head-and-trailers", fx::raw(big_head + "\r\n2\r\nok\r\n0\r\n" + trailers + "\r\n"));
  server.on("/head-alone", fx::raw(big_head + "\r\n2\r\nok\r\n0\r\n\r\n"));
  server.on("/fine", fx::raw(chunked + "\r\n2\r\nok\r\n0\r\nX-Checksum: abc\r\n \tfolded\r\n\r\n"));

  const std::pair<const char*, const char*> failures[] = {
      {"/endless", "Bad Header: the head of the response is larger than 204800 bytes"},
      {"/head-and-trailers", "Bad Header: the head of the response is larger than 204800 bytes"},
      {"/long-line", "Bad Header: a header line of the response is too long"},
      {"/no-colon", "Bad Header: a header line of the response has no colon"},
  };
  for (const auto& [path, want] : failures) {
    FetchResult r = get(server.url(path));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_FALSE(r.error().status.has_value()) << path;
    EXPECT_EQ(r.error().message, server.url(path) + ": " + want) << path;
  }
  EXPECT_EQ(message_of(get(server.url("/head-alone"))), "(ok: ok)");
  EXPECT_EQ(message_of(get(server.url("/fine"))), "(ok: ok)");
}

// A compressed body counts only when its stream reached its end, under every
// framing: a length that matches the cut bytes, chunks ending in the last
// chunk, or the connection closed.
TEST(HttpGet, CompressedBodiesMustReachTheirEnd) {
  HttpServer server;
  std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Ten</title>";
  for (int i = 0; i < 10; ++i)
    feed += "<item><title>Item " + std::to_string(i * 7919 % 1000) + "</title><guid>g-" + std::to_string(i * 104729) +
            "</guid><description>Text " + std::to_string(i * i * 31337) + "</description></item>";
  feed += "</channel></rss>";
  struct Coding {
    const char* sent;   // the Content-Encoding value
    const char* how;    // how the test compresses
    const char* named;  // the name in messages
  };
  const Coding codings[] = {
      {"gzip", "gzip", "gzip"},   {"x-gzip", "gzip", "gzip"}, {"deflate", "deflate", "deflate"},
      {"deflate", "deflate-raw", "deflate"}, {"br", "br", "br"}, {"zstd", "zstd", "zstd"},
  };
  enum Framing { length, chunked, close };
  auto answer = [](Framing f, const std::string& bytes, const fx::Headers& h) {
    if (f == length) return fx::respond(200, bytes, h);
    if (f == chunked) return fx::respond_chunked(200, bytes, h, 97);
    return fx::respond_unframed(200, bytes, h);
  };
  int n = 0;
  for (const Coding& c : codings) {
    const std::string whole = fx::compress(c.how, feed);
    const std::string cut = whole.substr(0, whole.size() * 7 / 10);
    std::string damaged = whole;
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 8; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    const fx::Headers h = {{"Content-Encoding", c.sent}};
    for (Framing f : {length, chunked, close}) {
      const std::string p = "/" + std::to_string(n++);
      server.on(p + "/whole", answer(f, whole, h));
      server.on(p + "/cut", answer(f, cut, h));
      server.on(p + "/damaged", answer(f, damaged, h));
      const std::string where = std::string(c.how) + " framing " + std::to_string(f);
      EXPECT_EQ(message_of(slow_get(server.url(p + "/whole"))), "(ok: " + feed.substr(0, 40) + ")") << where;
      FetchResult r = slow_get(server.url(p + "/cut"));
      ASSERT_FALSE(r.ok()) << where;
      EXPECT_FALSE(r.error().status.has_value());
      EXPECT_EQ(r.error().message, std::string("could not read the response: the ") + c.named +
                                       " data of the body is cut short")
          << where;
      FetchResult d = slow_get(server.url(p + "/damaged"));
      ASSERT_FALSE(d.ok()) << where;
      EXPECT_THAT(d.error().message, StartsWith(std::string("could not read the response: the ") + c.named +
                                                " data of the body is damaged"))
          << where;
    }
  }

  // Codings stacked in the order applied; an empty body stays empty; a
  // coding we cannot read fails rather than handing its bytes on.
  server.on("/stacked", fx::respond(200, fx::compress("br", fx::compress("gzip", feed)),
                                    {{"Content-Encoding", "gzip"}, {"Content-Encoding", "identity, BR"}}));
  server.on("/stacked-cut", fx::respond(200, fx::compress("br", fx::compress("gzip", feed).substr(0, 100)),
                                        {{"Content-Encoding", "gzip, br"}}));
  server.on("/empty", fx::respond(200, "", {{"Content-Encoding", "gzip"}}));
  server.on("/unknown", fx::respond(200, "LZW bytes", {{"Content-Encoding", "compress"}}));
  server.on("/six", fx::respond(200, "x", {{"Content-Encoding", "gzip, gzip, gzip, gzip, gzip, gzip"}}));
  server.on("/after-the-end", fx::respond(200, fx::gzip(feed) + "trailing bytes", {{"Content-Encoding", "gzip"}}));
  EXPECT_EQ(message_of(slow_get(server.url("/stacked"))), "(ok: " + feed.substr(0, 40) + ")");
  EXPECT_EQ(message_of(slow_get(server.url("/stacked-cut"))), "could not read the response: the gzip data of the body is cut short");
  EXPECT_EQ(message_of(slow_get(server.url("/empty"))), "(ok: )");
  EXPECT_EQ(message_of(slow_get(server.url("/unknown"))),
            "could not read the response: the body is in an encoding this program cannot read: compress");
  // More than five the HTTP client refuses itself.
  EXPECT_THAT(message_of(slow_get(server.url("/six"))), StartsWith(server.url("/six") + ": Network Error: "));
  EXPECT_EQ(message_of(slow_get(server.url("/after-the-end"))), "(ok: " + feed.substr(0, 40) + ")");
}

// The limit counts decoded bytes whatever the coding.
TEST(HttpGet, BodyLimitCountsDecodedBytesOfEveryCoding) {
  HttpServer server;
  HttpSettings s = quick();
  s.body_limit = 5000;
  for (const char* how : {"gzip", "deflate", "deflate-raw", "br", "zstd"}) {
    const std::string sent = std::string(how) == "deflate-raw" ? "deflate" : how;
    server.on(std::string("/exact-") + how, fx::respond(200, fx::compress(how, std::string(5000, 'e')), {{"Content-Encoding", sent}}));
    server.on(std::string("/over-") + how, fx::respond(200, fx::compress(how, std::string(5001, 'o')), {{"Content-Encoding", sent}}));
    FetchResult exact = get(server.url(std::string("/exact-") + how), std::nullopt, s);
    ASSERT_TRUE(exact.ok()) << how << ": " << message_of(exact);
    EXPECT_EQ(exact.value().size(), 5000u) << how;
    EXPECT_EQ(message_of(get(server.url(std::string("/over-") + how), std::nullopt, s)),
              "could not read the response: the response body is larger than 5000 bytes")
        << how;
  }
}

// Interim heads (100, 102, 103) are passed over; 101 would hand another
// protocol's bytes back as the body.
TEST(HttpGet, InterimHeadsAndSwitchingProtocols) {
  HttpServer server;
  const std::string final_head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
  server.on("/switch", fx::raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
                               final_head));
  server.on("/continue", fx::raw("HTTP/1.1 100 Continue\r\n\r\n" + final_head));
  server.on("/processing", fx::raw("HTTP/1.1 102 Processing\r\n\r\n" + final_head));
  server.on("/hints", fx::raw("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + final_head));
  FetchResult r = get(server.url("/switch"));
  ASSERT_FALSE(r.ok()) << message_of(r);
  EXPECT_FALSE(r.error().status.has_value());
  EXPECT_EQ(r.error().message, server.url("/switch") + ": Bad Status: the answer 101 switches to another protocol");
  for (const char* path : {"/continue", "/processing", "/hints"})
    EXPECT_EQ(message_of(get(server.url(path))), "(ok: body)") << path;
}

TEST(HttpGet, ConflictingLengthsAreABadHeader) {
  HttpServer server;
  auto with_lengths = [](std::vector<std::string> lengths) {
    std::string raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    for (const auto& l : lengths) raw += "Content-Length: " + l + "\r\n";
    return fx::raw(raw + "\r\n0123456789");
  };
  server.on("/two", with_lengths({"5", "10"}));
  server.on("/list", with_lengths({"10, 5"}));
  server.on("/same", with_lengths({"5", "5"}));
  server.on("/same-list", with_lengths({"5, 05"}));
  EXPECT_EQ(message_of(get(server.url("/two"))),
            server.url("/two") + ": Bad Header: the response gives two lengths, 5 and 10");
  EXPECT_EQ(message_of(get(server.url("/list"))),
            server.url("/list") + ": Bad Header: the response gives two lengths, 10 and 5");
  EXPECT_EQ(message_of(get(server.url("/same"))), "(ok: 01234)");
  EXPECT_EQ(message_of(get(server.url("/same-list"))), "(ok: 01234)");
}

TEST(HttpGet, CallsOnManyThreadsShareNothing) {
  HttpServer server;
  for (int i = 0; i < 6; ++i)
    server.on("/p" + std::to_string(i), fx::respond(200, "page " + std::to_string(i)).delayed(milliseconds(50)));
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      FetchResult r = http_get_text(server.url("/p" + std::to_string(i)), std::nullopt, quick());
      got[size_t(i)] = r.ok() ? r.value() : r.error().message;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[size_t(i)], "page " + std::to_string(i));
}

TEST(HttpGet, FitsTheHttpGetType) {
  HttpServer server;
  server.on("/x", fx::respond(200, "via the type"));
  HttpGet fetch = [](std::string_view address, std::optional<std::string_view> accept) {
    return http_get_text(address, accept, quick());
  };
  EXPECT_EQ(*fetch(server.url("/x"), "application/json"), "via the type");
  EXPECT_EQ(server.requests().at(0).header("accept"), "application/json");
}

// The client undoes only chunked: a body in another transfer coding would
// come back still coded, so it is an error that names the coding.
TEST(HttpGet, TransferCodingsOtherThanChunked) {
  HttpServer server;
  const std::string packed = fx::gzip("<rss>hello</rss>");
  auto chunk = [](const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" + chunk(packed),
       "could not read the response: the body is sent in the transfer coding gzip, which is not read"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: GZIP\r\ntransfer-encoding: chunked\r\nConnection: close\r\n\r\n" +
           chunk(packed),
       "could not read the response: the body is sent in the transfer coding GZIP, which is not read"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate;q=1 , x-custom, chunked\r\nConnection: close\r\n\r\n" +
           chunk("data"),
       "could not read the response: the body is sent in the transfer coding deflate, x-custom, which is not read"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\nConnection: close\r\n\r\n" + chunk("plain"),
       "(ok: plain)"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
           chunk(packed),
       "(ok: <rss>hello</rss>)"},
      {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" + chunk(packed),
       "the server answered 404"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/t" + std::to_string(i);
    server.on(path, fx::raw(cases[i].first));
    EXPECT_EQ(message_of(get(server.url(path), std::nullopt, patient())), cases[i].second) << cases[i].first;
  }
}

// An error text is read on one line: a long address in it is cut.
TEST(HttpGet, LongAddressesInErrorTextsAreCut) {
  HttpServer server;
  const std::string data = "data:text/html;base64," + std::string(90000, 'A');
  server.on("/to-data", fx::redirect(302, data));
  server.on("/long/" + std::string(5000, 'p'), fx::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nno colon\r\n\r\nbody"));
  const std::string long_path = server.url("/long/" + std::string(5000, 'p'));
  for (const std::string& address : {server.url("/to-data"), long_path,
                                     "http://127.0.0.1:1/" + std::string(4000, 'q') + "\u00E9\u00E9"}) {
    const FetchResult r = get(address, std::nullopt, patient());
    ASSERT_FALSE(r.ok()) << address.substr(0, 60);
    const std::string& m = r.error().message;
    EXPECT_LE(m.size(), 330u) << m;
    EXPECT_NE(m.find("\u2026: "), std::string::npos) << m;  // the address, cut, then the kind
  }
  const FetchResult r = get(server.url("/to-data"), std::nullopt, patient());
  EXPECT_THAT(r.error().message, StartsWith("data:text/html;base64,AAAA"));
  EXPECT_THAT(r.error().message, HasSubstr("\u2026: Unknown Scheme: only http and https addresses are fetched"));
}

}  // namespace
}  // namespace tavlo::net
