#include "vornlib/http/VrHTTPClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestNginx.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

using namespace vorn;
using namespace vorn::test;

namespace {

using TClock = std::chrono::steady_clock;

// One request as the raw server read it.
struct TRawRequest {
  std::string Head; // request line and headers, with the blank line
  std::string Body;
  int Connection = 0; // 1 for the first connection accepted, and so on
  bool HasHeader(const std::string& ALine) const { return Head.find("\r\n" + ALine + "\r\n") != std::string::npos; }
  bool HasHeaderName(const std::string& AName) const { return Head.find("\r\n" + AName + ":") != std::string::npos; }
};

// An origin server of plain sockets on 127.0.0.1, port 0: each connection's requests are
// read (head, then a Content-Length body) and handed to the answer, which writes to the
// socket itself and says whether the connection stays open. One connection at a time, as
// the client under test holds one. Every wait ends when the fixture is destroyed.
class TRawServer {
public:
  using TAnswer = std::function<bool(const TRawRequest& ARequest, int AFd)>;
  // On ::1 alone with AIPv6.
  explicit TRawServer(TAnswer AAnswer, bool AIPv6 = false)
      : FListener(AIPv6), FIPv6(AIPv6), FAnswer(std::move(AAnswer)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TRawServer() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }
  std::string Origin() const {
    return std::string(FIPv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(Port());
  }
  std::vector<TRawRequest> Requests() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  int Connections() const { return FConnections; }

  // A complete answer with a length.
  static std::string Answer(const std::string& ABody, const std::string& AHeaders = "", int ACode = 200) {
    return "HTTP/1.1 " + std::to_string(ACode) + " Reason\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" +
           AHeaders + "\r\n" + ABody;
  }
  static TAnswer Always(const std::string& AResponse) {
    return [AResponse](const TRawRequest&, int AFd) { return WriteAll(AFd, AResponse); };
  }

private:
  // Reads into ABuffer until it holds ACount bytes or AEnd appears; false when the other
  // side closes or the fixture stops.
  bool Fill(int AFd, std::string& ABuffer, const std::function<bool()>& ADone) {
    while (!ADone()) {
      if (FStop || ABuffer.size() > (1 << 24)) return false;
      pollfd p{AFd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[65536];
      const ssize_t n = recv(AFd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      ABuffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  void Serve(int AFd, int AConnection) {
    std::string buffer;
    for (;;) {
      if (!Fill(AFd, buffer, [&] { return buffer.find("\r\n\r\n") != std::string::npos; })) return;
      TRawRequest request;
      request.Connection = AConnection;
      const size_t end = buffer.find("\r\n\r\n") + 4;
      request.Head = buffer.substr(0, end);
      buffer.erase(0, end);
      size_t length = 0;
      const size_t at = request.Head.find("\r\nContent-Length: ");
      if (at != std::string::npos) length = std::stoul(request.Head.substr(at + 18));
      if (!Fill(AFd, buffer, [&] { return buffer.size() >= length; })) return;
      request.Body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(request);
      }
      if (!FAnswer(request, AFd)) return;
    }
  }
  void Run() {
    while (!FStop) {
      const int fd = FListener.Accept(50);
      if (fd < 0) continue;
      Serve(fd, ++FConnections);
      close(fd);
    }
  }

  TTestListener FListener;
  bool FIPv6 = false;
  TAnswer FAnswer;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;
  std::vector<TRawRequest> FRequests;
  std::thread FThread;
};

// --- requests and their bytes ---

TEST(HTTPClient, EachRequestSendsItsBytes) {
  TRawServer server([](const TRawRequest& ARequest, int AFd) {
    const bool head = ARequest.Head.rfind("HEAD", 0) == 0;
    return WriteAll(AFd, head ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" : TRawServer::Answer("body"));
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port());
  TVrHTTP http(nullptr);
  struct TCase {
    const char* Name;
    std::function<std::string()> Call;
    std::string RequestLine;
    std::vector<std::string> Headers;
    std::string Body;
    std::string Answer;
  };
  TStringStream putBody("put data");
  TStringStream postBody("posted");
  TStringList fields;
  fields.Add("a=1");
  fields.Add("b=x y&z");
  const std::string o = server.Origin();
  const std::vector<TCase> cases = {
      {"get", [&] { return http.Get(o + "/a/b?c=1#frag"); }, "GET /a/b?c=1 HTTP/1.1", {host}, "", "body"},
      {"query without path", [&] { return http.Get(o + "?q"); }, "GET /?q HTTP/1.1", {host}, "", "body"},
      {"head",
       [&] {
         http.Head(o + "/h");
         return std::string();
       },
       "HEAD /h HTTP/1.1",
       {host},
       "",
       ""},
      {"post form",
       [&] { return http.Post(o + "/form", fields); },
       "POST /form HTTP/1.1",
       {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 13"},
       "a=1&b=x+y%26z",
       "body"},
      {"post stream",
       [&] { return http.Post(o + "/s", postBody); },
       "POST /s HTTP/1.1",
       {"Content-Length: 6"},
       "posted",
       "body"},
      {"put",
       [&] { return http.Put(o + "/p", putBody); },
       "PUT /p HTTP/1.1",
       {"Content-Length: 8"},
       "put data",
       "body"},
      {"delete", [&] { return http.Delete(o + "/d"); }, "DELETE /d HTTP/1.1", {host}, "", "body"},
      {"other method",
       [&] {
         http.DoRequest("OPTIONS", o + "/", nullptr, nullptr);
         return std::string();
       },
       "OPTIONS / HTTP/1.1",
       {host, "User-Agent: Vorn/1.0", "Accept: */*"},
       "",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = server.Requests().size();
    EXPECT_EQ(c.Call(), c.Answer);
    EXPECT_EQ(http.ResponseCode(), 200);
    const std::vector<TRawRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().Head.substr(0, seen.back().Head.find("\r\n")), c.RequestLine);
    for (const std::string& h : c.Headers) EXPECT_TRUE(seen.back().HasHeader(h)) << h << "\n" << seen.back().Head;
    EXPECT_EQ(seen.back().Body, c.Body);
  }
  // Every one of them went over the one connection.
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HTTPClient, AnIPv6OriginIsReachedAndNamedInBrackets) {
  TRawServer server(TRawServer::Always(TRawServer::Answer("over IPv6")), true);
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.Get(server.Origin() + "/six"), "over IPv6");
  const std::vector<TRawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Head.substr(0, requests[0].Head.find("\r\n")), "GET /six HTTP/1.1");
  EXPECT_NE(requests[0].Head.find("\r\nHost: [::1]:" + std::to_string(server.Port()) + "\r\n"), std::string::npos)
      << requests[0].Head;
}

TEST(HTTPClient, TheResponseIsAnObjectAndTheBodyMayGoToAStream) {
  TRawServer server(TRawServer::Always(
      TRawServer::Answer("not here", "Content-Type: text/plain\r\nSet-Cookie: k=v; Path=/\r\nX-Y: z\r\n", 404)));
  TVrHTTP http(nullptr);
  TStringStream out("prefix:");
  out.Seek(0, TSeekOrigin::soEnd);
  http.Get(server.Origin() + "/x", out);
  EXPECT_EQ(out.DataString(), "prefix:not here");
  EXPECT_EQ(http.ResponseCode(), 404);
  EXPECT_EQ(http.ResponseText(), "Reason");
  EXPECT_EQ(http.Response().ContentType(), "text/plain");
  EXPECT_EQ(http.Response().RawHeaders().GetHeader("X-Y"), "z");
  ASSERT_EQ(http.Response().Cookies().Count(), 1);
  EXPECT_EQ(http.Response().Cookies().Items(0)->Name(), "k");
  EXPECT_EQ(http.URL(), server.Origin() + "/x");
}

TEST(HTTPClient, ChunkedAnswersFromAScriptedPeer) {
  TScriptedPeer peer;
  // Five lines of request (line, Host, User-Agent, Accept, blank), a chunked answer with a
  // trailer, then a second request on the same connection.
  for (int i = 0; i < 5; ++i) peer.ReadLine();
  peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nchun\r\n3;ext=1\r\nked\r\n0\r\nX-T: 1\r\n\r\n");
  for (int i = 0; i < 5; ++i) peer.ReadLine();
  peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n").ReadUntilClose();
  peer.Start();
  TVrHTTP http(nullptr);
  const std::string origin = "http://127.0.0.1:" + std::to_string(peer.Port());
  EXPECT_EQ(http.Get(origin + "/c"), "chunked");
  EXPECT_EQ(http.Get(origin + "/d"), "ok");
  http.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  ASSERT_EQ(peer.Lines().size(), 10u);
  EXPECT_EQ(peer.Lines()[0], "GET /c HTTP/1.1");
  EXPECT_EQ(peer.Lines()[5], "GET /d HTTP/1.1");
}

// --- connections ---

TEST(HTTPClient, KeepAliveUsesOneConnectionUntilEitherSideSaysClose) {
  struct TCase {
    const char* Name;
    std::string Answer;
    bool KeepAlive;
    int Connections;
  };
  const std::vector<TCase> cases = {
      {"kept", TRawServer::Answer("x"), true, 1},
      {"server closes", TRawServer::Answer("x", "Connection: close\r\n"), true, 3},
      {"client closes", TRawServer::Answer("x"), false, 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true, 3},
      {"body past its length", TRawServer::Answer("x") + "EXTRA", true, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool closes = c.Connections > 1 && c.KeepAlive && c.Answer.find("EXTRA") == std::string::npos;
    TRawServer server([&c, closes](const TRawRequest&, int AFd) { return WriteAll(AFd, c.Answer) && !closes; });
    TVrHTTP http(nullptr);
    http.SetKeepAlive(c.KeepAlive);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http.Get(server.Origin() + "/"), "x");
    EXPECT_EQ(server.Connections(), c.Connections);
    if (!c.KeepAlive) {
      EXPECT_TRUE(server.Requests().back().HasHeader("Connection: close"));
    }
  }
}

// Bytes that arrive on the idle connection after an answer (a forged answer sent ahead of
// the request) are no answer to the next request: the connection is not used again.
TEST(HTTPClient, BytesOnAnIdleConnectionAreNotTakenForTheNextAnswer) {
  std::mutex lock;
  std::condition_variable changed;
  bool firstRead = false;
  bool forged = false;
  TRawServer server([&](const TRawRequest& ARequest, int AFd) {
    if (!WriteAll(AFd, TRawServer::Answer("real"))) return false;
    if (ARequest.Connection != 1) return true;
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return firstRead; })) return false;
    forged = WriteAll(AFd, TRawServer::Answer("forged"));
    changed.notify_all();
    return true;
  });
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.Get(server.Origin() + "/"), "real");
  {
    std::unique_lock<std::mutex> guard(lock);
    firstRead = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return forged; }));
  }
  EXPECT_EQ(http.Get(server.Origin() + "/"), "real");
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HTTPClient, AnotherOriginGetsItsOwnConnection) {
  TRawServer a(TRawServer::Always(TRawServer::Answer("a")));
  TRawServer b(TRawServer::Always(TRawServer::Answer("b")));
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.Get(a.Origin() + "/"), "a");
  EXPECT_EQ(http.Get(b.Origin() + "/"), "b");
  EXPECT_EQ(http.Get(a.Origin() + "/"), "a");
  EXPECT_EQ(a.Connections(), 2);
  EXPECT_EQ(b.Connections(), 1);
}

