#pragma once
// A bound on how long a blocking call of a connection may hold its thread (a window's, say):
// a watch thread closes the connection once the peer has been silent for the idle time-out,
// or once the whole call has lasted its deadline, which ends the blocked read. The deadline
// holds against a peer that keeps the call alive by sending a little now and then.

#include <functional>

#include "vornlib/core/VrTCPConnection.h"

namespace vorn {

/// The settings of a watched call. Times are milliseconds; a negative one (WaitForever)
/// means no limit. Not shared between threads while it is being changed.
class TVrIdleWatch {
public:
  /// How long nothing may be received or sent (counted from the start, and again from every
  /// work event); default 30000.
  int IdleTimeOut() const { return FIdleTimeOut; }
  void SetIdleTimeOut(int AValue) { FIdleTimeOut = AValue; }
  /// How long the whole call may last, however much arrives; default WaitForever.
  int Deadline() const { return FDeadline; }
  void SetDeadline(int AValue) { FDeadline = AValue; }

  /// Runs ACall (on the calling thread, which it blocks) while a watch thread looks at
  /// AConnection: once it has been idle for IdleTimeOut, or ACall has run for Deadline, the
  /// watch closes AConnection, which ends a read blocked in ACall. ACall's result is then no
  /// answer, whatever it returned or raised: this raises EVrSocketError 10060 ("Connection
  /// timed out."). Otherwise ACall's own exception leaves unchanged.
  ///
  /// While ACall runs, AConnection's OnWork is chained (and given back afterwards); a close by
  /// the watch runs AConnection's OnStatus and OnDisconnected on the watch's thread, so these
  /// must not touch widgets. Returns only after the watch thread has ended. When no watch
  /// thread can be made, throws EVrThreadStartError without running ACall.
  void Call(TVrTCPConnection& AConnection, const std::function<void()>& ACall) const;

private:
  int FIdleTimeOut = 30000;
  int FDeadline = -2;
};

/// TVrIdleWatch::Call with the idle time-out ATimeOutMs (0 or less: the watch closes the
/// connection at once) and no deadline.
void VrCallWithIdleTimeOut(TVrTCPConnection& AConnection, int ATimeOutMs, const std::function<void()>& ACall);

} // namespace vorn
