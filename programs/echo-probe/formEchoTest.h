#pragma once
// The echo-probe window: connects to the Echo server typed into edtEchoServer (port 7, or
// the --port given), sends the text typed into edtSendText and shows what came back and how
// many milliseconds the round trip took. Every call blocks the window until it returns; a
// send, at most until EchoTimeOut has passed without an answer.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "programs/common/VrForms.h"
#include "vornlib/protocols/VrEcho.h"

class TformEchoTest : public vorn::TVrForm {
public:
  TformEchoTest();

  /// The port the connection is designed with; --port replaces it.
  static constexpr int kDesignedPort = 7;

  QLabel* lblEchoServer;
  QLineEdit* edtEchoServer;
  QPushButton* btnConnect;
  QLabel* lblTextToEcho;
  QLineEdit* edtSendText;
  QPushButton* btnSend;
  QLabel* lblTotalTime;
  QLabel* lablTime;
  QLabel* lblReceivedText;
  QLabel* lablReceived;
  QPushButton* btnDisconnect;
  /// Owned by the form (its Root()).
  vorn::TVrEcho* VrEcoTestConnection;
  /// How long a send may wait for the first bytes of its answer, in milliseconds: the window
  /// waits on a silent server no longer than that. The connection is then closed and the
  /// send fails with "Connection timed out.".
  int EchoTimeOut = 30000;

  /// The connection's host follows the edit on every change.
  void edtEchoServerChange();
  /// Enter clicks "Connect" and is swallowed.
  void edtEchoServerKeyPress(char& AKey);
  /// Connects; on success the text edit opens and "Disconnect" replaces "Connect". A connect
  /// that fails leaves the window as it was and shows nothing.
  void btnConnectClick();
  /// Enter clicks "Send" and is swallowed.
  void edtSendTextKeyPress(char& AKey);
  /// Echoes the text and shows the answer and its time. Raises what the connection raises
  /// ("Connection Closed Gracefully." before connecting), which the exception display shows,
  /// or the time-out (EchoTimeOut); the labels then keep what they showed.
  void btnSendClick();
  void btnDisconnectClick();
  /// Disconnects; closing is always allowed.
  void FormCloseQuery(bool& ACanClose);

private:
  // The text edit open (white) while connected, closed (silver) otherwise, and the buttons
  // to match.
  void ShowConnected(bool AConnected);
};
