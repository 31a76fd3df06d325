#include "vornlib/protocols/VrGopherServer.h"

#include <algorithm>
#include <chrono>

#include "vornlib/protocols/VrProtocolsResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

constexpr int32_t kGopherPort = 70;
constexpr int32_t kGopherSendTimeOutMs = 60000;
constexpr const char* kAdminEmailPlaceholder = "<admin@localhost>";
constexpr const char* kCRLF = "\r\n";
// What ends a reply that has no handler to answer it.
constexpr const char* kEndOfReply = "\r\n\r\n.\r\n";
// The fields after the text of an error item, and the end of its menu.
constexpr const char* kErrorItemEnd = "\t\terror.host\t1\r\n.\r\n";

} // namespace

TVrGopherServer::TVrGopherServer(TComponent* AOwner) : TVrTCPServer(AOwner), FAdminEmail(kAdminEmailPlaceholder) {
  SetDefaultPort(kGopherPort);
  // As long as a peer may take to ask: a client that stops reading a long document is
  // closed after that long instead of holding its thread and descriptors for ever.
  SetSendTimeOut(kGopherSendTimeOutMs);
}

TVrGopherServer::~TVrGopherServer() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A close handler's failure has no one to go to during destruction.
  }
}

std::string TVrGopherServer::AdminEmail() const {
  std::lock_guard<std::mutex> lock(FAdminEmailLock);
  return FAdminEmail;
}

void TVrGopherServer::SetAdminEmail(const std::string& AValue) {
  std::lock_guard<std::mutex> lock(FAdminEmailLock);
  FAdminEmail = AValue;
}

std::string TVrGopherServer::FormatDirectoryEntry(char AItemType, const std::string& AName,
                                                  const std::string& ASelector, const std::string& AHost,
                                                  int32_t APort) const {
  const int32_t limit = TruncateLength();
  std::string_view name(AName);
  if (TruncateUserFriendlyName() && limit > 0 && name.size() > static_cast<size_t>(limit)) name = name.substr(0, limit);
  std::string line;
  line.reserve(1 + name.size() + ASelector.size() + AHost.size() + 16);
  line += AItemType;
  line.append(name);
  line += '\t';
  line += ASelector;
  line += '\t';
  line += AHost;
  line += '\t';
  line += IntToStr(APort);
  return line;
}

void TVrGopherServer::SendDirectoryEntry(TVrPeerThread* AThread, char AItemType, const std::string& AName,
                                         const std::string& ASelector, const std::string& AHost, int32_t APort) {
  AThread->Connection()->SendLine(FormatDirectoryEntry(AItemType, AName, ASelector, AHost, APort));
}

void TVrGopherServer::ServeRequest(TVrTCPServerConnection& AConnection, TVrPeerThread* AThread,
                                   const std::string& ALine) {
  const size_t tab = ALine.find('\t');
  if (tab != std::string::npos && OnPlusRequest) {
    OnPlusRequest(AThread, ALine.substr(0, tab), ALine.substr(tab + 1));
  } else if (OnRequest) {
    OnRequest(AThread, ALine);
  } else {
    const std::string message = LoadResString(RSGopherServerNoProgramCode);
    AConnection.SendText(tab == std::string::npos ? message + kEndOfReply
                                                  : std::string("--1") + kCRLF + "1" + message + kEndOfReply);
  }
}

std::optional<std::string> TVrGopherServer::ReceiveRequestLine(TVrTCPServerConnection& AConnection, bool& ATooLong) {
  using TClock = std::chrono::steady_clock;
  const int32_t limit = MaxRequestLength();
  const int32_t timeOut = RequestTimeOut();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(timeOut, 0));
  ATooLong = false;
  size_t searched = 0;
  for (;;) {
    const TVrBuffer& input = AConnection.PendingInput();
    const size_t lf = input.Find("\n", searched);
    // A CR before the LF is not part of the line.
    const size_t length = lf == TVrBuffer::npos ? input.Size() : lf > 0 && input.Memory()[lf - 1] == '\r' ? lf - 1 : lf;
    if (limit > 0 && length > static_cast<size_t>(limit) + (lf == TVrBuffer::npos ? 1 : 0)) {
      ATooLong = true;
      return std::nullopt;
    }
    if (lf != TVrBuffer::npos) return AConnection.ReceiveLine();
    searched = input.Size();
    int wait = WaitForever;
    if (timeOut > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(left, 0));
    }
    // A peer that closed in the middle of its request line, or took too long, has asked
    // nothing.
    if (AConnection.ReceiveFromSocket(true, wait, nullptr, true) == 0) return std::nullopt;
  }
}

bool TVrGopherServer::FireExecute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& connection = *AThread->Connection();
  try {
    while (connection.IsConnected()) {
      bool tooLong = false;
      const std::optional<std::string> line = ReceiveRequestLine(connection, tooLong);
      if (line) ServeRequest(connection, AThread, *line);
      else if (tooLong) connection.SendText("3" + LoadResString(RSGopherServerRequestTooLong) + kErrorItemEnd);
      connection.Disconnect();
    }
  } catch (...) {
    try {
      if (connection.IsConnected()) connection.Disconnect();
    } catch (...) {
      // The connection is closed as far as it can be; nothing more goes to this peer.
    }
  }
  return true;
}

} // namespace vorn
