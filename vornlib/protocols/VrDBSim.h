#pragma once
// The protocol of a simulated slow database: the server greets, reads one number, takes its
// time over the "query" and answers with the number times seven, then hangs up. It serves
// as a peer for clients that must cope with a server that is slow to answer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vornlib/core/VrTCPConnection.h"

namespace vorn {

/// The line sent to every client first.
inline constexpr const char* kDBSimGreeting = "Hello. DB Server ready.";
/// The longest request line taken, in bytes; a longer one closes the connection unanswered.
inline constexpr size_t kDBSimMaxRequestLength = 1024;
/// How long a client may take over its request line by default, in ms.
inline constexpr int kDBSimRequestTimeOut = 30000;
/// How long the simulated query takes by default, in ms.
inline constexpr int kDBSimQueryTime = 5000;

/// The answer to the number AValue: AValue times seven, wrapped to 32 bits (two's
/// complement), without a signed overflow.
int32_t DBSimAnswer(int32_t AValue);
/// The number a request line asks for: the line read as a 32-bit integer, 0 when it is not
/// one.
int32_t DBSimRequestValue(std::string_view ALine);

/// Serves one client on AConnection: the greeting, one request line of at most
/// kDBSimMaxRequestLength bytes within ARequestTimeOut ms, AQueryTime ms of waiting, the
/// answer, and the disconnect. A line too long, too late or cut off by the client's close
/// gets no answer (the connection is closed at once). Blocks the calling thread, the one
/// that owns AConnection, for at most ARequestTimeOut + AQueryTime plus the sends; throws
/// what the connection throws for a failing socket.
void ServeDBSimClient(TVrTCPConnection& AConnection, int AQueryTime = kDBSimQueryTime,
                      int ARequestTimeOut = kDBSimRequestTimeOut);

} // namespace vorn
