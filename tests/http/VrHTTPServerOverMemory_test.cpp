// The HTTP request cycle over the memory transport: a request read the same at every read
// size and split, answered with the same bytes, and with each receive and send failing in
// turn the cycle ends with the connection's own exception or a closed connection, never a
// crash or a half-parsed request handed to the handler.

#include "vornlib/http/VrHTTPServer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestTransport.h"
#include "vornlib/core/VrMemoryIntercept.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const std::string kRequest =
    "POST /d/p?q=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2\r\nAuthorization: Basic Ym9iOnM=\r\n"
    "Content-Length: 7\r\n\r\nx=1&y=2";

// The request as the handler saw it, and the answer without its Date.
struct TOutcome {
  std::string Seen;
  std::string Sent;
  bool KeepAlive = false;
};

class HTTPServerOverMemory : public ::testing::Test {
protected:
  void SetUp() override {
    Server.OnCommandGet = [this](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      Seen = ARequest.Command() + " " + ARequest.Document() + " " + ARequest.Host() + " " + ARequest.AuthUsername() +
             ":" + ARequest.AuthPassword() + " [" + ARequest.ParamText() + "] params " +
             std::to_string(ARequest.Params().Count()) + " cookies " + std::to_string(ARequest.Cookies().Count());
      AResponse.SetContentText("answer for " + ARequest.Document());
    };
  }
  TOutcome Serve(TMemoryConnection<>& AConnection) {
    Seen.clear();
    TOutcome outcome;
    outcome.KeepAlive = Server.ServeRequest(nullptr, *AConnection.Connection);
    outcome.Seen = Seen;
    outcome.Sent = AConnection.Transport->Sent();
    const size_t date = outcome.Sent.find("Date: ");
    if (date != std::string::npos) outcome.Sent.erase(date, outcome.Sent.find("\r\n", date) + 2 - date);
    return outcome;
  }

  TVrHTTPServer Server{nullptr};
  std::string Seen;
};

TEST_F(HTTPServerOverMemory, ARequestReadsTheSameAtEveryReadSizeAndSplit) {
  TMemoryConnection<> whole;
  whole.Transport->PeerSends(kRequest);
  const TOutcome expected = Serve(whole);
  ASSERT_EQ(expected.Seen, "POST /d/p h bob:s [x=1&y=2\r\nq=1] params 3 cookies 2");
  ASSERT_NE(expected.Sent.find("\r\n\r\nanswer for /d/p"), std::string::npos);

  for (const TDelivery& d : EveryDelivery(kRequest.size())) {
    SCOPED_TRACE(Describe(d));
    TMemoryConnection<> c;
    Deliver(*c.Transport, kRequest, d);
    const TOutcome got = Serve(c);
    ASSERT_EQ(got.Seen, expected.Seen);
    ASSERT_EQ(got.Sent, expected.Sent);
  }
}

TEST_F(HTTPServerOverMemory, PersistentRequestsFollowEachOtherAtEverySplit) {
  Server.SetKeepAlive(true);
  const std::string two = "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\nConnection: close\r\n\r\n";
  for (const TDelivery& d : EveryDelivery(two.size())) {
    SCOPED_TRACE(Describe(d));
    TMemoryConnection<> c;
    Deliver(*c.Transport, two, d);
    const TOutcome first = Serve(c);
    ASSERT_TRUE(first.KeepAlive);
    ASSERT_NE(first.Sent.find("Connection: keep-alive\r\n"), std::string::npos);
    c.Transport->TakeSent();
    const TOutcome second = Serve(c);
    ASSERT_FALSE(second.KeepAlive);
    ASSERT_NE(second.Sent.find("Connection: close\r\n\r\nanswer for /two"), std::string::npos);
  }
}

TEST_F(HTTPServerOverMemory, EachFailingStepEndsTheRequestCleanly) {
  // The receives that come before the handler, in a run where nothing fails.
  int receives = 0;
  {
    TMemoryConnection<> c;
    c.Transport->SetReadSize(16);
    c.Transport->PeerSends(kRequest);
    TVrHTTPGetEvent answer = Server.OnCommandGet;
    Server.OnCommandGet = [&](TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      receives = c.Transport->Steps();
      answer(AThread, ARequest, AResponse);
    };
    Serve(c);
    Server.OnCommandGet = answer;
    ASSERT_GT(receives, 5);
  }
  const int failed = FailEachStep([&](int AStep) {
    TMemoryConnection<> c;
    c.Transport->SetReadSize(16);
    c.Transport->PeerSends(kRequest);
    c.Transport->FailAt(AStep);
    Seen.clear();
    try {
      Server.ServeRequest(nullptr, *c.Connection);
    } catch (const EVrException&) {
      // The connection's failure, as a send on a broken socket gives it.
    }
    // A request whose reading failed never reaches the handler, and gets no answer.
    if (AStep <= receives) {
      EXPECT_EQ(Seen, "");
      EXPECT_EQ(c.Transport->Sent(), "");
    }
    return c.Transport->Failed();
  });
  EXPECT_GT(failed, receives);
}

} // namespace