// The server takes the second request on the kept connection and closes without an answer:
// a GET is sent once more on a new connection, a POST is not.
TEST(HTTPClient, ARequestOnAConnectionClosedMeanwhileIsRetriedOnceWhenIdempotent) {
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    TRawServer server([](const TRawRequest& ARequest, int AFd) {
      if (ARequest.Connection == 1 && ARequest.Head.find("/second") != std::string::npos) return false;
      return WriteAll(AFd, TRawServer::Answer("fine"));
    });
    TVrHTTP http(nullptr);
    EXPECT_EQ(http.Get(server.Origin() + "/first"), "fine");
    TStringStream body("b");
    if (post) {
      EXPECT_THROW(http.Post(server.Origin() + "/second", body), EVrHTTPResponseError);
      EXPECT_EQ(server.Requests().size(), 2u);
    } else {
      EXPECT_EQ(http.Get(server.Origin() + "/second"), "fine");
      EXPECT_EQ(server.Requests().size(), 3u);
      EXPECT_EQ(server.Connections(), 2);
    }
  }
}

TEST(HTTPClient, ConnectTimeOutEndsAConnectThatIsNotAnswered) {
  // A listener whose queue is full drops further connects' SYNs: they hang until the
  // client gives up.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to = Loopback(port);
    connect(f, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fillers.push_back(f);
  }
  TVrHTTP http(nullptr);
  http.SetConnectTimeOut(300);
  const auto started = TClock::now();
  EXPECT_THROW(http.Get("http://127.0.0.1:" + std::to_string(port) + "/"), EVrHTTPConnectTimedOut);
  EXPECT_LT(TClock::now() - started, std::chrono::seconds(5));
  for (int f : fillers) close(f);
  close(fd);
}

