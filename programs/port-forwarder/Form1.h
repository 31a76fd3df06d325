#pragma once
// The port-forwarder window: every connection accepted on port 81 (or the --port given) of
// 127.0.0.1 (or the --bind address) is relayed to a web server on port 80 and back, until
// it has moved nothing for ten minutes (or the --idle-timeout given); the window only
// explains how to use it. Headless, the port listened on goes to standard output.

#include <QPlainTextEdit>

#include <string>

#include "programs/common/VrServerForm.h"
#include "vornlib/server/VrMappedPortTCP.h"

/// Where port-forwarder listens and what it relays to, from its command line.
struct TPortForwarderSettings {
  /// The local address listened on (--bind): only this machine by default, so that the
  /// relay is no door into the mapped host for the whole network.
  std::string BindIP = "127.0.0.1";
  /// The web server relayed to (--mapped-host, --mapped-port).
  std::string MappedHost = "example.com";
  int MappedPort = 80;
  /// How long a relay may move nothing before it ends, in seconds (--idle-timeout); 0: no
  /// limit.
  int IdleTimeOutSeconds = 600;
};

class TForm1 : public vorn::TVrServerForm {
public:
  explicit TForm1(const TPortForwarderSettings& ASettings = {});

  /// The port the relay is designed with; --port replaces it.
  static constexpr int kDesignedPort = 81;

  QPlainTextEdit* Memo1;
  /// Owned by the form (its Root()); saved active, so it listens once the form is loaded.
  vorn::TVrMappedPortTCP* VrMappedPortTCP1;

  /// The port the relay listens on now; 0 while inactive.
  int ListeningPort() const;

private:
  void FormActivate();
  bool FAnnounced = false;
};
