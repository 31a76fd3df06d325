// The HTTP request cycle over the memory transport: a request read the same at every read
// size and split, answered with the same bytes, and with each receive and send failing in
// turn the cycle ends with the connection's own exception or a closed connection, never a
// crash or a half-parsed request handed to the handler.

#include "vornlib/http/VrHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

TEST_F(HTTPServerOverMemory, AmbiguousFramingIsRefusedAndClosesTheConnection) {
  // Each would let the rest of a body (or of a header) be taken for a request of its own.
  Server.SetKeepAlive(true);
  const std::string next = "GET /smuggled HTTP/1.1\r\n\r\n";
  struct Case {
    const char* Name;
    std::string Request;
    bool Refused;
  };
  const Case cases[] = {
      {"two lengths", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", true},
      {"blank before the colon", "POST /p HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", true},
      {"tab before the colon", "GET /p HTTP/1.1\r\nHost\t: h\r\n\r\n", true},
      {"bare CR in a header", "GET /p HTTP/1.1\r\nX: a\rContent-Length: 3\r\n\r\nabc", true},
      {"the same length twice", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false},
      {"a folded line", "GET /p HTTP/1.1\r\nX: a\r\n b : c\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> conn;
    conn.Transport->PeerSends(c.Request + next);
    const TOutcome got = Serve(conn);
    if (c.Refused) {
      EXPECT_EQ(got.Seen, "");
      EXPECT_EQ(got.Sent.substr(0, got.Sent.find("\r\n")), "HTTP/1.1 400 Bad Request");
      EXPECT_NE(got.Sent.find("Connection: close\r\n"), std::string::npos);
      EXPECT_FALSE(got.KeepAlive);
    } else {
      EXPECT_NE(got.Seen.find(" /p "), std::string::npos) << got.Seen;
      EXPECT_TRUE(got.KeepAlive);
    }
  }
}

TEST_F(HTTPServerOverMemory, KeptAnswersAlwaysCarryTheirLength) {
  Server.SetKeepAlive(true);
  Server.SetServerSoftware("Test/1");
  Server.OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    // "/raw" writes its own header and content, with no length: the connection cannot stay.
    if (ARequest.Document() == "/raw") {
      AResponse.WriteHeader();
      AResponse.Connection()->SendText("raw");
    }
  };
  TMemoryConnection<> c;
  c.Transport->PeerSends("GET /empty HTTP/1.1\r\n\r\nHEAD /empty HTTP/1.1\r\n\r\nGET /raw HTTP/1.1\r\n\r\n");
  const TOutcome empty = Serve(c);
  EXPECT_TRUE(empty.KeepAlive);
  EXPECT_NE(empty.Sent.find("Content-Length: 0\r\n"), std::string::npos) << empty.Sent;
  EXPECT_NE(empty.Sent.find("Connection: keep-alive\r\n"), std::string::npos);
  c.Transport->TakeSent();
  const TOutcome head = Serve(c);
  EXPECT_TRUE(head.KeepAlive);
  EXPECT_NE(head.Sent.find("Content-Length: 0\r\n"), std::string::npos) << head.Sent;
  c.Transport->TakeSent();
  const TOutcome raw = Serve(c);
  EXPECT_FALSE(raw.KeepAlive);
  EXPECT_NE(raw.Sent.find("Connection: close\r\n\r\nraw"), std::string::npos) << raw.Sent;
  EXPECT_EQ(raw.Sent.find("Content-Length"), std::string::npos);
}

TEST_F(HTTPServerOverMemory, OtherMethodsThatAnswerNothingGetA501) {
  Server.SetServerSoftware("Test/1");
  int calls = 0;
  Server.OnCommandOther = [&](TVrPeerThread*, const std::string&, const std::string&, const std::string&) { ++calls; };
  for (const bool handler : {true, false}) {
    SCOPED_TRACE(handler ? "a handler that writes nothing" : "no handler");
    if (!handler) Server.OnCommandOther = nullptr;
    TMemoryConnection<> c;
    c.Transport->PeerSends("DELETE /x HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(Server.ServeRequest(nullptr, *c.Connection));
    const std::string sent = c.Transport->Sent();
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "HTTP/1.1 501 Not Implemented");
    EXPECT_NE(sent.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(sent.find("\r\nServer: Test/1\r\n"), std::string::npos);
    EXPECT_NE(sent.find("\r\nConnection: close\r\n"), std::string::npos);
  }
  EXPECT_EQ(calls, 1);
}

// A stream that cannot tell its size: its end shows only when reading it.
class TUnsizedStream : public TStream {
public:
  explicit TUnsizedStream(std::string AData) : FData(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(FData.size() - FAt));
    std::memcpy(ABuffer, FData.data() + FAt, static_cast<size_t>(n));
    FAt += static_cast<size_t>(n);
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

private:
  std::string FData;
  size_t FAt = 0;
};

// An answer whose length is not known goes out chunked to an HTTP/1.1 client on a kept
// connection, and with the close otherwise; the next request on the connection reads as its
// own whatever the answer before was.
TEST_F(HTTPServerOverMemory, AnswersOfUnknownLengthGoOutChunkedOnKeptConnections) {
  Server.SetServerSoftware("Test/1");
  Server.OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    if (ARequest.Document() == "/stream") {
      AResponse.SetContentStream(std::make_unique<TUnsizedStream>("streamed bytes"));
    } else if (ARequest.Document() == "/written") {
      AResponse.SendBody("made ");
      AResponse.SendBody("");
      AResponse.SendBody("as it goes");
    } else if (ARequest.Document() == "/304") {
      AResponse.SetStatusCode(304);
    }
  };
  struct Case {
    const char* Name;
    bool KeepAlive;
    std::string Request;
    std::string Framing; // the framing headers, then the body as sent
    bool Kept;
  };
  const Case cases[] = {
      {"a stream, kept", true, "GET /stream HTTP/1.1\r\n\r\n",
       "Transfer-Encoding: chunked|Connection: keep-alive|e\r\nstreamed bytes\r\n0\r\n\r\n", true},
      {"written, kept", true, "GET /written HTTP/1.1\r\n\r\n",
       "Transfer-Encoding: chunked|Connection: keep-alive|5\r\nmade \r\na\r\nas it goes\r\n0\r\n\r\n", true},
      {"written, HEAD", true, "HEAD /written HTTP/1.1\r\n\r\n", "Transfer-Encoding: chunked|Connection: keep-alive|",
       true},
      {"a stream to HTTP/1.0", true, "GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "|Connection: close|streamed bytes", false},
      {"written to HTTP/1.0", true, "GET /written HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "|Connection: close|made as it goes", false},
      {"a stream, not kept", false, "GET /stream HTTP/1.1\r\n\r\n", "|Connection: close|streamed bytes", false},
      {"written, not kept", false, "GET /written HTTP/1.1\r\n\r\n", "|Connection: close|made as it goes", false},
      {"no body needs no length", true, "GET /304 HTTP/1.1\r\n\r\n", "|Connection: keep-alive|", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.SetKeepAlive(c.KeepAlive);
    TMemoryConnection<> conn;
    conn.Transport->PeerSends(c.Request + "GET /stream HTTP/1.1\r\nConnection: close\r\n\r\n");
    const TOutcome got = Serve(conn);
    EXPECT_EQ(got.KeepAlive, c.Kept);
    const size_t end = got.Sent.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got.Sent;
    const std::string head = got.Sent.substr(0, end + 2);
    std::string framing;
    for (const char* name : {"Content-Length: ", "Transfer-Encoding: "}) {
      const size_t at = head.find(std::string("\r\n") + name);
      if (at != std::string::npos) framing += head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    }
    const size_t connection = head.find("\r\nConnection: ");
    framing += "|" + head.substr(connection + 2, head.find("\r\n", connection + 2) - connection - 2) + "|" +
               got.Sent.substr(end + 4);
    EXPECT_EQ(framing, c.Framing);
    if (c.Kept) {
      // The next request was left for its own turn.
      conn.Transport->TakeSent();
      const TOutcome next = Serve(conn);
      EXPECT_NE(next.Sent.find("Connection: close\r\n\r\nstreamed bytes"), std::string::npos) << next.Sent;
    }
  }
}

// A chunked upload and its "100 Continue" on the connection the answer follows on.
TEST_F(HTTPServerOverMemory, AChunkedUploadIsReadAndAnsweredInTurn) {
  Server.SetKeepAlive(true);
  const std::string input =
      "POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nx=1\r\n0\r\n\r\nGET /after HTTP/1.1\r\n\r\n";
  for (const TDelivery& d : EveryDelivery(input.size())) {
    SCOPED_TRACE(Describe(d));
    TMemoryConnection<> c;
    Deliver(*c.Transport, input, d);
    const TOutcome first = Serve(c);
    ASSERT_EQ(first.Seen, "POST /up h : [x=1] params 1 cookies 0");
    ASSERT_TRUE(first.KeepAlive);
    // "100 Continue" only when the body had not come with the header.
    ASSERT_TRUE(first.Sent.starts_with("HTTP/1.1 200 OK\r\n") ||
                first.Sent.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
        << first.Sent;
    c.Transport->TakeSent();
    const TOutcome second = Serve(c);
    ASSERT_EQ(second.Seen, "GET /after  : [] params 0 cookies 0");
  }
}

} // namespace
