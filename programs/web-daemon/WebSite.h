#pragma once
// What web-daemon answers, apart from its window: Basic authentication against the settings
// file, the sessions that count page views and their /sessions page, and the files of the
// published folder (the library's TVrHTTPFolderServer). The requests of the servers the site
// is attached to come here straight from their peer threads; the window hears only what it
// shows (the log lines, and the sessions through the servers' events). No Qt here.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vornlib/core/VrMimeTable.h"
#include "vornlib/http/VrHTTPFolderServer.h"
#include "vornlib/http/VrHTTPServer.h"

namespace vorn {

/// What a site serves, chosen before its servers start.
struct TVrWebSiteOptions {
  /// The folder published.
  std::string RootFolder;
  /// Every request needs the settings file's user name and password.
  bool Authentication = false;
  /// Requests count their views in a session (the servers' SessionState must be on too).
  bool Sessions = false;
};

/// web-daemon's site. Open and Attach on one thread while its servers are inactive; the
/// request and session calls then run on the servers' threads, several at once, and only
/// read what Open set. The site must outlive the activity of every server it is attached to.
class TVrWebSite {
public:
  /// The realm of the authentication challenge.
  static constexpr const char* kRealm = "Vorn http server demo";
  /// The connections a server of the site serves at once before the kept ones idle longest
  /// are closed for new clients (the servers' MaxConnections).
  static constexpr int32_t kMaxConnections = 256;

  /// ASettingsFile holds the expected user name, password and key pass phrase (empty: none,
  /// so that authentication refuses every request).
  explicit TVrWebSite(std::string ASettingsFile);
  TVrWebSite(const TVrWebSite&) = delete;
  TVrWebSite& operator=(const TVrWebSite&) = delete;

  const std::string& SettingsFile() const { return FSettingsFile; }

  /// Makes AServer answer from this site: its GET, POST and HEAD requests go to CommandGet,
  /// other methods to CommandOther (which writes nothing, so the server answers 501). A
  /// session is made only for a request that passed authentication, so AutoStartSession is
  /// switched off.
  void Attach(TVrHTTPServer& AServer);

  /// Prepares a start: publishes AOptions.RootFolder and reads the settings file, writing its
  /// defaults (mode 0600 from the first byte) when it does not exist yet. False, with "Web
  /// root folder (...) not found." logged, when the folder does not exist. Logs a warning
  /// when the settings file is readable by other users, and when authentication is on but the
  /// file cannot be read. Raises EVrPublishedFolderError when the folder cannot be published.
  bool Open(const TVrWebSiteOptions& AOptions);
  /// The real path of the folder published since the last successful Open ("" before).
  std::string RootFolder() const { return FFolder ? FFolder->RootFolder() : std::string(); }
  /// The settings file held a user name and a password at the last Open.
  bool CredentialsRead() const { return FCredentialsRead; }
  /// The pass phrase of the TLS key, from the settings file ("" when none).
  const std::string& PassPhrase() const { return FPassPhrase; }

  /// Whether ARequest may be answered: always without authentication, else exactly when its
  /// Basic user name and password are the settings file's. Takes the same time wherever the
  /// texts differ, and both are always compared, so neither timing nor the answer tells which
  /// one was wrong.
  bool Authorized(const TVrHTTPRequestInfo& ARequest) const;

  /// Answers one GET, POST or HEAD request of AServer: the 401 challenge when not
  /// authorized; else the session's view count, then the /sessions page (any document that
  /// begins with "/session", without regard to case) or the published folder's answer. On
  /// AServer's peer thread (AThread may be null); throws what the connection throws.
  void CommandGet(TVrHTTPServer& AServer, TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                  TVrHTTPResponseInfo& AResponse);
  /// Logs a request of another method; answers nothing.
  void CommandOther(const std::string& ACommand);
  /// Notes the start time in ASession and logs it; on the thread that made the session.
  void SessionStarted(TVrHTTPSession& ASession);
  /// Logs the end of ASession and how long it lasted. On the session cleaner or a request's
  /// thread; never throws.
  void SessionEnded(TVrHTTPSession& ASession) noexcept;

  /// Receives every log line, on the thread where it arises; set before the servers start.
  std::function<void(const std::string& ALine)> OnLog;

private:
  void Log(const std::string& ALine) const;
  // Reads the expected credentials and pass phrase; false when the file cannot be read or
  // lacks a user name or a password.
  bool LoadCredentials();
  void AuthFailed(TVrHTTPResponseInfo& AResponse) const;
  void CountSessionView(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse);
  void ShowSessionPage(TVrHTTPServer& AServer, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse);

  std::string FSettingsFile;
  bool FAuthentication = false;
  bool FSessions = false;
  bool FCredentialsRead = false;
  std::string FUserName;
  std::string FPassword;
  std::string FPassPhrase;
  std::unique_ptr<TVrHTTPFolderServer> FFolder;
  // The content types of the files served, asked by many peer threads at once.
  std::mutex FMimeLock;
  std::unique_ptr<TVrMimeTable> FMimeTable;
};

} // namespace vorn
