// The request parser on its own, over the memory transport: requests that follow each other
// on one connection read the same at every read size and split, and a request whose framing
// is ambiguous is refused wherever it is cut.

#include "vornlib/http/VrHTTPRequestParser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestTransport.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// What a request reads as, in one line.
std::string Describe(TVrHTTPRequestInfo& ARequest) {
  std::string text = ARequest.Command() + " " + ARequest.Document() + " " + ARequest.Version() +
                     " host=" + ARequest.Host() + " user=" + ARequest.AuthUsername() + ":" + ARequest.AuthPassword() +
                     " [" + ARequest.ParamText() + "] headers " + std::to_string(ARequest.Headers().Count()) +
                     " cookies " + std::to_string(ARequest.Cookies().Count()) + " params";
  for (int i = 0; i < ARequest.Params().Count(); ++i) text += " " + ARequest.Params().Strings(i);
  return text;
}

// Every request of AInput read in turn, then what ended the reading ("end" at the close, or
// the status of the refusal).
std::string ReadAll(TMemoryConnection<>& AConnection) {
  std::string all;
  TVrHTTPRequestLimits limits;
  limits.TimeOut = 0;
  for (;;) {
    TVrHTTPRequestInfo request;
    TVrHTTPRequestParser parser(*AConnection.Connection, limits);
    try {
      if (!parser.ReadRequest(request)) return all + "end";
    } catch (const EVrHTTPRequestRejected& e) {
      return all + "refused " + std::to_string(e.Status());
    }
    all += Describe(request) + "\n";
  }
}

TEST(HTTPRequestParser, RequestsOnOneConnectionReadTheSameAtEverySplit) {
  const std::string input =
      "POST /d/p?q=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nAuthorization: Basic Ym9iOnM=\r\n"
      "Content-Length: 7\r\n\r\nx=1&y=2\r\nget http://o/x HTTP/1.0\r\n\r\n";
  TMemoryConnection<> whole;
  whole.Transport->PeerSends(input);
  const std::string expected = ReadAll(whole);
  ASSERT_EQ(expected,
            "POST /d/p HTTP/1.1 host=h user=bob:s [x=1&y=2\r\nq=1] headers 5 cookies 1 params x=1 y=2 q=1\n"
            "GET /x HTTP/1.0 host=o user=: [] headers 1 cookies 0 params\nend");
  for (const TDelivery& d : EveryDelivery(input.size())) {
    SCOPED_TRACE(vorn::test::Describe(d));
    TMemoryConnection<> c;
    Deliver(*c.Transport, input, d);
    ASSERT_EQ(ReadAll(c), expected);
  }
}

