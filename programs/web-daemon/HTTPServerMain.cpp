#include "programs/web-daemon/HTTPServerMain.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <typeinfo>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"
#include "programs/common/VrHandOver.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrThreads.h"

using namespace vorn;

namespace {

constexpr const char* kCaption = "HTTP Server demo";
// The variable of a session that holds its start, out of the clients' reach: what a client
// sets goes under names of its own.
constexpr const char* kStartTime = "StartTime";
constexpr const char* kClientPrefix = "Param.";

// The defaults written to the settings file the first time.
constexpr const char* kDefaultUserName = "Vorn";
constexpr const char* kDefaultPassword = "vornd";
constexpr const char* kDefaultPassPhrase = "abcd";

std::string TimeText() {
  const time_t now = std::time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

std::string PeerOf(TVrPeerThread* AThread) {
  if (AThread == nullptr || AThread->Connection() == nullptr) return "?";
  TVrSocketHandle* socket = AThread->Connection()->SocketHandle();
  return socket->PeerIP() + ":" + std::to_string(socket->PeerPort());
}

std::string ParamOf(TVrHTTPRequestInfo& ARequest, const std::string& AName) {
  TStringList& params = ARequest.Params();
  for (int i = 0; i < params.Count(); ++i) {
    const std::string entry = params.Strings(i);
    const size_t eq = entry.find('=');
    if (SameText(entry.substr(0, eq), AName)) return eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  return {};
}

} // namespace

int TTfmHTTPServerMain::DefaultPort() { return ::geteuid() == 0 ? 80 : 8080; }

TTfmHTTPServerMain::TTfmHTTPServerMain(const TWebDaemonSettings& ASettings)
    : TVrServerForm(ASettings.Port), FSettings(ASettings) {
  setObjectName("fmHTTPServerMain");
  resize(640, 420);

  Label1 = VrNewLabel(this, "Label1", "Port:");
  edPort = VrNewControl<QLineEdit>(this, "edPort", VrToQ(std::to_string(ASettings.Port)));
  cbActive = VrNewControl<QCheckBox>(this, "cbActive", "&Activate");
  cbAuthentication = VrNewControl<QCheckBox>(this, "cbAuthentication", "Require authentication");
  cbManageSessions = VrNewControl<QCheckBox>(this, "cbManageSessions", "Manage user sessions");
  cbEnableLog = VrNewControl<QCheckBox>(this, "cbEnableLog", "Enable log");
  cbEnableLog->setChecked(ASettings.Log);
  cbSSL = VrNewControl<QCheckBox>(this, "cbSSL", "use SSL");
  cbAuthentication->setChecked(ASettings.Authentication);
  cbManageSessions->setChecked(ASettings.Sessions);
  cbSSL->setChecked(ASettings.SSL);
  LabelRoot = VrNewLabel(this, "LabelRoot", "Root");
  edRoot = VrNewControl<QLineEdit>(this, "edRoot", VrToQ(ASettings.RootFolder));
  Panel1 = VrNewControl<QWidget>(this, "Panel1");
  Splitter1 = VrNewControl<QSplitter>(Panel1, "Splitter1");
  lbLog = VrNewControl<QListWidget>(Splitter1, "lbLog");
  lbSessionList = VrNewControl<QListWidget>(Splitter1, "lbSessionList");
  Splitter1->addWidget(lbLog);
  Splitter1->addWidget(lbSessionList);
  Splitter1->setStretchFactor(0, 3);
  Splitter1->setStretchFactor(1, 1);
  StatusBar1 = VrNewControl<QStatusBar>(this, "StatusBar1");
  acActivate = new QAction("&Activate", this);
  acActivate->setObjectName("acActivate");
  acActivate->setCheckable(true);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  top->addWidget(Label1);
  top->addWidget(edPort);
  top->addWidget(cbActive);
  top->addWidget(cbAuthentication);
  top->addWidget(cbManageSessions);
  top->addWidget(cbEnableLog);
  top->addWidget(cbSSL);
  top->addStretch(1);
  layout->addLayout(top);
  auto* root = new QHBoxLayout();
  root->addWidget(LabelRoot);
  root->addWidget(edRoot, 1);
  layout->addLayout(root);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(Splitter1);
  layout->addWidget(Panel1, 1);
  layout->addWidget(StatusBar1);

  VrThreadMgrPool1 = new TVrThreadMgrPool(Root());
  VrThreadMgrPool1->SetName("VrThreadMgrPool1");
  HTTPServer = new TVrHTTPServer(Root());
  HTTPServer->SetThreadMgr(VrThreadMgrPool1);
  HTTPServer->SetAutoStartSession(true);
  HTTPServer->SetSessionTimeOut(1200000);
  HTTPServer->SetDefaultPort(8000);
  VrServerInterceptOpenSSL = new TVrServerInterceptOpenSSL(Root());
  VrServerInterceptOpenSSL->SSLOptions().SetMethod(TVrSSLVersion::sslvSSLv23);
  VrServerInterceptOpenSSL->SSLOptions().SetMode(TVrSSLMode::sslmUnassigned);

  HTTPServer->OnStatus = [this](TObject*, TVrStatus, const std::string& AText) { HTTPServerStatus(AText); };
  HTTPServer->OnConnect = [this](TVrPeerThread*) { HTTPServerConnect(); };
  HTTPServer->OnDisconnect = [this](TVrPeerThread*) { HTTPServerDisconnect(); };
  HTTPServer->OnCommandGet = [this](TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequest,
                                    TVrHTTPResponseInfo& AResponse) {
    HTTPServerCommandGet(AThread, ARequest, AResponse);
  };
  HTTPServer->OnCommandOther = [this](TVrPeerThread* AThread, const std::string& ACommand, const std::string& AData,
                                      const std::string& AVersion) {
    HTTPServerCommandOther(AThread, ACommand, AData, AVersion);
  };
  HTTPServer->OnSessionStart = [this](TVrHTTPSession* ASession) { HTTPServerSessionStart(ASession); };
  HTTPServer->OnSessionEnd = [this](TVrHTTPSession* ASession) { HTTPServerSessionEnd(ASession); };

  FLog = std::make_unique<TVrLineLog>(lbLog);
  VrOnKeyPress(edPort, this, &TTfmHTTPServerMain::edPortKeyPress);
  VrConnect(edPort, &QLineEdit::textChanged, this, &TTfmHTTPServerMain::edPortChange);
  VrOnExit(edPort, [this] { edPortExit(); });
  VrConnect(cbSSL, &QCheckBox::clicked, this, &TTfmHTTPServerMain::cbSSLClick);
  // The box and the action are one: a click runs the action, which sets the box.
  VrConnect(cbActive, &QCheckBox::clicked, this, [this] { acActivate->trigger(); });
  VrConnect(acActivate, &QAction::triggered, this, &TTfmHTTPServerMain::acActivateExecute);
  VrConnect(lbSessionList, &QListWidget::itemDoubleClicked, this, &TTfmHTTPServerMain::lbSessionListDblClick);
  OnCreate = [this] { FormCreate(); };
  OnCloseQuery = [this](bool& ACanClose) { FormCloseQuery(ACanClose); };
}

void TTfmHTTPServerMain::FormCreate() {
  UpdateCaption();
  if (Application() != nullptr && Application()->Headless()) {
    acActivate->trigger();
    if (!HTTPServer->Active()) {
      // What went wrong is in the log, which is written before the program ends.
      TThread::Queue([] { Application()->Terminate(1); });
      return;
    }
    VrWriteStdoutLine("Publishing " + FFolder->RootFolder());
    AnnounceListening(ListeningPort());
  }
}

void TTfmHTTPServerMain::FormCloseQuery(bool& ACanClose) {
  if (acActivate->isChecked()) acActivate->trigger();
  ACanClose = true;
}

void TTfmHTTPServerMain::edPortKeyPress(char& AKey) {
  if ((AKey < '0' || AKey > '9') && AKey != 8) AKey = 0;
}

void TTfmHTTPServerMain::edPortChange() {
  const std::string text = VrFromQ(edPort->text());
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits != text) {
    const QSignalBlocker quiet(edPort);
    edPort->setText(VrToQ(digits));
  }
}

void TTfmHTTPServerMain::edPortExit() {
  if (Trim(VrFromQ(edPort->text())).empty()) edPort->setText("80");
}

void TTfmHTTPServerMain::cbSSLClick() { edPort->setText(cbSSL->isChecked() ? "443" : "80"); }

int TTfmHTTPServerMain::ListeningPort() const { return ListeningPortOf(*HTTPServer); }

void TTfmHTTPServerMain::LockControls(bool ALocked) {
  for (QWidget* control :
       {static_cast<QWidget*>(edPort), static_cast<QWidget*>(edRoot), static_cast<QWidget*>(cbAuthentication),
        static_cast<QWidget*>(cbEnableLog), static_cast<QWidget*>(cbManageSessions)})
    control->setEnabled(!ALocked);
}

void TTfmHTTPServerMain::acActivateExecute() {
  // The action is checkable: triggering it has inverted its state already.
  lbSessionList->clear();
  const bool start = acActivate->isChecked();
  if (!HTTPServer->Active()) {
    HTTPServer->Bindings().Clear();
    const int port = ServerPort(StrToIntDef(VrFromQ(edPort->text()), 80));
    HTTPServer->SetDefaultPort(port);
    TVrSocketHandle* binding = HTTPServer->Bindings().Add();
    binding->SetPort(port);
  }
  if (start) {
    const std::string rootText = VrFromQ(edRoot->text());
    try {
      FLogEnabled.store(cbEnableLog->isChecked());
      // The folder is checked when starting only: a stop never depends on it still existing.
      if (!DirectoryExists(rootText)) {
        AddLog("Web root folder (" + rootText + ") not found.");
        acActivate->setChecked(false);
      } else {
        FFolder = std::make_unique<TVrHTTPFolderServer>(rootText);
        FAuthentication = cbAuthentication->isChecked();
        FSessions = cbManageSessions->isChecked();
        FCredentialsRead = LoadCredentials();
        if (FAuthentication && !FCredentialsRead)
          AddLog("Settings file " + FSettings.SettingsFile + " cannot be read: every request is refused.");
        HTTPServer->SetSessionState(FSessions);
        if (cbSSL->isChecked()) {
          TVrSSLOptions& options = VrServerInterceptOpenSSL->SSLOptions();
          options.SetMethod(TVrSSLVersion::sslvSSLv23);
          options.SetRootCertFile(FSettings.CertFolder + "/CAcert.pem");
          options.SetCertFile(FSettings.CertFolder + "/WSScert.pem");
          options.SetKeyFile(FSettings.CertFolder + "/WSSkey.pem");
          VrServerInterceptOpenSSL->OnStatusInfo = [this](const std::string& AMsg) { SSLStatusInfo(AMsg); };
          VrServerInterceptOpenSSL->OnGetPassword = [this](std::string& APassword) { SSLGetPassword(APassword); };
          // Built now, so that a wrong pass phrase shows at once.
          VrServerInterceptOpenSSL->InitIntercept();
          HTTPServer->SetIntercept(VrServerInterceptOpenSSL);
        }
        HTTPServer->SetActive(true);
        TVrSocketHandle* first = HTTPServer->Bindings().Items(0);
        AddLog("Listening for HTTP connections on " + first->IP() + ":" + std::to_string(first->Port()) + ".");
      }
    } catch (const std::exception& e) {
      acActivate->setChecked(false);
      HTTPServer->SetIntercept(nullptr);
      AddLog(std::string("Exception ") + typeid(e).name() + " in Activate. Error is:'" + e.what() + "'.");
    }
  } else {
    HTTPServer->SetActive(false);
    HTTPServer->SetIntercept(nullptr);
    AddLog("Stop listening.");
  }
  {
    const QSignalBlocker quiet(cbActive);
    cbActive->setChecked(acActivate->isChecked());
  }
  LockControls(acActivate->isChecked());
  UpdateCaption();
}

void TTfmHTTPServerMain::lbSessionListDblClick() {
  if (QListWidgetItem* item = lbSessionList->currentItem()) HTTPServer->EndSession(VrFromQ(item->text()));
}

void TTfmHTTPServerMain::UpdateCaption() {
  SetCaption(std::string(kCaption) + (HTTPServer->Active() ? " : Active" : " : Inactive"));
}

void TTfmHTTPServerMain::AddLog(const std::string& ALine) {
  if (!FLogEnabled.load()) return;
  // Handed to the window without waiting, bounded: a server thread may hold the session list
  // while it logs, and the window may wait for that list.
  FLog->Add(ALine);
}

void TTfmHTTPServerMain::ToggleSessionEntry(const std::string& ASessionID) {
  if (!FLogEnabled.load()) return;
  TThread::Queue([this, ASessionID] {
    const QList<QListWidgetItem*> found = lbSessionList->findItems(VrToQ(ASessionID), Qt::MatchExactly);
    if (found.isEmpty()) lbSessionList->addItem(VrToQ(ASessionID));
    else delete found.front();
  });
}

bool TTfmHTTPServerMain::LoadCredentials() {
  const std::string& file = FSettings.SettingsFile;
  FUserName.clear();
  FPassword.clear();
  FPassPhrase.clear();
  if (file.empty()) return false;
  if (!FileExists(file)) {
    // The first run writes the defaults, readable by this user only.
    try {
      TIniFile ini(file);
      ini.WriteString("Authentication", "UserName", kDefaultUserName);
      ini.WriteString("Authentication", "Password", kDefaultPassword);
      ini.WriteString("SSL", "PassPhrase", kDefaultPassPhrase);
    } catch (const std::exception&) {
      return false;
    }
    ::chmod(file.c_str(), 0600);
  }
  if (::access(file.c_str(), R_OK) != 0) return false;
  try {
    TIniFile ini(file);
    FUserName = ini.ReadString("Authentication", "UserName", "");
    FPassword = ini.ReadString("Authentication", "Password", "");
    FPassPhrase = ini.ReadString("SSL", "PassPhrase", "");
  } catch (const std::exception&) {
    return false;
  }
  return !FUserName.empty() && !FPassword.empty();
}

void TTfmHTTPServerMain::SSLStatusInfo(const std::string& AMsg) { AddLog(AMsg); }

void TTfmHTTPServerMain::SSLGetPassword(std::string& APassword) { APassword = FPassPhrase; }

void TTfmHTTPServerMain::AuthFailed(TVrHTTPResponseInfo& AResponseInfo) {
  AResponseInfo.SetContentText(
      "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r\n"
      "The expected user name and password are set in " +
      HTMLEscape(FSettings.SettingsFile) + ".</body></html>");
  AResponseInfo.SetRealm(kRealm);
}

void TTfmHTTPServerMain::CountSessionView(TVrHTTPRequestInfo& ARequestInfo, TVrHTTPResponseInfo& AResponseInfo) {
  TVrHTTPSession* session = ARequestInfo.Session();
  if (session == nullptr) session = HTTPServer->CreateSession(AResponseInfo, ARequestInfo);
  if (session == nullptr) return;
  session->Lock();
  try {
    TStringList& variables = session->Variables();
    variables.SetValue("NumViews", std::to_string(StrToIntDef(variables.Values("NumViews"), 0) + 1));
    variables.SetValue("UserName", ARequestInfo.AuthUsername());
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
}

void TTfmHTTPServerMain::ShowSessionPage(TVrHTTPRequestInfo& ARequestInfo, TVrHTTPResponseInfo& AResponseInfo) {
  AResponseInfo.SetContentType("text/HTML");
  std::string page = "<html><head><title>Virtual folder</title></head><body>";
  TVrHTTPSession* session = ARequestInfo.Session();
  if (SameText(ParamOf(ARequestInfo, "action"), "close")) {
    if (session != nullptr) HTTPServer->SessionList().RemoveSession(session);
    page += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
  } else if (session != nullptr) {
    const std::string name = ParamOf(ARequestInfo, "ParamName");
    // What a client sets goes under a name of its own, so that it cannot replace the start
    // time (or any other variable the program keeps).
    if (!name.empty()) session->SetVariable(kClientPrefix + name, ParamOf(ARequestInfo, "Param"));
    page += "<h1>Session informations</h1>";
    session->Lock();
    try {
      TStringList& variables = session->Variables();
      page += "<table border=1>";
      page += "<tr><td>SessionID</td><td>" + HTMLEscape(session->SessionID()) + "</td></tr>";
      page += "<tr><td>Number of page requested during this session</td><td>" +
              HTMLEscape(variables.Values("NumViews")) + "</td></tr>";
      page += "<tr><td>Session data (raw)</td><td><pre>";
      for (int i = 0; i < variables.Count(); ++i) page += HTMLEscape(variables.Strings(i)) + "\n";
      page += "</pre></td></tr></table>";
      page +=
          "<h1>Tools:</h1><h2>Add new parameter</h2><form method=\"POST\">"
          "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>"
          "<p>value: <input type=\"text\" Name=\"Param\"></p>"
          "<p><input type=\"Submit\"><input type=\"reset\"></p></form><h2>Other:</h2>";
      page += "<p><a href=\"" + HTMLEscape(ARequestInfo.Document()) + "?action=close\">Close current session</a></p>";
    } catch (...) {
      session->Unlock();
      throw;
    }
    session->Unlock();
  } else {
    page += "<p color=#FF000>No session</p>";
  }
  page += "</body></html>";
  AResponseInfo.SetContentText(page);
}

void TTfmHTTPServerMain::HTTPServerCommandGet(TVrPeerThread* AThread, TVrHTTPRequestInfo& ARequestInfo,
                                              TVrHTTPResponseInfo& AResponseInfo) {
  AddLog("Command " + ARequestInfo.Command() + " " + ARequestInfo.Document() + " received from " + PeerOf(AThread));
  if (FAuthentication &&
      (!FCredentialsRead || ARequestInfo.AuthUsername() != FUserName || ARequestInfo.AuthPassword() != FPassword)) {
    AuthFailed(AResponseInfo);
    return;
  }
  if (FSessions) CountSessionView(ARequestInfo, AResponseInfo);
  if (LowerCase(ARequestInfo.Document()).rfind("/session", 0) == 0) {
    ShowSessionPage(ARequestInfo, AResponseInfo);
    return;
  }
  const TVrFolderAnswer answer = FFolder->Answer(*HTTPServer, ARequestInfo, AResponseInfo);
  if (answer.Kind == TVrFolderAnswer::faFile)
    AddLog("Serving file " + answer.Path + " (" + std::to_string(answer.Sent) + " bytes / " +
           std::to_string(answer.Size) + " bytes sent) to " + PeerOf(AThread));
}

void TTfmHTTPServerMain::HTTPServerCommandOther(TVrPeerThread* AThread, const std::string& ACommand, const std::string&,
                                                const std::string&) {
  AddLog("Command other: " + ACommand);
  // Answered, so that the client is not left with an empty reply.
  if (AThread != nullptr && AThread->Connection() != nullptr)
    AThread->Connection()->SendText("HTTP/1.1 501 Not Implemented\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

void TTfmHTTPServerMain::HTTPServerStatus(const std::string& AStatusText) { AddLog("Status: " + AStatusText); }

void TTfmHTTPServerMain::HTTPServerConnect() { AddLog("User logged in"); }

void TTfmHTTPServerMain::HTTPServerDisconnect() { AddLog("User logged out"); }

void TTfmHTTPServerMain::HTTPServerSessionStart(TVrHTTPSession* ASession) {
  ASession->Lock();
  ASession->Variables().SetValue(kStartTime, std::to_string(static_cast<long long>(std::time(nullptr))));
  ASession->Unlock();
  AddLog("Starting session " + ASession->SessionID() + " at " + TimeText());
  ToggleSessionEntry(ASession->SessionID());
}

void TTfmHTTPServerMain::HTTPServerSessionEnd(TVrHTTPSession* ASession) {
  // Runs on the cleaner or on another request's thread: nothing may leave it.
  try {
    AddLog("Ending session " + ASession->SessionID() + " at " + TimeText());
    ASession->Lock();
    const std::string started = ASession->Variables().Values(kStartTime);
    ASession->Unlock();
    int64_t start = 0;
    if (TryStrToInt64(started, start))
      AddLog("Session duration was: " + std::to_string(static_cast<int64_t>(std::time(nullptr)) - start) + " seconds");
    ToggleSessionEntry(ASession->SessionID());
  } catch (...) {
  }
}
