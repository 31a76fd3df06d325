#pragma once
// One line from a peer with a bound on its length and on the time it may take, for
// servers that must not let a client hold a thread (or fill the memory) with a line that
// never ends.

#include <cstddef>
#include <optional>
#include <string>

#include "vornlib/core/VrTCPConnection.h"

namespace vorn {

/// How a bounded line read ended.
enum class TVrBoundedLineEnd : uint8_t { bleLine, bleTooLong, bleTimedOut, bleClosed };

/// Reads the next line of AConnection (ended by LF or CR LF, the end not included) as
/// ReceiveLine does, but takes in no more than AMaxLength bytes of it (0: no limit) and
/// waits for all of it at most ATimeOut milliseconds from the call (WaitForever, or any
/// value below 1: no limit). Returns the line, or none with the reason in AEnd: a longer
/// line (the bytes read stay buffered), the time-out, or the peer's close before the line
/// ended. Blocks on the connection's thread; throws what the connection's receive throws
/// for a failing socket.
std::optional<std::string> ReceiveBoundedLine(TVrTCPConnection& AConnection, size_t AMaxLength, int ATimeOut,
                                              TVrBoundedLineEnd& AEnd);

} // namespace vorn
