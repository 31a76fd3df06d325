#pragma once
// A bound on how long a blocking call of a connection may hold the window's thread while
// nothing arrives: a watch thread closes the connection once the peer has been silent for
// the time-out, which ends the blocked read.

#include <functional>

#include "vornlib/core/VrTCPConnection.h"

namespace vorn {

/// Runs ACall (on the calling thread, which it blocks) while a watch thread looks at
/// AConnection: once nothing has been received or sent for ATimeOutMs (counted from the
/// start, and again from every work event), the watch closes AConnection, which ends a read
/// blocked in ACall. ACall's result is then no answer, whatever it returned or raised: this
/// raises EVrSocketError 10060 ("Connection timed out."). Otherwise ACall's own exception
/// leaves unchanged.
///
/// While ACall runs, AConnection's OnWork is chained (and given back afterwards); a close by
/// the watch runs AConnection's OnStatus and OnDisconnected on the watch's thread, so these
/// must not touch widgets. Returns only after the watch thread has ended.
void VrCallWithIdleTimeOut(TVrTCPConnection& AConnection, int ATimeOutMs, const std::function<void()>& ACall);

} // namespace vorn
