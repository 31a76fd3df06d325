#pragma once
// The dbsim-daemon window: a TCP server on port 6001 (or the --port given) of every address
// that behaves like a slow database. It greets each client, reads one number, takes five
// seconds and answers with the number times seven, then hangs up; every client is served
// on a thread of its own, so a slow answer holds up no one else. The window has no
// controls. Headless, the port listened on goes to standard output.

#include <atomic>
#include <cstddef>

#include "programs/common/VrServerForm.h"
#include "vornlib/protocols/VrDBSim.h"
#include "vornlib/server/VrTCPServer.h"

class TForm1 : public vorn::TVrServerForm {
public:
  TForm1();

  /// The port the server is designed with; --port replaces it.
  static constexpr int kDesignedPort = 6001;
  static constexpr const char* kGreeting = vorn::kDBSimGreeting;
  /// The longest request line taken, in bytes; a longer one closes the connection unanswered.
  static constexpr size_t kMaxRequestLength = vorn::kDBSimMaxRequestLength;

  /// Owned by the form (its Root()); saved active, so it listens once the form is loaded.
  vorn::TVrTCPServer* VrTCPServer1;

  /// How long the simulated query takes, in ms (5000).
  std::atomic<int> QueryTime{vorn::kDBSimQueryTime};
  /// How long a client may take to send its request line, in ms (30000); one that takes
  /// longer is closed unanswered, so that a silent client does not hold its thread.
  std::atomic<int> RequestTimeOut{vorn::kDBSimRequestTimeOut};

  /// The port the server listens on now; 0 while inactive.
  int ListeningPort() const;

  /// On the peer thread: serves the client with ServeDBSimClient under QueryTime and
  /// RequestTimeOut.
  void VrTCPServer1Execute(vorn::TVrPeerThread* AThread);

private:
  void FormActivate();
  bool FAnnounced = false;
};