TEST(HTTPRequestParser, AmbiguousFramingIsRefusedAtEverySplit) {
  struct Case {
    const char* Name;
    std::string Input;
    const char* Want;
  };
  const Case cases[] = {
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "refused 400"},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", "refused 400"},
      {"bare CR", "GET / HTTP/1.1\r\nA: 1\rB: 2\r\n\r\n", "refused 400"},
      {"coded body", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "refused 411"},
      {"a coding after chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       "refused 411"},
      {"length and coding", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "refused 400"},
      {"coding and length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "refused 400"},
      {"a coding from HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "refused 400"},
      {"a malformed chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "refused 400"},
      {"a bare LF in the chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\na\r\n0\r\n\r\n",
       "refused 400"},
      {"a cut chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "refused 0"},
      {"an unknown expectation", "POST / HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\na", "refused 417"},
      {"cut in the headers", "GET / HTTP/1.1\r\nHost: h\r\n", "refused 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const TDelivery& d : EveryDelivery(c.Input.size())) {
      SCOPED_TRACE(vorn::test::Describe(d));
      TMemoryConnection<> conn;
      Deliver(*conn.Transport, c.Input, d);
      ASSERT_EQ(ReadAll(conn), c.Want);
    }
  }
}

TEST(HTTPRequestParser, ChunkedBodiesReadTheSameAtEverySplit) {
  const std::string input =
      "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\nHost: h\r\n\r\n3;ext=1\r\nx=1\r\n4\r\n&y=2\r\n0\r\n"
      "Trailer-A: 1\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
  TMemoryConnection<> whole;
  whole.Transport->PeerSends(input);
  const std::string expected = ReadAll(whole);
  ASSERT_EQ(expected,
            "POST /c HTTP/1.1 host=h user=: [x=1&y=2] headers 3 cookies 0 params x=1 y=2\n"
            "GET /next HTTP/1.1 host= user=: [] headers 1 cookies 0 params\nend");
  for (const TDelivery& d : EveryDelivery(input.size())) {
    SCOPED_TRACE(vorn::test::Describe(d));
    TMemoryConnection<> c;
    Deliver(*c.Transport, input, d);
    ASSERT_EQ(ReadAll(c), expected);
  }
}

// The bound on the body holds for each chunk before it is read, and for the chunks together.
TEST(HTTPRequestParser, ChunkedBodiesKeepTheContentBound) {
  struct Case {
    const char* Name;
    std::string Chunks;
    const char* Want;
  };
  const Case cases[] = {
      {"at the bound", "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n", "POST"},
      {"one chunk over, unread", "9\r\n", "refused 413"},
      {"two chunks over", "5\r\nabcde\r\n4\r\n", "refused 413"},
      {"a huge size", "fffffffffffffff\r\n", "refused 413"},
      {"trailers over the header bound", "0\r\nT: " + std::string(70, 't') + "\r\n\r\n", "refused 431"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> conn;
    conn.Transport->PeerSends("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.Chunks);
    TVrHTTPRequestLimits limits;
    limits.TimeOut = 0;
    limits.MaxContentLength = 8;
    limits.MaxHeaderSize = 64;
    TVrHTTPRequestInfo request;
    TVrHTTPRequestParser parser(*conn.Connection, limits);
    std::string got;
    try {
      parser.ReadRequest(request);
      got = request.Command();
    } catch (const EVrHTTPRequestRejected& e) {
      got = "refused " + std::to_string(e.Status());
    }
    EXPECT_EQ(got, c.Want);
  }
}

// "100 Continue" goes out before a body is read, only when a body is to come and is not
// refused by its length, and never to an HTTP/1.0 client.
TEST(HTTPRequestParser, AnExpectingClientHearsContinueBeforeItsBody) {
  struct Case {
    const char* Name;
    std::string Request;
    const char* Want;
    const char* Sent;
  };
  const Case cases[] = {
      {"a length", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "[ab]",
       "HTTP/1.1 100 Continue\r\n\r\n"},
      {"chunks", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", "[ab]",
       "HTTP/1.1 100 Continue\r\n\r\n"},
      {"no body", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "[]", ""},
      {"too long", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n", "refused 413", ""},
      {"unknown", "POST / HTTP/1.1\r\nExpect: something\r\nContent-Length: 2\r\n\r\n", "refused 417", ""},
      {"HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", "[ab]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> conn;
    conn.Transport->PeerSends(c.Request);
    TVrHTTPRequestLimits limits;
    limits.TimeOut = 0;
    limits.MaxContentLength = 8;
    TVrHTTPRequestInfo request;
    TVrHTTPRequestParser parser(*conn.Connection, limits);
    ASSERT_TRUE(parser.ReadRequestLine());
    parser.ReadHeaders(request.Headers());
    // The body comes only after what the client heard: here, only once the headers are read.
    conn.Transport->PeerSends(std::string(c.Request).find("chunked") != std::string::npos ? "2\r\nab\r\n0\r\n\r\n"
                                                                                          : "ab");
    std::string got;
    try {
      parser.ReadContent(request);
      got = "[" + request.ParamText() + "]";
    } catch (const EVrHTTPRequestRejected& e) {
      got = "refused " + std::to_string(e.Status());
    }
    EXPECT_EQ(got, c.Want);
    EXPECT_EQ(conn.Transport->Sent(), c.Sent);
  }
}

// A receive or the "100 Continue" send failing at any step: the request is read whole and
// right, or refused as incomplete, or the connection's own error comes through; never a
// request read in part.
TEST(HTTPRequestParser, AFailureAtAnyStepLeavesNoRequestReadInPart) {
  const std::string input =
      "POST /c HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nx=1\r\n4\r\n&y=2\r\n0\r\n\r\n";
  int whole = 0;
  const int steps = FailEachStep([&](int AStep) {
    TMemoryConnection<> c;
    c.Transport->SetReadSize(8);
    c.Transport->PeerSends(input);
    c.Transport->FailAt(AStep);
    TVrHTTPRequestLimits limits;
    limits.TimeOut = 0;
    TVrHTTPRequestInfo request;
    TVrHTTPRequestParser parser(*c.Connection, limits);
    try {
      EXPECT_TRUE(parser.ReadRequest(request));
      EXPECT_EQ(request.ParamText(), "x=1&y=2");
      ++whole;
    } catch (const EVrHTTPRequestRejected& e) {
      EXPECT_EQ(e.Status(), 0);
    } catch (const EVrException&) {
      // The connection's failure, as a send on a broken socket gives it.
    }
    return c.Transport->Failed();
  });
  EXPECT_GT(steps, 10);
  EXPECT_EQ(whole, 1); // only the run past its last step: each step it takes matters
}

} // namespace
