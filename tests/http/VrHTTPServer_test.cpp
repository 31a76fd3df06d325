/*
 * Runs a real HTTP server on the loopback address and checks it from outside, with raw bytes on a
 * socket and with curl. The fixture builds a fresh server for each of its tests; a test sets its
 * handlers and limits, calls Start to open the port, and only then sends requests. Handlers run on
 * the server's threads, so what Record notes of a request passes to the test through a list
 * guarded by a mutex. The last two tests need no server and check cookie text, status texts and
 * HTML escaping directly.
 */
#include "vornlib/http/VrHTTPServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrGlobal.h"

using namespace vorn;

namespace {

using test::ConnectLoopback;
using test::ReadUntilClose;
using test::WriteAll;

// What a handler saw of one request, copied out of the request object.
struct TSeenRequest {
  // The expected requests in the parsing test fill these members by position. Swapping two strings
  // here would still compile and compare the wrong values, so the order must change in both places
  // together.
  std::string Command, Document, Version, Host, ParamText, User, Password, RemoteAddress;
  bool HasCredentials = false;
  std::vector<std::string> Params, Headers, Cookies;
};

// Holds one server bound to a free loopback port, with helpers to record requests, exchange raw
// bytes and take a reply apart. Set OnCommandGet, directly or through Record, then call Start,
// then Exchange; before Start the port is still 0 and there is nothing to connect to.
class HTTPServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    binding->SetPort(0);
  }
  // Every peer thread has left before the fixture's records go.
  void TearDown() override { Server.reset(); }
  void Start() {
    Server->SetActive(true);
    // The binding holds the real port only once the server is active, so this read must follow
    // SetActive.
    Port = Server->Bindings().Items(0)->Port();
  }
  // Records every GET/POST/HEAD and answers with what Answer does.
  void Record(std::function<void(TVrHTTPRequestInfo&, TVrHTTPResponseInfo&)> AAnswer = nullptr) {
    // AAnswer is captured by value because requests arrive long after Record has returned.
    Server->OnCommandGet = [this, AAnswer](TVrPeerThread*, TVrHTTPRequestInfo& ARequest,
                                           TVrHTTPResponseInfo& AResponse) {
      TSeenRequest seen;
      seen.Command = ARequest.Command();
      seen.Document = ARequest.Document();
      seen.Version = ARequest.Version();
      seen.Host = ARequest.Host();
      seen.ParamText = ARequest.ParamText();
      seen.User = ARequest.AuthUsername();
      seen.Password = ARequest.AuthPassword();
      seen.RemoteAddress = ARequest.RemoteAddress();
      seen.HasCredentials = ARequest.HasCredentials();
      for (int i = 0; i < ARequest.Params().Count(); ++i) seen.Params.push_back(ARequest.Params().Strings(i));
      for (int i = 0; i < ARequest.Headers().Count(); ++i) seen.Headers.push_back(ARequest.Headers().Strings(i));
      for (int i = 0; i < ARequest.Cookies().Count(); ++i) {
        TVrCookie* c = ARequest.Cookies().Items(i);
        // The path is added only when the cookie has one, so a plain cookie reads "a=1" and one
        // with a path reads "b=x;y;path=/p".
        seen.Cookies.push_back(c->Name() + "=" + c->Value() + (c->Path().empty() ? "" : ";path=" + c->Path()));
      }
      {
        // The lock covers just the push, so an answer that takes long or throws does not hold it.
        std::lock_guard<std::mutex> lock(SeenLock);
        Seen.push_back(seen);
      }
      // The request is recorded before it is answered. A client that has the answer can therefore
      // rely on the record being there, and a request whose answer throws is still counted.
      if (AAnswer) AAnswer(ARequest, AResponse);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while other requests are
  // recorded. With nothing recorded it gives an empty request.
  TSeenRequest LastSeen() {
    std::lock_guard<std::mutex> lock(SeenLock);
    return Seen.empty() ? TSeenRequest{} : Seen.back();
  }
  size_t SeenCount() {
    std::lock_guard<std::mutex> lock(SeenLock);
    return Seen.size();
  }
  // Sends ABytes on a new connection and returns all the server sent until it closed.
  std::string Exchange(const std::string& ABytes, int ATimeoutMs = test::kPeerTimeoutMs) {
    const int fd = ConnectLoopback(Port);
    // EXPECT with an explicit return, because the ASSERT macros return void and cannot be used in
    // a function that returns a string.
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_TRUE(WriteAll(fd, ABytes));
    // The server's close marks the end of the reply. The tests that use Exchange leave persistent
    // connections off; with them on, this read would wait for a close that need not come.
    std::string reply = ReadUntilClose(fd, ATimeoutMs);
    close(fd);
    return reply;
  }
  // With no line end in the reply, find gives npos and the whole reply is returned, so an empty
  // reply gives an empty status line.
  static std::string StatusLine(const std::string& AReply) { return AReply.substr(0, AReply.find("\r\n")); }
  static std::string Body(const std::string& AReply) {
    // The first blank line ends the header; the 4 skips its two line ends. A reply without one has
    // no body here.
    const size_t end = AReply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : AReply.substr(end + 4);
  }
  static bool HasHeader(const std::string& AReply, const std::string& ALine) {
    // The 2 keeps the line end of the last header line, so that line too is found between two line
    // ends. Without a blank line, npos + 2 wraps to 1 and the head is a single character, so the
    // answer is false. The status line never matches, as no line end comes before it.
    const std::string head = AReply.substr(0, AReply.find("\r\n\r\n") + 2);
    return head.find("\r\n" + ALine + "\r\n") != std::string::npos;
  }

  // Declared before the lock and the list, so left to itself it would be destroyed after them;
  // TearDown resets it first for that reason.
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
  std::mutex SeenLock;
  std::vector<TSeenRequest> Seen;
};

TEST_F(HTTPServerTest, RequestsAreParsedAsTheyCome) {
  Record();
  Start();
  struct Case {
    const char* Name;
    std::string Request;
    // RemoteAddress stays empty in the table and is checked against the loopback address instead.
    TSeenRequest Want;
  };
  // The header list keeps the blank line that ends the header as a last empty item, so a request
  // without header lines expects {""}. Parameters are split before they are decoded:
  // "a%3Db=c%26d&e" gives "a=b=c&d" and "e", while ParamText stays as sent. Body parameters come
  // before those of the query, joined by a line end. Basic credentials split at the first colon,
  // so the password "s:ecret" keeps its own. A host in the target counts without its port, and
  // only when there is no Host header.
  const std::vector<Case> cases = {
      {"bare 1.0", "GET / HTTP/1.0\r\n\r\n", {"GET", "/", "HTTP/1.0", "", "", "", "", "", false, {}, {""}, {}}},
      {"query",
       "GET /dir/page.htm?a=1&b=x%20y HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET",
        "/dir/page.htm",
        "HTTP/1.1",
        "h",
        "a=1&b=x%20y",
        "",
        "",
        "",
        false,
        {"a=1", "b=x y"},
        {"Host: h", ""},
        {}}},
      {"absolute target",
       "get http://host:81/x/y.htm HTTP/1.1\r\n\r\n",
       {"GET", "/x/y.htm", "HTTP/1.1", "host", "", "", "", "", false, {}, {""}, {}}},
      {"host header wins",
       "GET http://host:81/x/y.htm HTTP/1.1\r\nHost: other\r\n\r\n",
       {"GET", "/x/y.htm", "HTTP/1.1", "other", "", "", "", "", false, {}, {"Host: other", ""}, {}}},
      {"body and query",
       "POST /p?y=2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1",
       {"POST", "/p", "HTTP/1.1", "", "x=1\r\ny=2", "", "", "", false, {"x=1", "y=2"}, {"Content-Length: 3", ""}, {}}},
      {"escaped separators stay data",
       "GET /?a%3Db=c%26d&e HTTP/1.1\r\n\r\n",
       {"GET", "/", "HTTP/1.1", "", "a%3Db=c%26d&e", "", "", "", false, {"a=b=c&d", "e"}, {""}, {}}},
      {"cookies",
       "GET / HTTP/1.1\r\nCookie: a=1; b=\"x;y\"; $Path=/p\r\n\r\n",
       {"GET",
        "/",
        "HTTP/1.1",
        "",
        "",
        "",
        "",
        "",
        false,
        {},
        {"Cookie: a=1; b=\"x;y\"; $Path=/p", ""},
        {"a=1", "b=x;y;path=/p"}}},
      {"basic without colon",
       "GET / HTTP/1.1\r\nAuthorization: basic Ym9i\r\n\r\n",
       {"GET", "/", "HTTP/1.1", "", "", "bob", "", "", true, {}, {"Authorization: basic Ym9i", ""}, {}}},
      {"basic with password",
       "GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOnM6ZWNyZXQ=\r\n\r\n",
       {"GET",
        "/",
        "HTTP/1.1",
        "",
        "",
        "bob",
        "s:ecret",
        "",
        true,
        {},
        {"Authorization: Basic Ym9iOnM6ZWNyZXQ=", ""},
        {}}},
      {"other scheme counts as no user",
       "GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n",
       {"GET", "/", "HTTP/1.1", "", "", "", "", "", true, {}, {"Authorization: Bearer abc", ""}, {}}},
      {"post without length has no body",
       "POST /p HTTP/1.1\r\n\r\n",
       {"POST", "/p", "HTTP/1.1", "", "", "", "", "", false, {}, {""}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = SeenCount();
    const std::string reply = Exchange(c.Request);
    // Exactly one handler call for each request. It is an ASSERT because otherwise LastSeen could
    // return the record of the case before.
    ASSERT_EQ(SeenCount(), before + 1);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    const TSeenRequest got = LastSeen();
    EXPECT_EQ(got.Command, c.Want.Command);
    EXPECT_EQ(got.Document, c.Want.Document);
    EXPECT_EQ(got.Version, c.Want.Version);
    EXPECT_EQ(got.Host, c.Want.Host);
    EXPECT_EQ(got.ParamText, c.Want.ParamText);
    EXPECT_EQ(got.User, c.Want.User);
    EXPECT_EQ(got.Password, c.Want.Password);
    EXPECT_EQ(got.HasCredentials, c.Want.HasCredentials);
    EXPECT_EQ(got.Params, c.Want.Params);
    EXPECT_EQ(got.Headers, c.Want.Headers);
    EXPECT_EQ(got.Cookies, c.Want.Cookies);
    EXPECT_EQ(got.RemoteAddress, "127.0.0.1");
  }
}

TEST_F(HTTPServerTest, ResponsesCarryTheirHeadersInOrder) {
  // Each document name picks one kind of answer. "/" matches none of them and so shows what the
  // server sends when the handler does nothing.
  Record([](TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    const std::string& doc = ARequest.Document();
    if (doc == "/text") AResponse.SetContentText("abc");
    if (doc == "/realm") {
      // The realm set next has the last word over this code: the reply is expected to be 401, not
      // 404.
      AResponse.SetStatusCode(404);
      AResponse.SetRealm("Vorn");
    }
    if (doc == "/own") {
      AResponse.Headers().SetHeader("X-Own", "1");
      AResponse.Headers().SetHeader("Content-Type", "text/plain");
      AResponse.SetContentText("own");
    }
    if (doc == "/cookie") {
      TVrCookie* c = AResponse.Cookies().Add();
      c->SetName("s");
      c->SetValue("v");
      c->SetPath("/");
      c->SetMaxAge(1200);
    }
  });
  // This text fills the Server header, which two checks below also use as the mark where the
  // headers before it end.
  Server->SetServerSoftware("Test/1");
  Start();

  const std::string plain = Exchange("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(plain), "HTTP/1.1 200 OK");
  EXPECT_TRUE(HasHeader(plain, "Server: Test/1"));
  EXPECT_TRUE(HasHeader(plain, "Content-Type: text/html"));
  EXPECT_TRUE(HasHeader(plain, "Connection: close"));
  EXPECT_NE(plain.find("\r\nDate: "), std::string::npos);
  // An empty answer on a closing connection names no length; the close itself ends it.
  EXPECT_EQ(plain.find("Content-Length"), std::string::npos);
  EXPECT_EQ(Body(plain), "");

  const std::string text = Exchange("GET /text HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(HasHeader(text, "Content-Length: 3"));
  EXPECT_EQ(Body(text), "abc");

  const std::string realm = Exchange("GET /realm HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(realm), "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(HasHeader(realm, "WWW-Authenticate: Basic realm=\"Vorn\""));

  const std::string own = Exchange("GET /own HTTP/1.1\r\n\r\n");
  // A header the handler added keeps its place; the property gives its value.
  EXPECT_EQ(own.substr(0, own.find("Server:")), "HTTP/1.1 200 OK\r\nX-Own: 1\r\nContent-Type: text/html\r\n");

  const std::string cookie = Exchange("GET /cookie HTTP/1.1\r\n\r\n");
  EXPECT_NE(cookie.find("HTTP/1.1 200 OK\r\nSet-Cookie: s=v; Version=\"1\"; Path=/; Max-Age=1200\r\nServer:"),
            std::string::npos);

  // HEAD: the header of the would-be answer, and never a body.
  const std::string head = Exchange("HEAD /text HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(HasHeader(head, "Content-Length: 3"));
  EXPECT_EQ(Body(head), "");
}

TEST_F(HTTPServerTest, EveryBadRequestGetsItsAnswer) {
  Record([](TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    // The value carries a line end and a whole second header. The server is expected to answer 500
    // and send none of it.
    if (ARequest.Document() == "/split") AResponse.Headers().SetHeader("X-Bad", "a\r\nSet-Cookie: evil=1");
    if (ARequest.Document() == "/fail") throw EVrException("Cannot open file \"/secret/<b>x\".");
  });
  // A small bound that both body forms pass by one: a Content-Length of 17, and a chunk size of
  // 11, which is hexadecimal for 17. Both are refused before any body byte is sent.
  Server->SetMaxContentLength(16);
  std::mutex statusLock;
  std::string status;
  // The event can come from a server thread, hence the lock. Only the latest text is kept.
  Server->OnStatus = [&](TObject*, TVrStatus, const std::string& AText) {
    std::lock_guard<std::mutex> lock(statusLock);
    status = AText;
  };
  Start();
  struct Case {
    const char* Name;
    std::string Request;
    std::string Status;
  };
  // Record sets only the handler for GET, POST and HEAD, so OPTIONS finds nobody to take it and
  // gets the 501.
  const std::vector<Case> cases = {
      {"no space", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"non-numeric length", "POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
      {"coded body", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"length and coding",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"malformed chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nz\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunks too long", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n",
       "HTTP/1.1 413 Request Entity To Long"},
      {"unknown expectation", "POST / HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\na",
       "HTTP/1.1 417 Expectation Failed"},
      {"body too long", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", "HTTP/1.1 413 Request Entity To Long"},
      {"line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 Request-URI Too Long. 256 Chars max"},
      {"header block too long", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"too many header lines",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string lines;
             // Lines of 8 to 10 bytes, 900 in all, so this case is refused for the number of lines
             // and not for their size, unlike the one above it.
             for (int i = 0; i < 101; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
             return lines;
           }() +
           "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"method nobody takes", "OPTIONS * HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"header that would split the answer", "GET /split HTTP/1.1\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string reply = Exchange(c.Request);
    EXPECT_EQ(StatusLine(reply), c.Status);
    EXPECT_TRUE(HasHeader(reply, "Connection: close"));
    // Only the "/split" case sends this word; it must not reach the client in a header or in the
    // error page.
    EXPECT_EQ(reply.find("evil"), std::string::npos);
  }

  // A failing handler: a generic page; the details go to the status event only.
  const std::string failed = Exchange("GET /fail HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(failed), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(failed.find("secret"), std::string::npos);
  std::lock_guard<std::mutex> lock(statusLock);
  EXPECT_NE(status.find("/secret/<b>x"), std::string::npos);
}

TEST_F(HTTPServerTest, OtherMethodsGoToTheirHandler) {
  std::mutex lock;
  std::vector<std::string> calls;
  Record();
  // This handler gets the method, target and version as plain strings and no response object.
  Server->OnCommandOther = [&](TVrPeerThread* AThread, const std::string& ACommand, const std::string& AData,
                               const std::string& AVersion) {
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back(ACommand + "|" + AData + "|" + AVersion);
    }
    // The handler writes the complete answer to the connection itself. One that writes nothing
    // would leave the client with the server's 501.
    AThread->Connection()->SendText("HTTP/1.1 204 No Content\r\n\r\n");
  };
  Start();
  EXPECT_EQ(StatusLine(Exchange("OPTIONS * HTTP/1.1\r\n\r\n")), "HTTP/1.1 204 No Content");
  EXPECT_EQ(StatusLine(Exchange("delete /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 204 No Content");
  std::lock_guard<std::mutex> guard(lock);
  // The method arrives in upper case even when sent as "delete", while the target is passed on as
  // it came, "*" included.
  EXPECT_EQ(calls, (std::vector<std::string>{"OPTIONS|*|HTTP/1.1", "DELETE|/x|HTTP/1.1"}));
}

TEST_F(HTTPServerTest, SlowAndSilentClientsHoldOnlyTheirOwnThread) {
  Record([](TVrHTTPRequestInfo&, TVrHTTPResponseInfo& AResponse) { AResponse.SetContentText("ok"); });
  // Short enough that the waits below end soon; the 5000 ms given to those reads leaves ample room
  // on a slow machine.
  Server->SetRequestTimeOut(300);
  Start();
  // Silent clients and one that trickles its header: none blocks a normal request, and each
  // is closed once its request time is up.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(ConnectLoopback(Port));
  const int trickler = ConnectLoopback(Port);
  // A header that is begun and never finished, so the request cannot reach the handler.
  ASSERT_TRUE(WriteAll(trickler, "GET / HTTP/1.1\r\nX: "));
  // Sent after 21 connections have been opened without a complete request; a server that handled
  // one connection at a time would be stuck on the first.
  EXPECT_EQ(Body(Exchange("GET / HTTP/1.1\r\n\r\n")), "ok");
  for (int fd : idle) {
    // Empty means that a client whose time is up is closed without an answer, not even an error
    // status.
    EXPECT_EQ(ReadUntilClose(fd, 5000), "");
    close(fd);
  }
  EXPECT_EQ(ReadUntilClose(trickler, 5000), "");
  close(trickler);
}

TEST_F(HTTPServerTest, ServeFileSendsWhatItOpened) {
  test::TTempDir dir;
  const std::string big(300000, 'z');
  std::ofstream(dir / "page.txt") << "hello";
  std::ofstream(dir / "big.bin") << big;
  // The handler is stored in the server, so it takes a plain pointer to it and no ownership. The
  // folder is captured by reference and must outlive the server, which is why the test ends by
  // resetting the server itself instead of leaving that to TearDown.
  Server->OnCommandGet = [&dir, server = Server.get()](TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                                                       TVrHTTPResponseInfo& AResponse) {
    // Clears the text/html the answer would otherwise carry, so the text/plain checked below has
    // to come from ServeFile.
    AResponse.SetContentType("");
    // Drops the leading slash: "/page.txt" becomes "page.txt" inside the folder.
    server->ServeFile(AThread, AResponse, dir / ARequest.Document().substr(1));
  };
  Start();
  const std::string page = Exchange("GET /page.txt HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(HasHeader(page, "Content-Type: text/plain"));
  EXPECT_TRUE(HasHeader(page, "Content-Length: 5"));
  EXPECT_EQ(Body(page), "hello");
  const std::string head = Exchange("HEAD /big.bin HTTP/1.1\r\n\r\n");
  // HEAD gives the full file size with no body, so the length cannot be taken from what was sent.
  EXPECT_TRUE(HasHeader(head, "Content-Length: 300000"));
  EXPECT_EQ(Body(head), "");
  // A missing file fails the handler: a 500, nothing of the path.
  const std::string missing = Exchange("GET /none.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(missing), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(missing.find(dir.Path()), std::string::npos);

  // curl, the real client: the whole file, byte for byte.
  int code = -1;
  const std::string got = test::RunForOutput(
      {"curl", "-s", "--http1.1", "http://127.0.0.1:" + std::to_string(Port) + "/big.bin"}, &code, 20000);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got, big);
  Server.reset(); // before the folder its handler reads goes
}

TEST_F(HTTPServerTest, CurlSpeaksToIt) {
  Record([](TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    // Any other user or password gets the realm, which turns the answer into a 401, and returns
    // before the cookie is added.
    if (ARequest.AuthUsername() != "bob" || ARequest.AuthPassword() != "secret") {
      AResponse.SetRealm("Vorn");
      AResponse.SetContentText("who?");
      return;
    }
    TVrCookie* c = AResponse.Cookies().Add();
    c->SetName("seen");
    c->SetValue("1");
    AResponse.SetContentText("params:" + std::to_string(ARequest.Params().Count()) +
                             " cookies:" + std::to_string(ARequest.Cookies().Count()));
  });
  Server->SetKeepAlive(true);
  Start();
  const std::string base = "http://127.0.0.1:" + std::to_string(Port);
  int code = -1;
  // curl throws the page away and prints only the status code, so the output is exactly "401".
  EXPECT_EQ(test::RunForOutput({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/"}, &code), "401");
  // -d makes this a POST with two parameters in the body, and the query adds a third; -b sends the
  // two cookies.
  EXPECT_EQ(
      test::RunForOutput({"curl", "-s", "-u", "bob:secret", "-b", "a=1; b=2", "-d", "x=1&y=2", base + "/p?z=3"}, &code),
      "params:3 cookies:2");
  EXPECT_EQ(code, 0);
  // Two requests on one connection when persistent connections are on.
  const std::string both = test::RunForOutput({"curl", "-s", "-v", "-u", "bob:secret", base + "/a", base + "/b"},
                                              &code);
  // The two bodies follow each other directly. The second request still counts no cookies although
  // the first answer set one, because curl keeps cookies only when told to with -b or -c. The -v
  // text goes to the error output and so stays out of the comparison.
  EXPECT_EQ(both, "params:0 cookies:0params:0 cookies:0");
}

// curl uploading in the chunked coding from a pipe, as it does for input of unknown size, and
// waiting for "100 Continue" before it sends: the handler gets the body byte for byte, and a
// body over the bound is refused with 413.
TEST_F(HTTPServerTest, CurlUploadsInChunks) {
  Record([](TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    AResponse.SetContentText("got " + std::to_string(ARequest.ParamText().size()));
  });
  // With parsing off, the body is left whole in ParamText and can be compared with the file byte
  // for byte.
  Server->SetParseParams(false);
  // Lies between the two uploads, so the one of about 200000 bytes passes and the one of 400000 is
  // refused.
  Server->SetMaxContentLength(300000);
  Server->SetKeepAlive(true);
  Start();
  test::TTempDir dir;
  std::string data;
  // Every number divisible by 7 is followed by a line end, so the data begins "0\r\n1 2 3 4 5 6
  // 7\r\n". That looks like the chunk of size 0 that ends a chunked body, so a reader that
  // searched for line ends instead of counting bytes would stop early. The loop ends at the first
  // size of 200000 or more, which is why later checks use data.size().
  for (int i = 0; data.size() < 200000; ++i) data += std::to_string(i) + (i % 7 == 0 ? "\r\n" : " ");
  std::ofstream(dir / "up.bin", std::ios::binary) << data;
  std::ofstream(dir / "big.bin", std::ios::binary) << std::string(400000, 'b');
  const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/up";
  for (const bool expect : {false, true}) {
    SCOPED_TRACE(expect ? "expecting 100" : "sending at once");
    int code = -1;
    // A shell is needed to feed the file to curl's standard input, which "@-" reads, and to merge
    // the -v text into the output, where the checks look for header lines. "-H 'Expect:'" removes
    // the header curl might add by itself. The / of the folder binds tighter than +, so the path
    // is built before it is joined to the command.
    const std::string out = test::RunForOutput({"sh", "-c",
                                                "curl -sv --max-time 10 -H 'Transfer-Encoding: chunked' " +
                                                    std::string(expect ? "-H 'Expect: 100-continue'" : "-H 'Expect:'") +
                                                    " --data-binary @- " + url + " < " + dir / "up.bin" + " 2>&1"},
                                               &code, 20000);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("Transfer-Encoding: chunked"), std::string::npos) << out;
    // The interim answer must show up when it was asked for and be absent when it was not; the
    // comparison with expect covers both.
    EXPECT_EQ(out.find("HTTP/1.1 100 Continue") != std::string::npos, expect) << out;
    EXPECT_NE(out.find("got " + std::to_string(data.size())), std::string::npos) << out;
    // curl has its answer by now, so the last record is the one of this upload.
    EXPECT_EQ(LastSeen().ParamText, data);
  }
  int code = -1;
  // The page is thrown away and only the status code is printed. curl's exit code is not checked
  // here.
  const std::string refused = test::RunForOutput(
      {"sh", "-c",
       "curl -s --max-time 10 -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' --data-binary @- " + url +
           " < " + dir / "big.bin"},
      &code, 20000);
  EXPECT_EQ(refused, "413");
}

TEST(HTTPCookieTest, CookieTextAndHeaderParsing) {
  TVrCookieCollection cookies;
  TVrCookie* c = cookies.Add();
  c->SetName("VornSession");
  c->SetValue("ABC");
  c->SetPath("/");
  c->SetMaxAge(1200);
  EXPECT_EQ(c->CookieText(), "VornSession=ABC; Version=\"1\"; Path=/; Max-Age=1200");
  c->SetDomain("d");
  c->SetComment("c");
  c->SetSecure(true);
  // The attributes come out in a fixed order, whatever the order of the setters: Domain was set
  // after Max-Age and still stands before Version.
  EXPECT_EQ(c->CookieText(), "VornSession=ABC; Domain=d; Version=\"1\"; Path=/; Max-Age=1200; Comment=c; Secure");

  TVrCookieCollection parsed;
  // A "$" attribute belongs to the cookie before it, so $Domain goes to b. $Version has no cookie
  // before it and becomes an entry of its own, which makes four. Blanks around a name are dropped
  // but those of a value are kept, hence " 1". Inside quotes a semicolon is data and a doubled
  // quote stands for one.
  parsed.AddFromHeader("$Version=1; a = 1; b=\"say \"\"hi\"\";x\"; $Domain=e; c=");
  ASSERT_EQ(parsed.Count(), 4);
  EXPECT_EQ(parsed.Items(0)->Name(), "$Version");
  EXPECT_EQ(parsed.Items(1)->Name(), "a");
  EXPECT_EQ(parsed.Items(1)->Value(), " 1");
  EXPECT_EQ(parsed.Items(2)->Value(), "say \"hi\";x");
  EXPECT_EQ(parsed.Items(2)->Domain(), "e");
  EXPECT_EQ(parsed.Items(3)->Value(), "");
  // Names are matched without regard to case. The second argument is the index to start from, so a
  // search from 3 misses b at 2 and gives -1.
  EXPECT_EQ(parsed.IndexOfCookie("B"), 2);
  EXPECT_EQ(parsed.IndexOfCookie("b", 3), -1);
}

TEST(HTTPStatusTest, TableAndUnknownCodes) {
  EXPECT_EQ(HTTPStatusText(413), "Request Entity To Long");
  EXPECT_EQ(HTTPStatusText(504), "Gateway timeout");
  // A code outside the table gets a fixed text, so a status line is never left without one.
  EXPECT_EQ(HTTPStatusText(299), "Unknown Response Code");
  // Each special character is escaped once; the & that begins an entity is not escaped again.
  EXPECT_EQ(HTMLEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

} // namespace
