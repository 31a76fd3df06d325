#pragma once
// The main form of a server program: the port it listens on is the one given with --port,
// else the one it was designed with, and headless it tells where it listens, on the line
// that scripts and tests wait for ("Listening on port N").

#include <QWidget>

#include "programs/common/VrForms.h"

namespace vorn {

class TVrTCPServer;

class TVrServerForm : public TVrForm {
public:
  /// ADesignedPort: the port the form listens on when no --port is given.
  explicit TVrServerForm(int ADesignedPort, QWidget* AParent = nullptr);

  int DesignedPort() const { return FDesignedPort; }
  /// The port to listen on: the --port given, else DesignedPort().
  int ServerPort() const { return ServerPort(FDesignedPort); }
  /// The port to listen on: the --port given, else AFormPort (a port the user chose on the
  /// form).
  static int ServerPort(int AFormPort);

  /// The line a headless server writes once it listens on APort.
  static std::string ListeningText(int APort);
  /// The host by which a browser or client on this machine reaches a server listening on
  /// ABindingIP, as it stands in a URL: 127.0.0.1 for every address ("" and "0.0.0.0"; ""
  /// serves both families, and every machine has IPv4's loopback), [::1] for every IPv6
  /// address ("::"), else the address itself, in brackets when it is an IPv6 one.
  static std::string LocalURLHost(const std::string& ABindingIP);

protected:
  /// The port AServer listens on now (its first binding's): 0 while it is inactive.
  static int ListeningPortOf(TVrTCPServer& AServer);
  /// Headless, writes ListeningText(APort) to standard output (each call one line); in a
  /// window, nothing.
  static void AnnounceListening(int APort);

private:
  int FDesignedPort;
};

} // namespace vorn
