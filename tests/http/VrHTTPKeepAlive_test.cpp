// Persistent connections over real loopback sockets: pipelined requests answered in order, the
// cap on requests per connection, the idle time-out between requests, and idle connections
// giving way to new clients once MaxConnections are open.

#include "vornlib/http/VrHTTPServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTestPeer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// SetUp only configures the server, and each test then sets its own limits and calls Start. That
// order lets a test change the request cap, the time-outs or MaxConnections before the server
// takes its first connection.
class HTTPKeepAliveTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system pick a free port, so Start has to read the real one back from the
    // binding after activation.
    binding->SetPort(0);
    Server->SetKeepAlive(true);
    // The body ends with the requested path, so a test can tell that the answer to "/a" is
    // complete when the text ends with "page /a".
    Server->OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      AResponse.SetContentText("page " + ARequest.Document());
    };
  }
  void TearDown() override { Server.reset(); }
  void Start() {
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  // Everything the server sends until AEnough says it is all, the server closes, or
  // ATimeoutMs pass; AClosed tells whether it closed.
  static std::string Read(int AFd, const std::function<bool(const std::string&)>& AEnough, bool* AClosed = nullptr,
                          int ATimeoutMs = kPeerTimeoutMs) {
    std::string got;
    // The deadline is fixed once, so bytes that trickle in shorten the remaining wait and cannot
    // extend the total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    if (AClosed) *AClosed = false;
    while (!AEnough(got)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{AFd, POLLIN, 0};
      // A time-out (0) and a poll error (negative) both end the read with AClosed still false.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative result an error such as a reset; both are reported as
      // closed.
      if (n <= 0) {
        if (AClosed) *AClosed = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  static size_t Count(const std::string& AText, const std::string& AWhat) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too:
    // "aa" occurs twice in "aaa".
    for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1)) ++n;
    return n;
  }
  // Whether the server closes AFd within ATimeoutMs (reading what comes before).
  static bool ClosedWithin(int AFd, int ATimeoutMs) {
    bool closed = false;
    // The predicate never says enough, so Read can end only at a close or at the time-out, and
    // AClosed tells which.
    Read(
        AFd, [](const std::string&) { return false; }, &closed, ATimeoutMs);
    return closed;
  }
  // A client can hold the whole answer before the server counts its connection as idle, so tests
  // that depend on the idle count wait for exactly ACount here.
  bool WaitForIdle(size_t ACount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
    while (Server->IdleConnectionCount() != ACount) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

TEST_F(HTTPKeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  const int fd = ConnectLoopback(Port);
  ASSERT_GE(fd, 0);
  // All four requests go out in one write, so the server may receive later ones while it is still
  // working on the first.
  ASSERT_TRUE(
      WriteAll(fd, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nHEAD /c HTTP/1.1\r\n\r\nGET /d HTTP/1.1\r\n\r\n"));
  const std::string got = Read(fd, [](const std::string& AGot) { return AGot.ends_with("page /d"); });
  ::close(fd);
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 4u) << got;
  const size_t a = got.find("page /a"), b = got.find("page /b"), d = got.find("page /d");
  // npos is the largest size_t, so a missing "/a" or "/b" page fails this comparison as well.
  EXPECT_TRUE(a < b && b < d) << got;
  EXPECT_EQ(got.find("page /c"), std::string::npos); // HEAD: no body
  EXPECT_EQ(Count(got, "Connection: keep-alive"), 4u);
}

TEST_F(HTTPKeepAliveTest, AConnectionCarriesAtMostMaxKeepAliveRequests) {
  // Of the five requests sent, three are answered: the first two with keep-alive and the third
  // with close.
  Server->SetMaxKeepAliveRequests(3);
  Start();
  const int fd = ConnectLoopback(Port);
  ASSERT_GE(fd, 0);
  std::string five;
  for (int i = 1; i <= 5; ++i) five += "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(WriteAll(fd, five));
  bool closed = false;
  // Reading on to the close, and not stopping at "page /3", lets a fourth answer show up in the
  // counts below.
  const std::string got = Read(
      fd, [](const std::string&) { return false; }, &closed);
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 3u) << got;
  EXPECT_EQ(Count(got, "Connection: keep-alive"), 2u);
  const std::string last = got.substr(got.rfind("HTTP/1.1 200 OK"));
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("page /3")) << last;
}

TEST_F(HTTPKeepAliveTest, AnIdleConnectionIsClosedAfterKeepAliveTimeOut) {
  Server->SetKeepAliveTimeOut(100);
  // With a minute allowed for a request, a close within the 5 seconds waited below can be put down
  // to the 100 ms idle limit.
  Server->SetRequestTimeOut(60000);
  Start();
  const int fd = ConnectLoopback(Port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "GET /a HTTP/1.1\r\n\r\n"));
  const std::string got = Read(fd, [](const std::string& AGot) { return AGot.ends_with("page /a"); });
  EXPECT_TRUE(got.ends_with("page /a")) << got;
  // Well before the request's own time-out.
  EXPECT_TRUE(ClosedWithin(fd, 5000));
  ::close(fd);
}

