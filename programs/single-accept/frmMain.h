#pragma once
// The single-accept window: a click on "Accept One Connection" waits for exactly one client
// on port 1000 (or the --port given), greets it with the line "Hello" and hangs up, all on
// the window's thread. While it waits, the window keeps answering (an anti-freeze handles
// its events between the slices of the wait) and can be closed, which ends the wait.
// Headless, the program accepts one client after another and writes "Listening on port N"
// to standard output each time it waits. A port the system chose (--port 0) is kept for the
// waits that follow.

#include <QPushButton>
#include <QTimer>

#include "programs/common/VrAntiFreeze.h"
#include "programs/common/VrServerForm.h"
#include "vornlib/server/VrSimpleServer.h"

class TfrmMain : public vorn::TVrServerForm {
public:
  TfrmMain();

  /// The port the server is designed with; --port replaces it.
  static constexpr int kDesignedPort = 1000;
  static constexpr const char* kGreeting = "Hello";

  QPushButton* btnAccept;
  /// Owned by the form (its Root()).
  vorn::TVrSimpleServer* SServ;
  /// Owned by the form (its Root()): keeps the window answering while SServ waits.
  vorn::TVrAntiFreeze* VrAntiFreeze1;

  /// Waits for one client; when one came, sends it "Hello" and disconnects. The button is
  /// disabled while the wait lasts. Closing the window or ending the application ends the
  /// wait, and nothing is sent.
  void btnAcceptClick();
  /// True while btnAcceptClick waits for a client.
  bool Waiting() const { return FWaiting; }

private:
  void FormActivate();
  void FormClose();
  void AcceptNextHeadless();

  // While waiting: notices that the application is ending (a signal, say), which ends the
  // wait from within the anti-freeze's turn.
  QTimer* FTerminateWatch;
  bool FWaiting = false;
  bool FHeadlessStarted = false;
};
