#pragma once
// The web-daemon window: an HTTP server publishing one folder, optionally over TLS, behind
// Basic authentication and with sessions that count page views; a log and the list of live
// sessions. What the server answers is the site's (TVrWebSite, beside the form, without
// Qt); the form holds the controls, the settings, the wiring and the log.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStatusBar>

#include <atomic>
#include <memory>
#include <string>

#include "programs/common/VrHandOver.h"
#include "programs/common/VrServerForm.h"
#include "programs/web-daemon/WebSite.h"
#include "vornlib/core/VrThreadMgrPool.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

/// What web-daemon starts with, from its command line.
struct TWebDaemonSettings {
  /// The folder published (--root).
  std::string RootFolder;
  /// The folder of CAcert.pem, WSScert.pem and WSSkey.pem.
  std::string CertFolder;
  /// The settings file with the expected user name, password and key pass phrase.
  std::string SettingsFile;
  /// Headless start: listen at once with these choices.
  bool Authentication = false;
  bool Sessions = false;
  bool SSL = false;
  bool Log = true;
  /// Persistent connections, with the server's idle time-out and cap on requests per
  /// connection; --no-keep-alive turns them off (one request per connection).
  bool KeepAlive = true;
  /// edPort's text; with SSL the port served over TLS. --port, when given, takes its place.
  int Port = 80;
  /// TLS on this port as well, beside plain HTTP on the port (--port and --ssl-port given
  /// together); -1: none.
  int TLSPort = -1;
};

class TTfmHTTPServerMain : public vorn::TVrServerForm {
public:
  explicit TTfmHTTPServerMain(const TWebDaemonSettings& ASettings);

  /// The port in edPort when the program starts: 80 for root, else 8080 (below 1024 needs root).
  static int DefaultPort();
  /// The realm of the authentication challenge.
  static constexpr const char* kRealm = vorn::TVrWebSite::kRealm;

  QLabel* Label1;
  QLineEdit* edPort;
  QCheckBox* cbActive;
  QCheckBox* cbAuthentication;
  QCheckBox* cbManageSessions;
  QCheckBox* cbEnableLog;
  QCheckBox* cbSSL;
  QLabel* LabelRoot;
  QLineEdit* edRoot;
  QWidget* Panel1;
  QListWidget* lbLog;
  QSplitter* Splitter1;
  QListWidget* lbSessionList;
  QStatusBar* StatusBar1;
  QAction* acActivate;
  /// The server's thread manager: a thread that has served a connection waits for the next
  /// instead of ending. Owned by the form; made before the server, so it is freed after it.
  vorn::TVrThreadMgrPool* VrThreadMgrPool1;
  /// Owned by the form (its Root()).
  vorn::TVrHTTPServer* HTTPServer;
  vorn::TVrServerInterceptOpenSSL* VrServerInterceptOpenSSL;
  /// The TLS server beside the plain one, with a thread manager of its own; made only when the
  /// settings name a TLSPort (null otherwise), owned by the form like HTTPServer.
  vorn::TVrThreadMgrPool* VrThreadMgrPoolTLS = nullptr;
  vorn::TVrHTTPServer* HTTPServerTLS = nullptr;

  void FormCreate();
  void FormCloseQuery(bool& ACanClose);
  void edPortKeyPress(char& AKey);
  void edPortChange();
  void edPortExit();
  void cbSSLClick();
  void acActivateExecute();
  void lbSessionListDblClick();

  void HTTPServerStatus(const std::string& AStatusText);
  void HTTPServerConnect();
  void HTTPServerDisconnect();
  void HTTPServerSessionStart(vorn::TVrHTTPSession* ASession);
  void HTTPServerSessionEnd(vorn::TVrHTTPSession* ASession);

  /// The port listened on; 0 while inactive. Any thread.
  int ListeningPort() const;
  /// The port of HTTPServerTLS; 0 while it does not listen.
  int TLSListeningPort() const;

private:
  // Appends a line to the log without waiting for the window; any thread.
  void AddLog(const std::string& ALine);
  // Adds or removes a session identifier in lbSessionList; any thread.
  void ToggleSessionEntry(const std::string& ASessionID);
  void UpdateCaption();
  void SSLStatusInfo(const std::string& AMsg);
  void SSLGetPassword(std::string& APassword);
  // Sets up the TLS intercept with the certificate folder's files; throws what loading them
  // throws (a wrong pass phrase shows at once).
  void PrepareTLS();
  // Stops both servers and takes their intercepts away.
  void StopServers();
  void LockControls(bool ALocked);

  TWebDaemonSettings FSettings;
  std::atomic<bool> FLogEnabled{false};
  // Made before the servers are wired to it; the form's components (the servers) are
  // destroyed before the form's own members.
  std::unique_ptr<vorn::TVrWebSite> FSite;
  std::unique_ptr<vorn::TVrLineLog> FLog;
};
