#include "vornlib/protocols/VrEchoServer.h"

#include <string>

namespace vorn {

namespace {

// A peer that does not take back what it sent for this long is closed.
constexpr int32_t kEchoSendTimeOutMs = 60000;

} // namespace

TVrECHOServer::TVrECHOServer(TComponent* AOwner) : TVrTCPServer(AOwner) {
  SetDefaultPort(7);
  SetSendTimeOut(kEchoSendTimeOutMs);
}

TVrECHOServer::~TVrECHOServer() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A close handler's failure has no one to go to during destruction.
  }
}

bool TVrECHOServer::FireExecute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& connection = *AThread->Connection();
  while (connection.IsConnected()) {
    const int32_t idle = IdleTimeOut();
    // What ReceiveAvailable and SendText do, without a string made for every block: the
    // bytes go back from the input buffer they were received into. Nothing is sent once
    // the peer has closed.
    const int got = connection.ReceiveFromSocket(false, idle > 0 ? idle : WaitForever, nullptr, true);
    const int received = connection.InputSize();
    if (received == 0) {
      // Nothing came for the whole idle time, and the peer is still there: it goes.
      if (got == 0 && idle > 0 && !connection.PeerClosed()) connection.Disconnect();
      continue;
    }
    connection.SendBytes(connection.PendingInput().Memory(), received);
    connection.DiscardInput(received);
  }
  return true;
}

} // namespace vorn
