/*
 * Starts a TCP server as the window is built, hands its connections to the simulated database
 * routine, and reports the port once when run headless.
 */
#include "programs/dbsim-daemon/Form1.h"

#include <string>

#include "programs/common/VrApplication.h"
#include "vornlib/core/VrGlobal.h"

using namespace vorn;

TForm1::TForm1() : TVrServerForm(kDesignedPort) {
  setObjectName("Form1");
  SetCaption("Form1");
  resize(439, 242);

  // No bindings: the server adds one on any address and its default port when it starts.
  VrTCPServer1 = new TVrTCPServer(Root());
  VrTCPServer1->SetDefaultPort(ServerPort());
  VrTCPServer1->OnExecute = [this](TVrPeerThread* AThread) { VrTCPServer1Execute(AThread); };
  // Comes last: the port must be set by now, and a client may connect at once and need OnExecute.
  VrTCPServer1->SetActive(true);

  OnActivate = [this] { FormActivate(); };
}

int TForm1::ListeningPort() const {
  if (!VrTCPServer1->Active() || VrTCPServer1->Bindings().Count() == 0) return 0;
  return VrTCPServer1->Bindings().Items(0)->Port();
}

void TForm1::FormActivate() {
  if (Application() != nullptr && Application()->Headless() && !FAnnounced) {
    // Activation can recur; the flag keeps the announcement to one line.
    FAnnounced = true;
    AnnounceListening(ListeningPort());
  }
}

void TForm1::VrTCPServer1Execute(TVrPeerThread* AThread) {
  // Both times are read per connection, so a change applies to later clients.
  ServeDBSimClient(*AThread->Connection(), QueryTime.load(), RequestTimeOut.load());
}
