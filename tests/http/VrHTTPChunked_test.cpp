// The chunked coding over the memory transport: a body reads the same at every read size and
// split, leaves what follows it for the next reader, and every malformed or oversized body is
// refused with its fault wherever it is cut; what the writer sends the reader reads back.

#include "vornlib/http/VrHTTPChunked.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestTransport.h"
#include "vornlib/rtl/VrStreams.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const char* FaultName(TVrChunkedFault AFault) {
  switch (AFault) {
  case TVrChunkedFault::Malformed:
    return "malformed";
  case TVrChunkedFault::TooLarge:
    return "too large";
  case TVrChunkedFault::TrailerTooLarge:
    return "trailer too large";
  case TVrChunkedFault::Incomplete:
    return "incomplete";
  }
  return "?";
}

// The body read from the connection and what is left behind it, or the fault.
std::string ReadOne(TVrTCPConnection& AConnection, const TVrChunkedLimits& ALimits) {
  TVrHTTPChunkedReader reader(AConnection, ALimits);
  try {
    std::string body = reader.ReadBody();
    return "[" + body + "] then [" + AConnection.ReceiveAll() + "]";
  } catch (const EVrHTTPChunkedError& e) {
    return FaultName(e.Fault());
  }
}

TVrChunkedLimits SmallLimits() {
  TVrChunkedLimits limits;
  limits.MaxContentLength = 16;
  limits.MaxLineLength = 24;
  limits.MaxTrailerSize = 32;
  limits.MaxTrailerLines = 2;
  return limits;
}

struct Case {
  const char* Name;
  std::string Input;
  std::string Want;
};

TEST(HTTPChunked, BodiesReadTheSameAtEverySplit) {
  const Case cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\nNEXT", "[hello] then [NEXT]"},
      {"several, upper and lower hex", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "[abc0123456789] then []"},
      {"extensions ignored", "3;name=value\r\nabc\r\n2 ; x=\"q\"\r\nde\r\n0;last\r\n\r\n", "[abcde] then []"},
      {"leading zeros", "0003\r\nabc\r\n000\r\n\r\n", "[abc] then []"},
      {"trailers dropped", "1\r\nz\r\n0\r\nA: 1\r\nB: 2\r\n\r\nGET", "[z] then [GET]"},
      {"empty body", "0\r\n\r\n", "[] then []"},
      {"exactly the bound", "10\r\n0123456789abcdef\r\n0\r\n\r\n", "[0123456789abcdef] then []"},
      {"a data byte that looks like a line end", "3\r\na\nb\r\n0\r\n\r\n", "[a\nb] then []"},
      {"bare LF after the size", "3\nabc\r\n0\r\n\r\n", "malformed"},
      {"bare LF ending the body", "3\r\nabc\r\n0\r\n\n", "malformed"},
      {"no CR LF after the data", "3\r\nabcd\r\n0\r\n\r\n", "malformed"},
      {"not hexadecimal", "g\r\n", "malformed"},
      {"a sign", "-1\r\n", "malformed"},
      {"a prefix", "0x3\r\nabc\r\n0\r\n\r\n", "malformed"},
      {"a blank before the size", " 3\r\nabc\r\n0\r\n\r\n", "malformed"},
      {"an empty size line", "\r\n", "malformed"},
      {"a control in an extension", "3;a\x01\r\nabc\r\n0\r\n\r\n", "malformed"},
      {"a bare CR in the size line", "3\rx\r\nabc\r\n0\r\n\r\n", "malformed"},
      {"overflowing size", "8000000000000000\r\n", "malformed"},
      {"overflowing size after zeros", "0000fffffffffffffffff\r\n", "malformed"},
      {"a chunk over the bound, refused before its data", "11\r\n", "too large"},
      {"chunks over the bound together", "8\r\n01234567\r\n9\r\n", "too large"},
      {"a size line over its bound", "1;aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\nx\r\n0\r\n\r\n", "malformed"},
      {"too many trailers", "0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", "trailer too large"},
      {"a trailer block over its bound", "0\r\nA: 0123456789\r\nB: 0123456789abcdef\r\n\r\n", "trailer too large"},
      {"a control in a trailer", "0\r\nA: \x7f\r\n\r\n", "malformed"},
      {"cut in a size line", "3", "incomplete"},
      {"cut in the data", "5\r\nhel", "incomplete"},
      {"cut before the data's end", "5\r\nhello", "incomplete"},
      {"cut in the trailers", "0\r\nA: 1\r\n", "incomplete"},
      {"no last chunk", "1\r\nx\r\n", "incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> whole;
    whole.Transport->PeerSends(c.Input);
    ASSERT_EQ(ReadOne(*whole.Connection, SmallLimits()), c.Want);
    for (const TDelivery& d : EveryDelivery(c.Input.size())) {
      SCOPED_TRACE(Describe(d));
      TMemoryConnection<> conn;
      Deliver(*conn.Transport, c.Input, d);
      ASSERT_EQ(ReadOne(*conn.Connection, SmallLimits()), c.Want);
    }
  }
}

