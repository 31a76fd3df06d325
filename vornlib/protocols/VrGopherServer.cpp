#include "vornlib/protocols/VrGopherServer.h"

#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/rtl/VrSysUtils.h"

namespace vorn {

namespace {

constexpr int32_t kGopherPort = 70;
constexpr const char* kAdminEmailPlaceholder = "<admin@localhost>";
constexpr const char* kCRLF = "\r\n";
// What ends a reply that has no handler to answer it.
constexpr const char* kEndOfReply = "\r\n\r\n.\r\n";

} // namespace

TVrGopherServer::TVrGopherServer(TComponent* AOwner) : TVrTCPServer(AOwner), FAdminEmail(kAdminEmailPlaceholder) {
  SetDefaultPort(kGopherPort);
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

bool TVrGopherServer::FireExecute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& connection = *AThread->Connection();
  try {
    while (connection.IsConnected()) {
      const std::string line = connection.ReceiveLine();
      // A peer that closed in the middle of its request line has asked nothing.
      if (!connection.LineTimedOut()) ServeRequest(connection, AThread, line);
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
