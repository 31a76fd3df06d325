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
    // Empty once the peer has closed: nothing is sent then.
    const std::string received = connection.ReceiveAvailable();
    connection.SendText(received);
  }
  return true;
}

} // namespace vorn
