// Checks the loopback fixture server itself with a bare socket client, so the
// HTTP routine's tests can trust what it plays.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/http_server.h"

namespace tavlo::testing {
namespace {

// Checks the loopback HttpServer that other tests script, using raw sockets. talk connects to the
// server's port, sends one request, then reads until the server closes, and returns the whole raw
// reply. The tests check scripted answers played in order, the recorded requests, chunked, gzip
// and trickled bodies, and that the server shuts down while a body never ends or a client stays
// connected.
std::string talk(const HttpServer& server, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

TEST(FixtureServer, PlaysScriptsInOrderAndRecordsRequests) {
  HttpServer server;
  ASSERT_EQ(server.url("/x").rfind("http://127.0.0.1:", 0), 0u);
  // The answers are played one per request in order, and the last keeps repeating.
  server.on("/a", {respond(200, "one"), respond(201, "two")});
  std::string get = "GET /a?q=1 HTTP/1.1\r\nHost: here\r\nX-Test:  v \r\n\r\n";
  std::string first = talk(server, get);
  EXPECT_EQ(first.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(first.find("Content-Length: 3\r\n"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 3), "one");
  EXPECT_NE(talk(server, get).find("201"), std::string::npos);
  EXPECT_NE(talk(server, get).find("201"), std::string::npos);  // the last one repeats
  EXPECT_NE(talk(server, "GET /b HTTP/1.1\r\n\r\n").find("404"), std::string::npos);

  auto reqs = server.requests();
  // The unscripted /b counts too: four requests in all.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a?q=1");
  // Header lookup ignores the name's case and trims the value's blanks.
  EXPECT_EQ(reqs[0].header("x-test"), "v");
  EXPECT_EQ(reqs[0].header("HOST"), "here");
  EXPECT_FALSE(reqs[0].header("accept").has_value());
  // count matches the path with or without its query.
  EXPECT_EQ(server.count("/a"), 3u);
  EXPECT_EQ(server.count("/a?q=1"), 3u);
  EXPECT_EQ(server.count("/b"), 1u);
}

TEST(FixtureServer, ChunkedGzipAndTrickledAnswers) {
  HttpServer server;
  // With chunks of four bytes, the 11-byte body becomes chunks of 4, 4 and 3 and then the
  // zero-length end chunk.
  server.on("/c", respond_chunked(200, "hello world", {}, 4));
  std::string c = talk(server, "GET /c HTTP/1.1\r\n\r\n");
  EXPECT_NE(c.find("Transfer-Encoding: chunked\r\n\r\n4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n"),
            std::string::npos);

  std::string z = gzip("abc");
  ASSERT_GE(z.size(), 10u);
  // A gzip stream starts with the bytes 0x1f 0x8b.
  EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);

  // Two bytes go out every 5 ms, and the client still gets the whole body.
  server.on("/t", respond(200, "abcdef").trickled(2, std::chrono::milliseconds(5)));
  std::string t = talk(server, "GET /t HTTP/1.1\r\n\r\n");
  EXPECT_EQ(t.substr(t.size() - 6), "abcdef");
}

TEST(FixtureServer, StopsWhileAnswersHangOrNeverEnd) {
  HttpServer server;
  // After the head, the body never ends; the client stops on its own and the server must then stop
  // in its destructor.
  server.on("/endless", respond_head(200).then_endless());
  std::thread client([&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::string get = "GET /endless HTTP/1.1\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char buf[65536];
    size_t total = 0;
    // 1u << 20 is 1,048,576 bytes, read to show the body keeps flowing.
    while (total < (1u << 20)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      total += size_t(n);
    }
    EXPECT_GE(total, 1u << 20);
    ::close(fd);
  });
  client.join();
  EXPECT_EQ(server.count("/endless"), 1u);
}

TEST(FixtureServer, StopsWhileAClientIsStillConnected) {
  // Held by pointer so the server can be destroyed while the socket below is still open.
  auto server = std::make_unique<HttpServer>();
  server->on("/hang", respond_head(200).then_hang());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string get = "GET /hang HTTP/1.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  char buf[256];
  EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the head arrives, then silence
  server.reset();                               // must return although the client stays
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);  // and the client sees the close
  ::close(fd);
}

}  // namespace
}  // namespace tavlo::testing
