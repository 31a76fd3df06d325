#pragma once
// The server side of Gopher with the Gopher+ request form: every connection carries one
// request line, which goes to the application's handler on the peer's thread, and is then
// closed. The component serves no content itself; it builds and sends menu lines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "vornlib/server/VrTCPServer.h"

namespace vorn {

/// A plain request: the whole request line (without its line end).
using TRequestEvent = std::function<void(TVrPeerThread* AThread, const std::string& ARequest)>;
/// A request line holding a TAB: ARequest is the text before the first TAB, APlusData the
/// text after it.
using TPlusRequestEvent =
    std::function<void(TVrPeerThread* AThread, const std::string& ARequest, const std::string& APlusData)>;

/// The Gopher server component (default port 70).
///
/// Threads: OnRequest and OnPlusRequest run on the peer threads, several at once when
/// several clients are served; the component does not serialise them. A handler writes its
/// reply to AThread->Connection() and may close it; the connection is closed after the
/// handler returns in any case. Set the handlers while the server is inactive. The
/// properties may be read and written from any thread.
class TVrGopherServer : public TVrTCPServer {
public:
  explicit TVrGopherServer(TComponent* AOwner);
  /// Deactivates and waits for every peer thread before the handlers go.
  ~TVrGopherServer() override;

  /// The administrator's address, for the application; the component never sends it.
  std::string AdminEmail() const;
  void SetAdminEmail(const std::string& AValue);
  /// Whether FormatDirectoryEntry cuts names to TruncateLength (default true).
  bool TruncateUserFriendlyName() const { return FTruncateUserFriendlyName.load(); }
  void SetTruncateUserFriendlyName(bool AValue) { FTruncateUserFriendlyName.store(AValue); }
  /// The longest name FormatDirectoryEntry writes (default 70); 0 means no limit.
  int32_t TruncateLength() const { return FTruncateLength.load(); }
  void SetTruncateLength(int32_t AValue) { FTruncateLength.store(AValue); }
  /// The longest request line read, in bytes without its line end (default 8192); 0 means
  /// no limit. A longer line is not handed to a handler: the peer gets an error item and
  /// the connection is closed, so an endless line cannot fill the memory.
  int32_t MaxRequestLength() const { return FMaxRequestLength.load(); }
  void SetMaxRequestLength(int32_t AValue) { FMaxRequestLength.store(AValue); }
  /// How long a peer may take to send its request line after connecting, in milliseconds
  /// (default 60000); 0 or less means no limit. A peer that takes longer is closed without
  /// an answer, so that a connection left idle does not hold its thread for ever.
  int32_t RequestTimeOut() const { return FRequestTimeOut.load(); }
  void SetRequestTimeOut(int32_t AValue) { FRequestTimeOut.store(AValue); }
  // SendTimeOut (the TCP server's) is 60000 here: a peer that reads nothing of a reply for a
  // minute is closed.

  /// One menu line without its line end: the type, the name (cut to TruncateLength when
  /// TruncateUserFriendlyName), TAB, the selector, TAB, the host, TAB, the port. Nothing is
  /// escaped: a TAB in a name or selector shifts the fields.
  std::string FormatDirectoryEntry(char AItemType, const std::string& AName, const std::string& ASelector,
                                   const std::string& AHost, int32_t APort) const;
  /// Sends FormatDirectoryEntry(...) as a line on AThread's connection. Blocks; throws what
  /// the connection's SendLine throws.
  void SendDirectoryEntry(TVrPeerThread* AThread, char AItemType, const std::string& AName,
                          const std::string& ASelector, const std::string& AHost, int32_t APort);

  /// Reads the one request line of the connection, hands it to OnPlusRequest (a line with
  /// a TAB) or OnRequest, or answers that no handler is there or that the line is longer
  /// than MaxRequestLength, and closes the connection (also when the line does not come
  /// within RequestTimeOut).
  /// Any failure on the way (a read on a closed connection, a failing handler) just closes
  /// it. Always returns true. On the peer thread.
  bool FireExecute(TVrPeerThread* AThread) override;

  TRequestEvent OnRequest;
  TPlusRequestEvent OnPlusRequest;

private:
  void ServeRequest(TVrTCPServerConnection& AConnection, TVrPeerThread* AThread, const std::string& ALine);
  // The request line, read without taking in more than MaxRequestLength allows; none when
  // the peer closed in the middle of it, did not send it within RequestTimeOut, or it is
  // too long (then ATooLong is set).
  std::optional<std::string> ReceiveRequestLine(TVrTCPServerConnection& AConnection, bool& ATooLong);

  mutable std::mutex FAdminEmailLock;
  std::string FAdminEmail;
  std::atomic<bool> FTruncateUserFriendlyName{true};
  std::atomic<int32_t> FTruncateLength{70};
  std::atomic<int32_t> FMaxRequestLength{8192};
  std::atomic<int32_t> FRequestTimeOut{60000};
};

} // namespace vorn
