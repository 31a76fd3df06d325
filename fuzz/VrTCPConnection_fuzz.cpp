// The connection's reply and line readers fed arbitrary bytes through the memory transport,
// whose peer closes after sending them: every read must end (in a result or in the
// library's exception at the close), never crash or hang, and what it returns must keep
// the shape its callers rely on.
//
// The first input byte picks the reader (ReceiveReply, or ReceiveLines into a list or a
// stream, with or without dot unstuffing) and the size of each receive; the second, where
// the input is split.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/VrFuzzConnection.h"
#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

void CheckLine(const std::string& ALine) { Check(ALine.find('\n') == std::string::npos); }

void ReadReplies(vorn::TVrTCPConnection& AConn) {
  for (;;) {
    const int16_t code = AConn.ReceiveReply();
    Check(AConn.ReplyLines().Count() > 0);
    Check(code == AConn.ReplyCode());
    Check(code == vorn::ParseReplyCode(AConn.GetCmdResult()));
    for (int i = 0; i < AConn.ReplyLines().Count(); ++i) {
      const std::string line = AConn.ReplyLines()[i];
      CheckLine(line);
      Check(!line.empty() && vorn::Trim(line) == line);
    }
  }
}

void ReadLines(vorn::TVrTCPConnection& AConn, bool AToStream, bool AUnstuff) {
  for (;;) {
    if (AToStream) {
      vorn::TStringStream stream;
      AConn.ReceiveLines(&stream, ".", AUnstuff);
      const std::string& text = stream.DataString();
      Check(text.empty() || text.ends_with("\r\n"));
    } else {
      vorn::TStringList lines;
      AConn.ReceiveLines(&lines, ".", AUnstuff);
      for (int i = 0; i < lines.Count(); ++i) {
        CheckLine(lines[i]);
        // The delimiter is never stored; an unstuffed ".." is a "." of the text.
        if (!AUnstuff) Check(lines[i] != ".");
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Small receives, and a break where the second byte says, split the input everywhere.
  vorn::fuzz::TFuzzConnection peer;
  if (!peer.Feed(AData, ASize, 1, 64)) return 0;
  const uint8_t mode = peer.Mode;
  vorn::TVrTCPConnection& conn = peer.Connection;
  vorn::TVrMemoryIntercept* transport = peer.Transport;

  try {
    switch ((mode >> 6) & 3) {
    case 0:
      ReadReplies(conn);
      break;
    case 1:
      ReadLines(conn, false, true);
      break;
    case 2:
      ReadLines(conn, true, true);
      break;
    default:
      ReadLines(conn, false, false);
      break;
    }
  } catch (const vorn::EVrConnClosedGracefully&) {
    Check(!conn.IsConnected());
    Check(transport->Unread().empty());
  }
  return 0;
}
