#include "vornlib/protocols/VrEchoServer.h"

#include <string>

namespace vorn {

TVrECHOServer::TVrECHOServer(TComponent* AOwner) : TVrTCPServer(AOwner) { SetDefaultPort(7); }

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
    // What ReceiveAvailable and SendText do, without a string made for every block: the
    // bytes go back from the input buffer they were received into. Nothing is sent once
    // the peer has closed.
    connection.ReceiveFromSocket(false, WaitForever, nullptr, true);
    const int received = connection.InputSize();
    if (received == 0) continue;
    connection.SendBytes(connection.PendingInput().Memory(), received);
    connection.DiscardInput(received);
  }
  return true;
}

} // namespace vorn