// --- safety ---

TEST(HTTPClient, BreaksInARequestAreRefusedBeforeAnythingIsSent) {
  TRawServer server(TRawServer::Always(TRawServer::Answer("ok")));
  const std::string o = server.Origin();
  struct TCase {
    const char* Name;
    std::string Method;
    std::string URL;
    std::string Header;
  };
  const std::vector<TCase> cases = {
      {"CR LF in method", "GET\r\nX:", o + "/", ""},
      {"space in method", "GET /x", o + "/", ""},
      {"LF in URL", "GET", o + "/a\nX: y", ""},
      {"CR in URL", "GET", o + "/a\rb", ""},
      {"NUL in URL", "GET", o + std::string("/a\0b", 4), ""},
      {"CR LF in header value", "GET", o + "/", "X-A: b\r\nX-Injected: 1"},
      {"NUL in header value", "GET", o + "/", std::string("X-A: b\0c", 8)},
      {"bad header name", "GET", o + "/", "X A: b"},
      {"not http", "GET", "ftp://127.0.0.1/", ""},
      {"bad port", "GET", "http://127.0.0.1:99999/", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrHTTP http(nullptr);
    if (!c.Header.empty()) http.Request().CustomHeaders().Add(c.Header);
    EXPECT_THROW(http.DoRequest(c.Method, c.URL, nullptr, nullptr), EVrHTTPClientError);
  }
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.Get(o + "/fine"), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HTTPClient, ABodyLargerThanMaxResponseSizeIsRefused) {
  TRawServer server([](const TRawRequest& ARequest, int AFd) {
    if (ARequest.Head.find("/chunked") != std::string::npos)
      return WriteAll(AFd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
                               "\r\n0\r\n\r\n");
    return WriteAll(AFd, TRawServer::Answer(std::string(2000, 'b')));
  });
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.MaxResponseSize(), int64_t{64} << 20);
  http.SetMaxResponseSize(1000);
  for (const char* path : {"/length", "/chunked"}) {
    SCOPED_TRACE(path);
    try {
      http.Get(server.Origin() + path);
      ADD_FAILURE() << "taken";
    } catch (const EVrHTTPResponseError& e) {
      EXPECT_EQ(e.Fault(), TVrHTTPResponseFault::TooLarge);
      EXPECT_NE(std::string(e.what()).find("1000"), std::string::npos) << e.what();
    }
  }
  http.SetMaxResponseSize(2000);
  EXPECT_EQ(http.Get(server.Origin() + "/length").size(), 2000u);
}

