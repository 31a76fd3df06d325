#include "vornlib/protocols/VrDBSim.h"

#include <algorithm>
#include <optional>
#include <string>

#include "vornlib/core/VrBoundedLine.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

int32_t DBSimAnswer(int32_t AValue) {
  // Unsigned arithmetic wraps by definition; the conversion back is two's complement.
  return static_cast<int32_t>(static_cast<uint32_t>(AValue) * 7u);
}

int32_t DBSimRequestValue(std::string_view ALine) { return StrToIntDef(ALine, 0); }

void ServeDBSimClient(TVrTCPConnection& AConnection, int AQueryTime, int ARequestTimeOut) {
  AConnection.SendLine(kDBSimGreeting);
  TVrBoundedLineEnd end;
  const std::optional<std::string> line = ReceiveBoundedLine(AConnection, kDBSimMaxRequestLength, ARequestTimeOut, end);
  if (!line) {
    // Too long, too late or cut off by the close: nothing was asked.
    AConnection.Disconnect();
    return;
  }
  const int32_t n = DBSimRequestValue(*line);
  Sleep(static_cast<uint32_t>(std::max(AQueryTime, 0)));
  AConnection.SendLine(IntToStr(DBSimAnswer(n)));
  AConnection.Disconnect();
}

} // namespace vorn
