/*
 * Checks ReceiveBoundedLine over a real loopback connection: both how the read ended and the line
 * it gave back. A table drives it, and each row gets a fresh listener and connection, so no bytes
 * left over from one row can reach the next.
 */
#include "vornlib/core/VrBoundedLine.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// A connection to a raw socket the test writes to; each case sends its bytes, closes when
// asked, and reads one bounded line.
TEST(BoundedLine, LinesLimitsTimeOutsAndCloses) {
  // MaxLength does not count the line end, and 0 means no limit. Line is compared only when End is
  // bleLine.
  struct TCase {
    const char* Name;
    std::string Sent;
    bool PeerCloses;
    size_t MaxLength;
    int TimeOut;
    TVrBoundedLineEnd End;
    const char* Line;
  };
  // The rows with WaitForever have no time-out to rescue them: the limit or the close alone must
  // end the read, or the test hangs.
  const TCase cases[] = {
      {"crlf", "6\r\nrest", false, 10, 5000, TVrBoundedLineEnd::bleLine, "6"},
      {"lf only", "abc\n", false, 10, 5000, TVrBoundedLineEnd::bleLine, "abc"},
      {"exactly the limit", "1234567890\r\n", false, 10, 5000, TVrBoundedLineEnd::bleLine, "1234567890"},
      {"one byte over", "12345678901\r\n", false, 10, 5000, TVrBoundedLineEnd::bleTooLong, ""},
      {"over without an end", std::string(100000, 'x'), false, 1024, WaitForever, TVrBoundedLineEnd::bleTooLong, ""},
      {"no limit", std::string(100000, 'y') + "\n", false, 0, 5000, TVrBoundedLineEnd::bleLine, ""},
      {"cut off by the close", "12", true, 10, WaitForever, TVrBoundedLineEnd::bleClosed, ""},
      {"closed before anything", "", true, 10, 5000, TVrBoundedLineEnd::bleClosed, ""},
      {"silent peer", "12", false, 10, 50, TVrBoundedLineEnd::bleTimedOut, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestListener listener;
    TVrTCPConnection conn(nullptr);
    conn.SocketHandle()->AllocateSocket();
    conn.SocketHandle()->AssignPeer("127.0.0.1", listener.Port());
    // The system completes the handshake for a listening socket, so Connect can return before
    // Accept is called on this same thread.
    GlobalStack()->CheckResult(conn.SocketHandle()->Connect());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteAll(peer, c.Sent));
    if (c.PeerCloses) close(peer);
    // Starts as the success value, so a row expecting another end passes only if the call sets it.
    TVrBoundedLineEnd end = TVrBoundedLineEnd::bleLine;
    std::optional<std::string> line = ReceiveBoundedLine(conn, c.MaxLength, c.TimeOut, end);
    EXPECT_EQ(end, c.End);
    EXPECT_EQ(line.has_value(), c.End == TVrBoundedLineEnd::bleLine);
    if (line) {
      // The "no limit" row leaves Line empty and expects its own bytes without the final line
      // feed.
      EXPECT_EQ(*line, c.MaxLength == 0 ? c.Sent.substr(0, c.Sent.size() - 1) : std::string(c.Line));
    }
    // What a long line brought in is bounded by one receive beyond the limit.
    if (c.End == TVrBoundedLineEnd::bleTooLong) {
      EXPECT_LE(static_cast<size_t>(conn.InputSize()), c.MaxLength + 1 + static_cast<size_t>(conn.RecvBufferSize()));
    }
    if (!c.PeerCloses) close(peer);
  }
}

} // namespace