// Servers that misbehave on purpose: each request ends with its error, in bounded time,
// and the client can make the next request.
TEST(HTTPClient, HostileServersEndInBoundedTimeWithAClearError) {
  using F = TVrHTTPResponseFault;
  auto sendForever = [](std::string AFirst, std::string ARepeat) {
    return [AFirst, ARepeat](const TRawRequest&, int AFd) {
      if (!WriteAll(AFd, AFirst)) return false;
      const auto until = TClock::now() + std::chrono::seconds(10);
      while (TClock::now() < until && WriteAll(AFd, ARepeat)) {
      }
      return false;
    };
  };
  struct TCase {
    const char* Name;
    TRawServer::TAnswer Answer;
    F Fault;
  };
  const std::vector<TCase> cases = {
      {"endless header", sendForever("HTTP/1.1 200 OK\r\nX: ", std::string(4096, 'h')), F::HeaderTooLarge},
      {"endless header block", sendForever("HTTP/1.1 200 OK\r\n", "X: y\r\n"), F::HeaderTooLarge},
      {"endless chunk-size line",
       sendForever("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", std::string(4096, '0')), F::Malformed},
      {"chunk size near 2^64",
       TRawServer::Always("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff0\r\n"), F::Malformed},
      {"endless body", sendForever("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'b')), F::TooLarge},
      {"silence",
       [](const TRawRequest&, int AFd) {
         DripLines(AFd, "", 10000, 10000);
         return false;
       },
       F::ReadTimedOut},
      {"drip-fed header",
       [](const TRawRequest&, int AFd) {
         WriteAll(AFd, "HTTP/1.1 200 OK\r\n");
         DripLines(AFd, "X", 20);
         return false;
       },
       F::DeadlinePassed},
      {"drip-fed chunks",
       [](const TRawRequest&, int AFd) {
         WriteAll(AFd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         DripLines(AFd, "1\r\nx\r\n", 20);
         return false;
       },
       F::DeadlinePassed},
      {"closed in the body",
       [](const TRawRequest&, int AFd) {
         WriteAll(AFd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         return false;
       },
       F::Incomplete},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRawServer server(c.Answer);
    TVrHTTP http(nullptr);
    http.SetMaxResponseSize(1 << 20);
    http.SetReadTimeOut(300);
    http.SetTimeOut(c.Fault == F::DeadlinePassed ? 600 : 0);
    const auto started = TClock::now();
    try {
      http.Get(server.Origin() + "/");
      ADD_FAILURE() << "taken";
    } catch (const EVrHTTPResponseError& e) {
      EXPECT_EQ(static_cast<int>(e.Fault()), static_cast<int>(c.Fault)) << e.what();
    }
    EXPECT_LT(TClock::now() - started, std::chrono::seconds(5));
    EXPECT_LE(http.PendingInput().Size(), size_t{1} << 17);
  }
}

// --- redirects ---

TEST(HTTPClient, RedirectsFollowTheMethodRules) {
  TRawServer server([](const TRawRequest& ARequest, int AFd) {
    const std::string line = ARequest.Head.substr(0, ARequest.Head.find("\r\n"));
    for (const char* code : {"301", "302", "303", "307", "308"})
      if (line.find(std::string("/r") + code + " ") != std::string::npos)
        return WriteAll(AFd, TRawServer::Answer("moved", "Location: /target\r\n", std::stoi(code)));
    if (line.find("/relative/") != std::string::npos)
      return WriteAll(AFd, TRawServer::Answer("", "Location: ../target\r\n", 302));
    return WriteAll(AFd, TRawServer::Answer(line + "|" + ARequest.Body));
  });
  struct TCase {
    const char* Path;
    const char* Method;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"/r301", "POST", "GET /target HTTP/1.1|"},          {"/r302", "POST", "GET /target HTTP/1.1|"},
      {"/r303", "POST", "GET /target HTTP/1.1|"},          {"/r303", "PUT", "GET /target HTTP/1.1|"},
      {"/r307", "POST", "POST /target HTTP/1.1|data"},     {"/r308", "PUT", "PUT /target HTTP/1.1|data"},
      {"/r301", "PUT", "PUT /target HTTP/1.1|data"},       {"/r303", "HEAD", ""},
      {"/a/relative/x", "GET", "GET /a/target HTTP/1.1|"},
  };
  TVrHTTP http(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    TStringStream body("data");
    std::string got;
    TStringStream out;
    const bool withBody = std::string(c.Method) == "POST" || std::string(c.Method) == "PUT";
    http.DoRequest(c.Method, server.Origin() + c.Path, withBody ? &body : nullptr, &out);
    EXPECT_EQ(out.DataString(), c.Expected);
    EXPECT_EQ(http.ResponseCode(), 200);
  }
  // Without following, the redirect is the answer.
  http.SetHandleRedirects(false);
  EXPECT_EQ(http.Get(server.Origin() + "/r302"), "moved");
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.Response().Location(), "/target");
}

TEST(HTTPClient, ARedirectLoopEndsAfterMaxRedirects) {
  TRawServer server(TRawServer::Always(TRawServer::Answer("", "Location: /again\r\n", 302)));
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.MaxRedirects(), 10);
  http.SetMaxRedirects(3);
  EXPECT_THROW(http.Get(server.Origin() + "/"), EVrHTTPRedirectError);
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST(HTTPClient, OnRedirectMayChangeOrRefuse) {
  TRawServer server([](const TRawRequest& ARequest, int AFd) {
    if (ARequest.Head.rfind("GET /from ", 0) == 0)
      return WriteAll(AFd, TRawServer::Answer("moved", "Location: /to\r\n", 301));
    return WriteAll(AFd, TRawServer::Answer(ARequest.Head.substr(0, ARequest.Head.find(' ', 4))));
  });
  TVrHTTP http(nullptr);
  std::vector<std::string> seen;
  http.OnRedirect = [&](TObject*, std::string& VDest, int ACode, bool&) {
    seen.push_back(std::to_string(ACode) + " " + VDest);
    VDest = VDest + "-changed";
  };
  EXPECT_EQ(http.Get(server.Origin() + "/from"), "GET /to-changed");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "301 " + server.Origin() + "/to");
  http.OnRedirect = [](TObject*, std::string&, int, bool& VAllow) { VAllow = false; };
  EXPECT_EQ(http.Get(server.Origin() + "/from"), "moved");
  EXPECT_EQ(http.ResponseCode(), 301);
}

// Credentials and the caller's cookies go to the first host only: a redirect to another
// host (localhost is another name than 127.0.0.1) drops them.
TEST(HTTPClient, CredentialsAndCookiesStayWithTheirHost) {
  TRawServer other(TRawServer::Always(TRawServer::Answer("other")));
  TRawServer first([&other](const TRawRequest& ARequest, int AFd) {
    if (ARequest.Head.rfind("GET /away", 0) == 0)
      return WriteAll(AFd, TRawServer::Answer(
                               "", "Location: http://localhost:" + std::to_string(other.Port()) + "/there\r\n", 302));
    return WriteAll(AFd, TRawServer::Answer("here"));
  });
  TVrHTTP http(nullptr);
  http.Request().SetUsername("user");
  http.Request().SetPassword("secret");
  http.Request().CustomHeaders().Add("Cookie: mine=1");
  EXPECT_EQ(http.Get(first.Origin() + "/away"), "other");
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_TRUE(first.Requests()[0].HasHeader("Authorization: Basic dXNlcjpzZWNyZXQ="));
  EXPECT_TRUE(first.Requests()[0].HasHeader("Cookie: mine=1"));
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeaderName("Authorization")) << other.Requests()[0].Head;
  EXPECT_FALSE(other.Requests()[0].HasHeaderName("Cookie")) << other.Requests()[0].Head;
  EXPECT_TRUE(other.Requests()[0].HasHeader("Host: localhost:" + std::to_string(other.Port())));

  // Credentials in the URL are sent the same way.
  TVrHTTP fromURL(nullptr);
  EXPECT_EQ(fromURL.Get("http://u%40x:p%3Aw@127.0.0.1:" + std::to_string(first.Port()) + "/here"), "here");
  EXPECT_TRUE(first.Requests().back().HasHeader("Authorization: Basic " + std::string("dUB4OnA6dw==")))
      << first.Requests().back().Head;
}

