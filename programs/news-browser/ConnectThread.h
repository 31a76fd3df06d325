#pragma once
// The thread that connects the news client while the window keeps answering: the window
// runs its event loop until the thread reports its end through OnDone, and reads
// ErrorMessage once Done is set.

#include <functional>
#include <string>

#include "vornlib/rtl/VrThreads.h"

namespace vorn {
class TVrNNTP;
}

class TVrConnectThread : public vorn::TThread {
public:
  /// Created suspended; Start runs the connect.
  explicit TVrConnectThread(vorn::TVrNNTP* AClient) : TThread(true), Client(AClient) {}
  /// Waits for a thread still connecting (close the client's connection first to hurry it).
  ~TVrConnectThread() override;

  vorn::TVrNNTP* Client;
  /// The message of whatever ended the connect, when it failed: a socket or TLS error, a
  /// greeting that refuses (400, 502), a refused login, "Already connected.", any other
  /// exception. Empty after a connect that worked. Written before Done is set.
  std::string ErrorMessage;
  /// Set, whatever way the connect ended, once ErrorMessage holds its value.
  vorn::TEvent Done;
  /// Runs on the connect thread right after Done is set (the window wakes its event loop
  /// there). Set before Start; must not throw.
  std::function<void()> OnDone;

protected:
  void Execute() override;
};
