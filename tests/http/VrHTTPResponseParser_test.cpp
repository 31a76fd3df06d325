/*
 * Feeds scripted bytes through an in-memory connection to the response parser and checks the
 * result, the fault, or what stays in the connection. Most well-formed input goes through ReadOne,
 * which reads the head, then the body, and copies the outcome into a TRead. The framing cases are
 * repeated for each delivery pattern, while the broken ones run under small limits with short
 * receives. Once the scripted bytes run out, the connection behaves as closed, which is how bodies
 * read until close and cut responses are produced.
 */
#include "vornlib/http/VrHTTPResponseParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/VrTestTransport.h"

using namespace vorn;
using namespace vorn::test;

namespace {

struct TRead {
  int Code = 0;
  std::string Reason;
  std::string Body;
  bool KeepAlive = false;
  std::string Rest; // left in the connection after the response
};

// ReadHead must come first, since ReadBody takes its framing from the response filled there. The
// method is passed along because an answer to HEAD has no body whatever its headers announce.
TRead ReadOne(TVrTCPConnection& AConnection, const std::string& AMethod = "GET",
              const TVrHTTPResponseLimits& ALimits = {}) {
  TVrHTTPClientResponse response;
  TVrHTTPResponseParser parser(AConnection, ALimits);
  parser.ReadHead(response);
  TRead read;
  // The body is handed over in pieces, so the sink appends; assigning would keep just the last
  // piece.
  parser.ReadBody(response, AMethod, [&](const char* AData, size_t ACount) { read.Body.append(AData, ACount); });
  read.Code = response.ResponseCode();
  read.Reason = response.ResponseText();
  read.KeepAlive = response.KeepAlive();
  // The explicit size keeps NUL bytes in the leftover input, which a plain C string would end at.
  read.Rest = std::string(AConnection.PendingInput().Memory(), AConnection.PendingInput().Size());
  return read;
}

// Each framing, read at every split and every receive size: the same response, and what
// follows it stays for the next one.
TEST(HTTPResponseParser, EveryFramingGivesTheSameResponseAtEverySplit) {
  struct TCase {
    const char* Name;
    std::string Input;
    const char* Method;
    int Code;
    std::string Body;
    bool KeepAlive;
    std::string Rest;
  };
  // In the chunked case, 3 bytes "hel" and 2 bytes "lo" make "hello"; the extension and the
  // trailer are consumed without reaching the body, and "NEXT" is left. In the HEAD case a parser
  // that trusted the length of 99 would swallow "NEXT" and then find the body cut short.
  const std::vector<TCase> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", "GET", 200, "hello", true, "NEXT"},
      {"chunked with trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nhel\r\n2\r\nlo\r\n0\r\nT: v\r\n\r\nNEXT", "GET",
       200, "hello", true, "NEXT"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nhello", "GET", 200, "hello", false, ""},
      {"interim skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 P\r\nX: y\r\n\r\nHTTP/1.1 201 Made\r\n"
       "Content-Length: 2\r\n\r\nok",
       "POST", 201, "ok", true, ""},
      {"head has no body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nNEXT", "HEAD", 200, "", true, "NEXT"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\nNEXT", "GET", 204, "", true, "NEXT"},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\nNEXT", "GET", 304, "", true, "NEXT"},
      {"bare LF lines, 1.0 closes", "HTTP/1.0 200 OK\nContent-Length: 2\n\nokNEXT", "GET", 200, "ok", false, "NEXT"},
      {"1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", "GET", 200, "", true,
       ""},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", "GET", 200, "x", false,
       ""},
      {"length and chunked: chunked wins, not reused",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "GET", 200,
       "x", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const TDelivery& d : EveryDelivery(c.Input.size())) {
      SCOPED_TRACE(Describe(d));
      // Reading consumes the input and leaves parser leftovers behind, so each delivery gets a
      // connection of its own.
      TMemoryConnection<> conn;
      Deliver(*conn.Transport, c.Input, d);
      const TRead read = ReadOne(*conn.Connection, c.Method);
      ASSERT_EQ(read.Code, c.Code);
      ASSERT_EQ(read.Body, c.Body);
      ASSERT_EQ(read.KeepAlive, c.KeepAlive);
      // What follows may not have been received yet; what was received is the next bytes.
      ASSERT_EQ(c.Rest.compare(0, read.Rest.size(), read.Rest), 0) << read.Rest;
    }
  }
}

