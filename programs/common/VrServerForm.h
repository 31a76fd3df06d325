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