// --- cookies ---

TEST(HTTPClient, TheCookieJarSendsWhatMatchesHostPathAndScheme) {
  TRawServer server([](const TRawRequest& ARequest, int AFd) {
    if (ARequest.Head.rfind("GET /set ", 0) == 0)
      return WriteAll(AFd, TRawServer::Answer("",
                                              "Set-Cookie: a=1; Path=/\r\nSet-Cookie: s=2; Secure\r\n"
                                              "Set-Cookie: d=3; Domain=example.com\r\n"
                                              "Set-Cookie: p=4; Path=/app\r\nSet-Cookie: gone=5\r\n"));
    if (ARequest.Head.rfind("GET /unset ", 0) == 0)
      return WriteAll(AFd, TRawServer::Answer("", "Set-Cookie: gone=5; Max-Age=0\r\n"));
    return WriteAll(AFd, TRawServer::Answer("x"));
  });
  TVrHTTP http(nullptr);
  http.Get(server.Origin() + "/set");
  auto cookieOf = [&](const std::string& APath) {
    http.Get(server.Origin() + APath);
    const std::string head = server.Requests().back().Head;
    const size_t at = head.find("\r\nCookie: ");
    return at == std::string::npos ? std::string() : head.substr(at + 10, head.find("\r\n", at + 2) - at - 10);
  };
  EXPECT_EQ(cookieOf("/"), "a=1; gone=5");
  // The longer path first.
  EXPECT_EQ(cookieOf("/app/page"), "p=4; a=1; gone=5");
  EXPECT_EQ(cookieOf("/application"), "a=1; gone=5");
  cookieOf("/unset");
  EXPECT_EQ(cookieOf("/"), "a=1");
  // Another host name for the same server is another host.
  http.Get("http://localhost:" + std::to_string(server.Port()) + "/");
  EXPECT_FALSE(server.Requests().back().HasHeaderName("Cookie"));
  http.SetUseCookies(false);
  EXPECT_EQ(cookieOf("/"), "");
}