TEST(HTTPResponseParser, HeadersAndCookiesAreObjects) {
  TMemoryConnection<> conn;
  conn.Transport->PeerSends(
      "HTTP/1.1 404 Not Here\r\nContent-Type: text/plain\r\nX-Long: a\r\n  b\r\n"
      "Set-Cookie: id=\"42\"; Path=/app; Domain=.Example.ORG; Secure; HttpOnly; Max-Age=60\r\n"
      "Set-Cookie: broken\r\nContent-Length: 0\r\n\r\n");
  TVrHTTPClientResponse response;
  TVrHTTPResponseParser parser(*conn.Connection, {});
  parser.ReadHead(response);
  EXPECT_EQ(response.ResponseCode(), 404);
  EXPECT_EQ(response.ResponseText(), "Not Here");
  EXPECT_EQ(response.ContentType(), "text/plain");
  // The folded line is joined to the first with a single space in place of the line end and
  // indent, and the name is looked up without regard to case.
  EXPECT_EQ(response.RawHeaders().GetHeader("x-long"), "a b");
  // "broken" has no equals sign and is dropped without failing the response. This is an ASSERT
  // because Items(0) is used right after it.
  ASSERT_EQ(response.Cookies().Count(), 1);
  const TVrCookie& cookie = *response.Cookies().Items(0);
  EXPECT_EQ(cookie.Name(), "id");
  EXPECT_EQ(cookie.Value(), "42");
  EXPECT_EQ(cookie.Path(), "/app");
  // The leading dot is removed and the name lower-cased: ".Example.ORG" becomes "example.org".
  EXPECT_EQ(cookie.Domain(), "example.org");
  EXPECT_TRUE(cookie.Secure());
  EXPECT_TRUE(cookie.HttpOnly());
  EXPECT_EQ(cookie.MaxAge(), 60);
  EXPECT_EQ(response.ContentLength(), 0);
}

