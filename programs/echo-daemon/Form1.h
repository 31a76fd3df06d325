#pragma once
// The echo-daemon window: an Echo server on port 7 (or the --port given) of every address,
// listening as soon as the window exists, with a status line that tells whether a client
// is being served. A client that sends nothing for ten minutes (or the --idle-timeout given)
// is closed. Headless, the status line and the port listened on go to standard output.

#include <QLabel>
#include <QPushButton>

#include <string>

#include "programs/common/VrHandOver.h"
#include "programs/common/VrServerForm.h"
#include "vornlib/core/VrThreadMgrPool.h"
#include "vornlib/protocols/VrEchoServer.h"

class TForm1 : public vorn::TVrServerForm {
public:
  /// AIdleTimeOutSeconds (--idle-timeout): how long a client may send nothing before the
  /// server closes it; 0 never closes an idle client.
  explicit TForm1(int AIdleTimeOutSeconds = kDefaultIdleTimeOutSeconds);

  /// The port the server is designed with; --port replaces it.
  static constexpr int kDesignedPort = 7;
  /// The idle time-out when --idle-timeout is not given: ten minutes.
  static constexpr int kDefaultIdleTimeOutSeconds = 600;
  /// The longest idle time-out that can be given, in seconds (the server counts milliseconds).
  static constexpr int kMaxSeconds = 2147483;
  /// Reads a count of seconds from 0 to kMaxSeconds, in decimal digits only; false when
  /// AText is not one (AValue is then left alone).
  static bool ReadSeconds(const std::string& AText, int& AValue);
  /// The message shown when the server cannot listen; the program then ends with exit code 1.
  static constexpr const char* kBindFailedText = "Permission Denied. Cannot bind reserved port due to security reasons";

  QLabel* Label1;
  vorn::TVrLabel* lblStatus;
  QPushButton* btnExit;
  /// The server's thread manager: a thread that has served a client waits for the next
  /// instead of ending, so that a stream of short connections does not cost a thread each.
  /// Owned by the form; made before the server, so it is freed after it.
  vorn::TVrThreadMgrPool* VrThreadMgrPool1;
  /// Owned by the form (its Root()); saved active, so it listens once the form is loaded.
  vorn::TVrECHOServer* VrECHOServer1;

  /// The port the server listens on now; 0 while inactive.
  int ListeningPort() const;

  /// Activates the server (nothing when it listens already). When it cannot listen, shows
  /// kBindFailedText and ends the application with exit code 1.
  void FormActivate();
  /// On the peer thread; hands "[ Serving client ]" to the status label without waiting for
  /// the window.
  void VrECHOServer1Connect(vorn::TVrPeerThread* AThread);
  /// On the peer thread; hands "[ idle - waiting next client ]" to the status label without
  /// waiting for the window.
  void VrECHOServer1Disconnect(vorn::TVrPeerThread* AThread);
  /// Stops the server (closing every client's connection and waiting for its thread), shows
  /// the last status handed over, then ends the application.
  void btnExitClick();

private:
  bool FAnnounced = false;
  bool FBindFailed = false;
  // The label's captions from the peer threads, shown on the main thread in order; a flood
  // of clients costs the window one caption per turn of its event loop.
  vorn::TVrStateHandOver<std::string> FStatus{[this](const std::string& ACaption) { lblStatus->SetCaption(ACaption); }};
};
