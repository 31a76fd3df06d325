#include "vornlib/protocols/VrWhois.h"

#include "vornlib/protocols/VrProtocolsResourceStrings.h"

namespace vorn {

TVrWhois::TVrWhois(TComponent* AOwner) : TVrTCPClient(AOwner) { SetPort(kDefaultPort); }

std::string TVrWhois::WhoIs(const std::string& AQuery) {
  // The server reads one line: what follows a line break would reach it as a second
  // request of the caller's making.
  if (AQuery.find_first_of("\r\n") != std::string::npos) throw EVrWhoisInvalidQuery(RSWhoisQueryLineBreak);
  std::string answer;
  ConnectFor([&] {
    SendLine(AQuery);
    TVrWorkSpan span(*this, TWorkMode::workRead, 0);
    while (IsConnected()) {
      ReceiveFromSocket(false, WaitForever, nullptr, true);
      if (answer.size() + static_cast<size_t>(InputSize()) > static_cast<size_t>(FMaxAnswerSize))
        throw EVrWhoisAnswerTooLong(RSWhoisAnswerTooLong, {FMaxAnswerSize});
      answer += TakeInput(InputSize());
    }
  });
  return answer;
}

} // namespace vorn