// Hostile or broken responses: each ends with its fault, never more memory than its bounds.
TEST(HTTPResponseParser, BadResponsesEndWithTheirFault) {
  using F = TVrHTTPResponseFault;
  // The limits are small enough for short inputs to cross one at a time. A length of 17 is one
  // over the content bound, and so is the chunk size 11, which is hexadecimal for 17.
  TVrHTTPResponseLimits small;
  small.MaxLineLength = 64;
  small.MaxHeaderSize = 256;
  small.MaxHeaderLines = 4;
  small.MaxContentLength = 16;
  small.MaxInterimResponses = 2;
  struct TCase {
    const char* Name;
    std::string Input;
    TVrHTTPResponseFault Fault;
  };
  // In the header block case each line has 63 characters, within the 64 allowed, and four lines
  // are permitted, but with their line ends they come to 4 x 65 = 260 bytes, over 256. The NUL
  // case gives its length explicitly, since a plain literal would be cut at the NUL.
  const std::vector<TCase> cases = {
      {"not HTTP", "SSH-2.0-x\r\n\r\n", F::Malformed},
      {"no code", "HTTP/1.1 OK\r\n\r\n", F::Malformed},
      {"HTTP/2 status", "HTTP/2 200 OK\r\n\r\n", F::Malformed},
      {"code glued to reason", "HTTP/1.1 200OK\r\n\r\n", F::Malformed},
      {"endless status line", "HTTP/1.1 200 " + std::string(200, 'x'), F::HeaderTooLarge},
      {"endless header", "HTTP/1.1 200 OK\r\nX: " + std::string(200, 'x'), F::HeaderTooLarge},
      {"too many headers", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", F::HeaderTooLarge},
      {"header block too large",
       "HTTP/1.1 200 OK\r\nA: " + std::string(60, 'a') + "\r\nB: " + std::string(60, 'b') +
           "\r\nC: " + std::string(60, 'c') + "\r\nD: " + std::string(60, 'd') + "\r\n\r\n",
       F::HeaderTooLarge},
      {"endless interim answers",
       "HTTP/1.1 100 C\r\n\r\nHTTP/1.1 100 C\r\n\r\nHTTP/1.1 100 C\r\n\r\nHTTP/1.1 100 C\r\n\r\n", F::HeaderTooLarge},
      {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", F::Malformed},
      {"no colon", "HTTP/1.1 200 OK\r\nContent-Length\r\n\r\n", F::Malformed},
      {"NUL in header", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 28), F::Malformed},
      {"fold first", "HTTP/1.1 200 OK\r\n x\r\n\r\n", F::Malformed},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", F::Malformed},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", F::Malformed},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", F::Malformed},
      {"length near 2^64", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", F::Malformed},
      {"announced too large", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", F::TooLarge},
      {"until close too large", "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'z'), F::TooLarge},
      {"chunks too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n", F::TooLarge},
      {"chunk size near 2^64", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n",
       F::Malformed},
      {"endless chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(200, 'e'),
       F::Malformed},
      {"bad chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n", F::Malformed},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", F::Incomplete},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", F::Incomplete},
      {"header cut short", "HTTP/1.1 200 OK\r\nX: y", F::Incomplete},
      {"nothing", "", F::Incomplete},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> conn;
    // Receives of at most 7 bytes make lines and chunks arrive in fragments, so a limit has to
    // hold while a line is still incomplete.
    conn.Transport->SetReadSize(7);
    conn.Transport->PeerSends(c.Input);
    try {
      ReadOne(*conn.Connection, "GET", small);
      ADD_FAILURE() << "taken";
    } catch (const EVrHTTPResponseError& e) {
      // The enum values are cast to int so that a mismatch prints as two readable numbers.
      EXPECT_EQ(static_cast<int>(e.Fault()), static_cast<int>(c.Fault)) << e.what();
      EXPECT_NE(std::string(e.what()), "");
    }
    // Whatever the fault, the input still buffered stays within the 256 bytes set as the header
    // limit.
    EXPECT_LE(conn.Connection->PendingInput().Size(), 256u);
  }
}

// Both reads throw the same exception type, so ClosedBeforeResponse is what separates a connection
// that gave nothing from one cut after a few bytes.
TEST(HTTPResponseParser, AClosedConnectionBeforeAnyByteIsToldApart) {
  TMemoryConnection<> conn;
  TVrHTTPClientResponse response;
  TVrHTTPResponseParser parser(*conn.Connection, {});
  EXPECT_THROW(parser.ReadHead(response), EVrHTTPResponseError);
  EXPECT_TRUE(parser.ClosedBeforeResponse());

  TMemoryConnection<> cut;
  cut.Transport->PeerSends("HTTP/1.1 2");
  TVrHTTPResponseParser cutParser(*cut.Connection, {});
  EXPECT_THROW(cutParser.ReadHead(response), EVrHTTPResponseError);
  EXPECT_FALSE(cutParser.ClosedBeforeResponse());
}

// Each receive failing in turn: the read ends with an error and never takes the response.
TEST(HTTPResponseParser, EachReceiveFailingEndsTheRead) {
  // The input has an interim answer, a head, two chunks and the final chunk, so failures land in
  // each stage of the read. Its 92 bytes at 5 per receive take about 19 receives, well over the 10
  // required below.
  const std::string input =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  const int steps = FailEachStep([&](int AStep) {
    TMemoryConnection<> conn;
    conn.Transport->SetReadSize(5);
    conn.Transport->PeerSends(input);
    conn.Transport->FailAt(AStep);
    try {
      const TRead read = ReadOne(*conn.Connection);
      // A normal return is accepted only if the planned failure was never reached; a response
      // returned despite a failed receive is an error.
      EXPECT_FALSE(conn.Transport->Failed());
      EXPECT_EQ(read.Body, "abcde");
    } catch (const EVrException&) {
      EXPECT_TRUE(conn.Transport->Failed());
    }
    // Returning whether the failure fired tells FailEachStep if this step was still within the
    // read.
    return conn.Transport->Failed();
  });
  EXPECT_GT(steps, 10);
}

} // namespace
