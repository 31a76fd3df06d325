// The connection's reply and line readers fed arbitrary bytes through a loopback socket
// whose peer closes after sending them: every read must end (in a result or in the
// library's exception at the close), never crash or hang, and what it returns must keep
// the shape its callers rely on.
//
// The first input byte picks the reader: ReceiveReply, or ReceiveLines into a list or a
// stream, with or without dot unstuffing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPConnection.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// A listener for the whole run, and a component that keeps the stack alive.
struct TFixture {
  int Listener = -1;
  int Port = 0;
  std::unique_ptr<vorn::TVrComponent> StackKeeper = std::make_unique<vorn::TVrComponent>(nullptr);
  TFixture() {
    Listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(Listener, 4) == 0);
    socklen_t len = sizeof a;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
};

TFixture& Fixture() {
  static TFixture* fixture = new TFixture;
  return *fixture;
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
  // Larger inputs would outgrow the socket buffers before the reader starts.
  if (ASize == 0 || ASize > (256u << 10)) return 0;
  TFixture& fixture = Fixture();
  const uint8_t mode = AData[0];
  const std::string input(reinterpret_cast<const char*>(AData) + 1, ASize - 1);

  vorn::TVrTCPConnection conn(nullptr);
  conn.SetRecvBufferSize(1 + mode % 64); // small receives split the input everywhere
  conn.SocketHandle()->AllocateSocket();
  conn.SocketHandle()->AssignPeer("127.0.0.1", fixture.Port);
  vorn::GlobalStack()->CheckResult(conn.SocketHandle()->Connect());
  const int peer = accept(fixture.Listener, nullptr, nullptr);
  Check(peer >= 0);
  Check(send(peer, input.data(), input.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(input.size()));
  close(peer);

  try {
    switch ((mode >> 6) & 3) {
      case 0: ReadReplies(conn); break;
      case 1: ReadLines(conn, false, true); break;
      case 2: ReadLines(conn, true, true); break;
      default: ReadLines(conn, false, false); break;
    }
  } catch (const vorn::EVrConnClosedGracefully&) {
    Check(!conn.IsConnected());
  }
  return 0;
}