TEST_F(HTTPKeepAliveTest, HTTP10KeepsTheConnectionOnlyWhenItAsks) {
  Start();
  struct Case {
    const char* Name;
    const char* Request;
    const char* Connection;
  };
  const Case cases[] = {
      {"1.0", "GET / HTTP/1.0\r\n\r\n", "Connection: close"},
      {"1.0 asking", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "Connection: keep-alive"},
      {"1.1", "GET / HTTP/1.1\r\n\r\n", "Connection: keep-alive"},
      {"1.1 closing", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "Connection: close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int fd = ConnectLoopback(Port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, c.Request));
    const std::string got = Read(fd, [](const std::string& AGot) { return AGot.ends_with("page /"); });
    // The line ends on both sides make this match the whole header line, so a longer value would
    // not pass.
    EXPECT_NE(got.find(std::string("\r\n") + c.Connection + "\r\n"), std::string::npos) << got;
    const bool kept = std::string(c.Connection) == "Connection: keep-alive";
    // A kept connection costs the full 200 ms, because only waiting shows that no close comes; a
    // closing one returns as soon as it closes.
    EXPECT_EQ(ClosedWithin(fd, kept ? 200 : 5000), !kept);
    ::close(fd);
  }
}

TEST_F(HTTPKeepAliveTest, IdleConnectionsGiveWayToNewClients) {
  Server->SetMaxConnections(2);
  Start();
  std::vector<int> fds;
  for (int i = 0; i < 2; ++i) {
    const int fd = ConnectLoopback(Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_TRUE(WriteAll(fd, "GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
    const std::string want = "page /" + std::to_string(i);
    ASSERT_TRUE(Read(fd, [&](const std::string& AGot) { return AGot.ends_with(want); }).ends_with(want));
    // Waiting here makes the first connection idle before the second sends its request, which
    // fixes fds[0] as the one idle longest. It also makes sure that both are idle when the third
    // client arrives.
    ASSERT_TRUE(WaitForIdle(i + 1));
  }
  // A third client: the connection idle longest (the first) makes room.
  const int third = ConnectLoopback(Port);
  ASSERT_GE(third, 0);
  ASSERT_TRUE(WriteAll(third, "GET /new HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(Read(third, [](const std::string& AGot) { return AGot.ends_with("page /new"); }).ends_with("page /new"));
  EXPECT_TRUE(ClosedWithin(fds[0], kPeerTimeoutMs));
  // The second stays usable.
  ASSERT_TRUE(WriteAll(fds[1], "GET /again HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(
      Read(fds[1], [](const std::string& AGot) { return AGot.ends_with("page /again"); }).ends_with("page /again"));
  for (const int fd : fds) ::close(fd);
  ::close(third);
}

} // namespace
