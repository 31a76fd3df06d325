#include "vornlib/protocols/VrEcho.h"

#include "vornlib/core/VrGlobal.h"

namespace vorn {

TVrEcho::TVrEcho(TComponent* AOwner) : TVrTCPClient(AOwner) { SetPort(7); }

uint32_t TVrEcho::ReadTicks() const { return CurrentTicks(); }

std::string TVrEcho::Echo(const std::string& AText) {
  if (AText.empty()) {
    // Nothing goes out, so nothing would ever come back to wait for.
    FEchoTime = 0;
    return {};
  }
  uint32_t start = 0;
  {
    TVrWorkSpan span(*this, TWorkMode::workWrite, static_cast<int64_t>(AText.size()) + 2);
    start = ReadTicks();
    SendText(AText);
  }
  TVrWorkSpan span(*this, TWorkMode::workRead, 0);
  std::string answer = ReceiveAvailable();
  FEchoTime = TicksBetween(start, ReadTicks());
  return answer;
}

} // namespace vorn