TEST(HTTPChunked, ATooLargeChunkIsRefusedWithoutReadingIt) {
  TMemoryConnection<> conn;
  conn.Transport->PeerSends("11\r\n0123456789abcdefg\r\n0\r\n\r\n");
  TVrHTTPChunkedReader reader(*conn.Connection, SmallLimits());
  std::string body;
  try {
    reader.ReadBody(body);
    FAIL() << "read " << body;
  } catch (const EVrHTTPChunkedError& e) {
    EXPECT_EQ(e.Fault(), TVrChunkedFault::TooLarge);
    EXPECT_EQ(std::string(e.what()), "The chunked body is larger than allowed.");
  }
  EXPECT_EQ(body, "");
  EXPECT_EQ(conn.Connection->ReceiveAll(), "0123456789abcdefg\r\n0\r\n\r\n");
}

TEST(HTTPChunked, SizesParseUpTo63Bits) {
  EXPECT_EQ(TVrHTTPChunkedReader::ParseChunkSize("7fffffffffffffff"), INT64_MAX);
  EXPECT_EQ(TVrHTTPChunkedReader::ParseChunkSize("00000000000000000000001a;x"), 26);
  EXPECT_THROW(TVrHTTPChunkedReader::ParseChunkSize("10000000000000000"), EVrHTTPChunkedError);
}

TEST(HTTPChunked, ChunksComeOneAtATime) {
  TMemoryConnection<> conn;
  conn.Transport->PeerSends("2\r\nab\r\n1\r\nc\r\n0\r\n\r\n");
  TVrHTTPChunkedReader reader(*conn.Connection, {});
  std::string out;
  ASSERT_TRUE(reader.ReadChunk(out));
  EXPECT_EQ(out, "ab");
  ASSERT_TRUE(reader.ReadChunk(out));
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(reader.ReadChunk(out));
  EXPECT_TRUE(reader.Finished());
  EXPECT_FALSE(reader.ReadChunk(out));
  EXPECT_EQ(reader.ContentLength(), 3);
}

TEST(HTTPChunked, TheWriterSendsWhatTheReaderReadsBack) {
  TMemoryConnection<> out;
  out.Connection->SetSendBufferSize(7);
  TVrHTTPChunkedWriter writer(*out.Connection);
  writer.Write("hello ");
  writer.Write(""); // no chunk: it would end the body
  TMemoryStream stream;
  stream.WriteString("0123456789abcdefghijklmn");
  stream.SetPosition(0);
  EXPECT_EQ(writer.WriteStream(stream), 24);
  TVrHTTPChunkedStream chunks(writer);
  chunks.WriteString("!!");
  EXPECT_EQ(chunks.Position(), 32);
  writer.Finish();
  writer.Finish();
  EXPECT_THROW(writer.Write("late"), EVrHTTPChunkedError);
  const std::string sent = out.Transport->TakeSent();
  EXPECT_EQ(sent, "6\r\nhello \r\n7\r\n0123456\r\n7\r\n789abcd\r\n7\r\nefghijk\r\n3\r\nlmn\r\n2\r\n!!\r\n0\r\n\r\n");

  TMemoryConnection<> in;
  in.Transport->PeerSends(sent);
  TVrHTTPChunkedReader reader(*in.Connection, {});
  EXPECT_EQ(reader.ReadBody(), "hello 0123456789abcdefghijklmn!!");
  EXPECT_EQ(TVrHTTPChunkedWriter::EncodeChunk(std::string(300, 'x')).substr(0, 5), "12c\r\n");
}

TEST(HTTPChunked, AFailedReceiveAtAnyStepEndsTheBody) {
  const std::string input = "3\r\nabc\r\n2;e\r\nde\r\n0\r\nT: 1\r\n\r\n";
  const int steps = FailEachStep([&](int AStep) {
    TMemoryConnection<> conn;
    conn.Transport->SetReadSize(3);
    conn.Transport->PeerSends(input);
    conn.Transport->FailAt(AStep);
    TVrHTTPChunkedReader reader(*conn.Connection, {});
    try {
      EXPECT_EQ(reader.ReadBody(), "abcde");
    } catch (const EVrException&) {
      // A failed receive is the socket's error or the body cut short; either ends the body.
    }
    return conn.Transport->Failed();
  });
  EXPECT_GT(steps, 5);
}

} // namespace
