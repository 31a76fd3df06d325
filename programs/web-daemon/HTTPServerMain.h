#pragma once
// The web-daemon window: an HTTP server publishing one folder, optionally over TLS, behind
// Basic authentication and with sessions that count page views; a log and the list of live
// sessions. The file serving itself is the library's TVrHTTPFolderServer; the form holds the
// controls, the settings and the session page.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStatusBar>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "programs/common/VrHandOver.h"
#include "programs/common/VrServerForm.h"
#include "vornlib/http/VrHTTPFolderServer.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/http/VrSSLOpenSSL.h"
#include "vornlib/server/VrThreadMgrPool.h"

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
  int Port = 80;
};

class TTfmHTTPServerMain : public vorn::TVrServerForm {
public:
  explicit TTfmHTTPServerMain(const TWebDaemonSettings& ASettings);

  /// The port in edPort when the program starts: 80 for root, else 8080 (below 1024 needs root).
  static int DefaultPort();
  /// The realm of the authentication challenge.
  static constexpr const char* kRealm = "Vorn http server demo";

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

  void FormCreate();
  void FormCloseQuery(bool& ACanClose);
  void edPortKeyPress(char& AKey);
  void edPortChange();
  void edPortExit();
  void cbSSLClick();
  void acActivateExecute();
  void lbSessionListDblClick();

  void HTTPServerCommandGet(vorn::TVrPeerThread* AThread, vorn::TVrHTTPRequestInfo& ARequestInfo,
                            vorn::TVrHTTPResponseInfo& AResponseInfo);
  void HTTPServerCommandOther(vorn::TVrPeerThread* AThread, const std::string& ACommand, const std::string& AData,
                              const std::string& AVersion);
  void HTTPServerStatus(const std::string& AStatusText);
  void HTTPServerConnect();
  void HTTPServerDisconnect();
  void HTTPServerSessionStart(vorn::TVrHTTPSession* ASession);
  void HTTPServerSessionEnd(vorn::TVrHTTPSession* ASession);

  /// The port listened on; 0 while inactive. Any thread.
  int ListeningPort() const;

private:
  // Appends a line to the log without waiting for the window; any thread.
  void AddLog(const std::string& ALine);
  // Adds or removes a session identifier in lbSessionList; any thread.
  void ToggleSessionEntry(const std::string& ASessionID);
  void UpdateCaption();
  void CountSessionView(vorn::TVrHTTPRequestInfo& ARequestInfo, vorn::TVrHTTPResponseInfo& AResponseInfo);
  void ShowSessionPage(vorn::TVrHTTPRequestInfo& ARequestInfo, vorn::TVrHTTPResponseInfo& AResponseInfo);
  void AuthFailed(vorn::TVrHTTPResponseInfo& AResponseInfo);
  void SSLStatusInfo(const std::string& AMsg);
  void SSLGetPassword(std::string& APassword);
  // Reads the expected credentials and pass phrase (writing the defaults, mode 0600, when
  // the file does not exist yet); false when the file cannot be read.
  bool LoadCredentials();
  void LockControls(bool ALocked);

  TWebDaemonSettings FSettings;
  std::atomic<bool> FLogEnabled{false};
  // What the handlers read while the server runs (copied at activation).
  bool FAuthentication = false;
  bool FSessions = false;
  bool FCredentialsRead = false;
  std::string FUserName;
  std::string FPassword;
  std::string FPassPhrase;
  std::unique_ptr<vorn::TVrHTTPFolderServer> FFolder;
  std::unique_ptr<vorn::TVrLineLog> FLog;
};
