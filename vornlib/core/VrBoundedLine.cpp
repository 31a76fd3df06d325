#include "vornlib/core/VrBoundedLine.h"

#include <algorithm>
#include <chrono>

namespace vorn {

std::optional<std::string> ReceiveBoundedLine(TVrTCPConnection& AConnection, size_t AMaxLength, int ATimeOut,
                                              TVrBoundedLineEnd& AEnd) {
  using TClock = std::chrono::steady_clock;
  const bool limited = ATimeOut > 0;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(limited ? ATimeOut : 0);
  size_t searched = 0;
  for (;;) {
    const TVrBuffer& input = AConnection.PendingInput();
    const size_t lf = input.Find("\n", searched);
    // A CR before the LF is not part of the line; while the LF is missing, a CR at the end
    // may still become part of the line end.
    const size_t length = lf == TVrBuffer::npos ? input.Size() : lf > 0 && input.Memory()[lf - 1] == '\r' ? lf - 1 : lf;
    if (AMaxLength > 0 && length > AMaxLength + (lf == TVrBuffer::npos ? 1 : 0)) {
      AEnd = TVrBoundedLineEnd::bleTooLong;
      return std::nullopt;
    }
    if (lf != TVrBuffer::npos) {
      AEnd = TVrBoundedLineEnd::bleLine;
      return AConnection.ReceiveLine();
    }
    searched = input.Size();
    int wait = WaitForever;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0) {
        AEnd = TVrBoundedLineEnd::bleTimedOut;
        return std::nullopt;
      }
      wait = static_cast<int>(left);
    }
    if (AConnection.ReceiveFromSocket(false, wait, nullptr, true) == 0) {
      if (AConnection.PeerClosed() || !AConnection.SocketHandle()->HandleAllocated()) {
        AEnd = TVrBoundedLineEnd::bleClosed;
        return std::nullopt;
      }
      // A time-out: the deadline is checked at the top.
    }
  }
}

} // namespace vorn