// --- work events ---

TEST(HTTPClient, WorkEventsCountTheRequestAndTheBody) {
  TRawServer server(TRawServer::Always(TRawServer::Answer(std::string(100000, 'w'))));
  TVrHTTP http(nullptr);
  std::vector<std::string> events;
  int64_t lastRead = 0;
  http.OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    events.push_back(std::string(AMode == TWorkMode::workRead ? "read" : "write") + " begin " + std::to_string(AMax));
  };
  http.OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode == TWorkMode::workRead) {
      EXPECT_GE(ACount, lastRead);
      lastRead = ACount;
    }
  };
  http.OnWorkEnd = [&](TObject*, TWorkMode AMode) {
    events.push_back(std::string(AMode == TWorkMode::workRead ? "read" : "write") + " end");
  };
  TStringStream body("12345");
  http.Post(server.Origin() + "/", body);
  const std::string head = server.Requests().back().Head;
  const std::vector<std::string> expected = {"write begin " + std::to_string(head.size() + 5), "write end",
                                             "read begin 100000", "read end"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(lastRead, 100000);
}

// --- the library's own server, plain and TLS ---

class HTTPClientServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    Server->SetKeepAlive(true);
    Server->OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      if (ARequest.Document() == "/plain-redirect") {
        AResponse.SetStatusCode(302);
        AResponse.Headers().SetHeader("Location", "http://127.0.0.1:1/");
        return;
      }
      AResponse.SetContentText(ARequest.Command() + " " + ARequest.Document() + " " + ARequest.ParamText() +
                               (ARequest.Secure() ? " secure" : ""));
    };
  }
  void TearDown() override { Server.reset(); }
  void Start(bool ATLS) {
    if (ATLS) {
      ASSERT_EQ(TestCertificates().Failure, "");
      Intercept = std::make_unique<TVrServerInterceptOpenSSL>(nullptr);
      TVrSSLOptions& options = Intercept->SSLOptions();
      options.SetMethod(TVrSSLVersion::sslvSSLv23);
      options.SetCertFile(TestCertificates().Path(CertFile));
      options.SetKeyFile(TestCertificates().Path("key.pem"));
      Intercept->OnGetPassword = [](std::string& APassword) { APassword = "abcd"; };
      Server->SetIntercept(Intercept.get());
    }
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  std::string URL(const std::string& AScheme, const std::string& AHost, const std::string& APath) const {
    return AScheme + "://" + AHost + ":" + std::to_string(Port) + APath;
  }

  std::string CertFile = "cert.pem";
  std::unique_ptr<TVrServerInterceptOpenSSL> Intercept;
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

TEST_F(HTTPClientServerTest, PlainRequestsShareAConnection) {
  Start(false);
  TVrHTTP http(nullptr);
  EXPECT_EQ(http.Get(URL("http", "127.0.0.1", "/a?q=1")), "GET /a q=1");
  const int localPort = http.SocketHandle()->Port();
  TStringList fields;
  fields.Add("n=v w");
  EXPECT_EQ(http.Post(URL("http", "127.0.0.1", "/form"), fields), "POST /form n=v+w");
  http.Head(URL("http", "127.0.0.1", "/h"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Get(URL("http", "127.0.0.1", "/b")), "GET /b ");
  EXPECT_EQ(http.SocketHandle()->Port(), localPort);
}

TEST_F(HTTPClientServerTest, HTTPSVerifiesTheCertificateAndName) {
  Start(true);
  struct TCase {
    const char* Name;
    const char* Host;
    const char* Root;
    bool Verify;
    bool Works;
  };
  const std::vector<TCase> cases = {
      {"by name", "localhost", "ca.pem", true, true},
      {"by address", "127.0.0.1", "ca.pem", true, true},
      {"unknown CA", "localhost", "other.pem", true, false},
      {"unknown CA, not verified", "localhost", "other.pem", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrHTTP http(nullptr);
    http.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path(c.Root));
    http.TLS().SetVerifyCertificate(c.Verify);
    if (c.Works) {
      EXPECT_EQ(http.Get(URL("https", c.Host, "/s")), "GET /s  secure");
      const int localPort = http.SocketHandle()->Port();
      EXPECT_EQ(http.Get(URL("https", c.Host, "/t")), "GET /t  secure");
      EXPECT_EQ(http.SocketHandle()->Port(), localPort);
    } else {
      EXPECT_THROW(http.Get(URL("https", c.Host, "/s")), EVrException);
    }
  }
  // A redirect from https to http is refused unless allowed.
  TVrHTTP http(nullptr);
  http.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  EXPECT_THROW(http.Get(URL("https", "localhost", "/plain-redirect")), EVrHTTPRedirectError);
}

TEST_F(HTTPClientServerTest, TheCertificateMustNameTheHost) {
  CertFile = "name-only.pem";
  Start(true);
  TVrHTTP http(nullptr);
  http.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  EXPECT_EQ(http.Get(URL("https", "localhost", "/n")), "GET /n  secure");
  TVrHTTP byAddress(nullptr);
  byAddress.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  EXPECT_THROW(byAddress.Get(URL("https", "127.0.0.1", "/n")), EVrException);
}

// --- proxies ---

// Relays between AFd and a new connection to APort until either side closes.
void Relay(int AFd, int APort) {
  const int origin = ConnectLoopback(APort);
  if (origin < 0) return;
  pollfd fds[2] = {{AFd, POLLIN, 0}, {origin, POLLIN, 0}};
  char buf[65536];
  while (poll(fds, 2, kPeerTimeoutMs) > 0) {
    const int from = (fds[0].revents & (POLLIN | POLLHUP)) ? 0 : 1;
    const ssize_t n = recv(fds[from].fd, buf, sizeof buf, 0);
    if (n <= 0 || !WriteAll(fds[1 - from].fd, std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  close(origin);
}

TEST(HTTPClientProxy, AnHTTPRequestNamesTheWholeURLToTheProxy) {
  TRawServer proxy(TRawServer::Always(TRawServer::Answer("proxied")));
  TVrHTTP http(nullptr);
  http.SetProxyHost("127.0.0.1");
  http.SetProxyPort(proxy.Port());
  http.SetProxyUsername("pu");
  http.SetProxyPassword("pp");
  EXPECT_EQ(http.Get("http://origin.invalid:81/x?y"), "proxied");
  EXPECT_EQ(http.Get("http://origin.invalid:81/z"), "proxied");
  const std::vector<TRawRequest> seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Head.substr(0, seen[0].Head.find("\r\n")), "GET http://origin.invalid:81/x?y HTTP/1.1");
  EXPECT_TRUE(seen[0].HasHeader("Host: origin.invalid:81"));
  EXPECT_TRUE(seen[0].HasHeader("Proxy-Authorization: Basic cHU6cHA="));
  EXPECT_EQ(proxy.Connections(), 1);
}

TEST_F(HTTPClientServerTest, HTTPSGoesThroughTheProxysTunnelAndChecksTheOrigin) {
  Start(true);
  const int origin = Port;
  TRawServer proxy([origin](const TRawRequest& ARequest, int AFd) {
    if (ARequest.Head.rfind("CONNECT localhost:" + std::to_string(origin) + " HTTP/1.1\r\n", 0) != 0)
      return WriteAll(AFd, TRawServer::Answer("", "", 407));
    if (!WriteAll(AFd, "HTTP/1.1 200 Connection established\r\n\r\n")) return false;
    Relay(AFd, origin);
    return false;
  });
  TVrHTTP http(nullptr);
  http.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  http.SetProxyHost("127.0.0.1");
  http.SetProxyPort(proxy.Port());
  EXPECT_EQ(http.Get(URL("https", "localhost", "/tunnel")), "GET /tunnel  secure");
  EXPECT_EQ(http.Get(URL("https", "localhost", "/again")), "GET /again  secure");
  EXPECT_EQ(proxy.Connections(), 1);
  // A tunnel the proxy refuses ends the request with its status.
  EXPECT_THROW(http.Get(URL("https", "127.0.0.1", "/refused")), EVrHTTPClientError);
  EXPECT_EQ(http.ResponseCode(), 407);
}

TEST_F(HTTPClientServerTest, HTTPSThroughSOCKS5) {
  TTestMicrosocks socks;
  if (socks.Missing()) {
    if (PeersRequired()) FAIL() << "microsocks is installed by scripts/install-deps.sh";
    GTEST_SKIP() << "microsocks is not installed";
  }
  ASSERT_TRUE(socks.Ready()) << socks.Failure();
  Start(true);
  TVrHTTP http(nullptr);
  http.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
  http.SocksInfo().SetVersion(TSocksVersion::svSocks5);
  http.SocksInfo().SetHost("127.0.0.1");
  http.SocksInfo().SetPort(socks.Port());
  EXPECT_EQ(http.Get(URL("https", "localhost", "/socks")), "GET /socks  secure");
}

// A SOCKS server that accepts and never answers: the dialogue ends with ReadTimeOut.
TEST(HTTPClientProxy, ASilentSOCKSServerEndsTheRequestInTime) {
  TRawServer silent(TRawServer::Always(""));
  TVrHTTP http(nullptr);
  http.SetReadTimeOut(200);
  http.SocksInfo().SetVersion(TSocksVersion::svSocks5);
  http.SocksInfo().SetHost("127.0.0.1");
  http.SocksInfo().SetPort(silent.Port());
  const auto started = TClock::now();
  EXPECT_THROW(http.Get("http://127.0.0.1:1/"), EVrException);
  EXPECT_LT(TClock::now() - started, std::chrono::seconds(5));
}

// --- nginx, with curl as the reference ---

TEST(HTTPClientNginx, TheSameBytesAsCurlOverOneConnection) {
  TTestNginx nginx;
  if (nginx.Missing() || FindProgram("curl").empty()) {
    if (PeersRequired()) FAIL() << "nginx and curl are installed by scripts/install-deps.sh";
    GTEST_SKIP() << "nginx or curl is not installed";
  }
  ASSERT_TRUE(nginx.Ready()) << nginx.Failure();
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
  nginx.Publish("bytes.bin", binary);
  nginx.Publish("index.html", "<p>index</p>\n");
  nginx.Publish("empty.bin", "");
  const std::string origin = "http://127.0.0.1:" + std::to_string(nginx.Port());
  TVrHTTP http(nullptr);
  int localPort = 0;
  for (const char* path : {"/bytes.bin", "/", "/empty.bin", "/missing", "/bytes.bin"}) {
    SCOPED_TRACE(path);
    int exitCode = -1;
    const std::string curl = RunForOutput({"curl", "-s", "--max-time", "20", origin + path}, &exitCode, 30000);
    ASSERT_EQ(exitCode, 0);
    const std::string code = RunForOutput({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", origin + path});
    EXPECT_EQ(http.Get(origin + path), curl);
    EXPECT_EQ(std::to_string(http.ResponseCode()), code);
    if (localPort == 0) localPort = http.SocketHandle()->Port();
    EXPECT_EQ(http.SocketHandle()->Port(), localPort) << "a new connection";
  }
  // HEAD: the headers of the GET, no body, and the connection stays usable.
  http.Head(origin + "/bytes.bin");
  EXPECT_EQ(http.Response().ContentLength(), static_cast<int64_t>(binary.size()));
  EXPECT_EQ(http.Get(origin + "/index.html"), "<p>index</p>\n");
  EXPECT_EQ(http.SocketHandle()->Port(), localPort);
  // A directory without its slash is nginx's 301, followed to the index.
  mkdir((nginx.Root() + "/dir").c_str(), 0755);
  nginx.Publish("dir/index.html", "in dir");
  EXPECT_EQ(http.Get(origin + "/dir"), "in dir");
  EXPECT_EQ(http.URL(), origin + "/dir/");
}

} // namespace
