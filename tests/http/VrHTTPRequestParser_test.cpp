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
      {"coded body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "refused 411"},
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

} // namespace
