#include "programs/web-daemon/HTTPServerMain.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <unistd.h>

#include <exception>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"
#include "programs/common/VrHandOver.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrThreads.h"

using namespace vorn;

namespace {

constexpr const char* kCaption = "HTTP Server demo";

// What a browser on this machine opens for a server listening on every address (of both
// families: the IPv4 loopback is there on every machine).
std::string LocalURL(bool ATLS, int APort) {
  return std::string(ATLS ? "https" : "http") + "://" + TVrServerForm::LocalURLHost("") + ":" + std::to_string(APort) +
         "/";
}

} // namespace

// Ports below 1024 are normally reserved for privileged processes, so 80 is chosen only when the
// effective user is root.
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

  FSite = std::make_unique<TVrWebSite>(ASettings.SettingsFile);
  FSite->OnLog = [this](const std::string& ALine) { AddLog(ALine); };
  // The site answers the requests itself; the form hears of the connections and sessions.
  const auto wire = [this, &ASettings](TVrHTTPServer& AServer) {
    AServer.SetSessionTimeOut(1200000);
    AServer.SetKeepAlive(ASettings.KeepAlive);
    AServer.SetMaxConnections(TVrWebSite::kMaxConnections);
    FSite->Attach(AServer);
    AServer.OnStatus = [this](TObject*, TVrStatus, const std::string& AText) { HTTPServerStatus(AText); };
    AServer.OnConnect = [this](TVrPeerThread*) { HTTPServerConnect(); };
    AServer.OnDisconnect = [this](TVrPeerThread*) { HTTPServerDisconnect(); };
    AServer.OnSessionStart = [this](TVrHTTPSession* ASession) { HTTPServerSessionStart(ASession); };
    AServer.OnSessionEnd = [this](TVrHTTPSession* ASession) { HTTPServerSessionEnd(ASession); };
  };
  VrThreadMgrPool1 = new TVrThreadMgrPool(Root());
  VrThreadMgrPool1->SetName("VrThreadMgrPool1");
  HTTPServer = new TVrHTTPServer(Root());
  HTTPServer->SetThreadMgr(VrThreadMgrPool1);
  HTTPServer->SetDefaultPort(8000);
  wire(*HTTPServer);
  if (ASettings.TLSPort >= 0) {
    VrThreadMgrPoolTLS = new TVrThreadMgrPool(Root());
    VrThreadMgrPoolTLS->SetName("VrThreadMgrPoolTLS");
    HTTPServerTLS = new TVrHTTPServer(Root());
    HTTPServerTLS->SetThreadMgr(VrThreadMgrPoolTLS);
    HTTPServerTLS->SetDefaultPort(ASettings.TLSPort);
    wire(*HTTPServerTLS);
  }
  VrServerInterceptOpenSSL = new TVrServerInterceptOpenSSL(Root());
  VrServerInterceptOpenSSL->SSLOptions().SetMethod(TVrSSLVersion::sslvSSLv23);
  VrServerInterceptOpenSSL->SSLOptions().SetMode(TVrSSLMode::sslmUnassigned);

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
    VrWriteStdoutLine("Publishing " + FSite->RootFolder());
    AnnounceListening(ListeningPort());
    VrWriteStdoutLine("Open " + LocalURL(cbSSL->isChecked(), ListeningPort()));
    if (const int tls = TLSListeningPort(); tls > 0) {
      AnnounceListening(tls);
      VrWriteStdoutLine("Open " + LocalURL(true, tls));
    }
  }
}

void TTfmHTTPServerMain::FormCloseQuery(bool& ACanClose) {
  // A checked action means the server was started; triggering it inverts the state and takes the
  // stop branch, so the server is down before the window closes.
  if (acActivate->isChecked()) acActivate->trigger();
  ACanClose = true;
}

void TTfmHTTPServerMain::edPortKeyPress(char& AKey) {
  // 8 is the backspace, which has to pass for the field to stay editable.
  if ((AKey < '0' || AKey > '9') && AKey != 8) AKey = 0;
}

// Catches what does not come from single key presses, such as pasted text: "80a8" becomes "808".
// Signals are blocked while the text is replaced, so the slot does not run again for its own
// change.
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
  // A field left empty falls back to 80, the same number acActivateExecute assumes for text that
  // is no number.
  if (Trim(VrFromQ(edPort->text())).empty()) edPort->setText("80");
}

// Replaces the port already in the field, also one typed by hand.
void TTfmHTTPServerMain::cbSSLClick() { edPort->setText(cbSSL->isChecked() ? "443" : "80"); }

int TTfmHTTPServerMain::ListeningPort() const { return ListeningPortOf(*HTTPServer); }

int TTfmHTTPServerMain::TLSListeningPort() const {
  if (HTTPServerTLS == nullptr || !HTTPServerTLS->Active() || HTTPServerTLS->Bindings().Count() == 0) return 0;
  return HTTPServerTLS->Bindings().Items(0)->Port();
}

// These values are read when the server starts; a change made while it runs would have no effect
// until the next start.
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
    try {
      FLogEnabled.store(cbEnableLog->isChecked());
      TVrWebSiteOptions options;
      options.RootFolder = VrFromQ(edRoot->text());
      options.Authentication = cbAuthentication->isChecked();
      options.Sessions = cbManageSessions->isChecked();
      if (!FSite->Open(options)) {
        acActivate->setChecked(false);
      } else {
        HTTPServer->SetSessionState(options.Sessions);
        if (cbSSL->isChecked()) {
          PrepareTLS();
          HTTPServer->SetIntercept(VrServerInterceptOpenSSL);
        }
        HTTPServer->SetActive(true);
        TVrSocketHandle* first = HTTPServer->Bindings().Items(0);
        AddLog("Listening for HTTP connections on " + TVrStack::HostPortText(first->IP(), first->Port()) + ".");
        // Plain HTTP on the port, TLS beside it on its own port.
        if (HTTPServerTLS != nullptr && !cbSSL->isChecked()) {
          PrepareTLS();
          HTTPServerTLS->Bindings().Clear();
          HTTPServerTLS->Bindings().Add()->SetPort(FSettings.TLSPort);
          HTTPServerTLS->SetSessionState(options.Sessions);
          HTTPServerTLS->SetIntercept(VrServerInterceptOpenSSL);
          HTTPServerTLS->SetActive(true);
          TVrSocketHandle* tls = HTTPServerTLS->Bindings().Items(0);
          AddLog("Listening for HTTPS connections on " + TVrStack::HostPortText(tls->IP(), tls->Port()) + ".");
        }
      }
    } catch (const std::exception& e) {
      acActivate->setChecked(false);
      StopServers();
      // The text says what went wrong; a class name would reach the log in its mangled form.
      AddLog(std::string("Exception in Activate. Error is:'") + e.what() + "'.");
    }
  } else {
    StopServers();
    AddLog("Stop listening.");
  }
  {
    const QSignalBlocker quiet(cbActive);
    cbActive->setChecked(acActivate->isChecked());
  }
  LockControls(acActivate->isChecked());
  UpdateCaption();
}

void TTfmHTTPServerMain::PrepareTLS() {
  TVrSSLOptions& options = VrServerInterceptOpenSSL->SSLOptions();
  options.SetMethod(TVrSSLVersion::sslvSSLv23);
  options.SetRootCertFile(FSettings.CertFolder + "/CAcert.pem");
  options.SetCertFile(FSettings.CertFolder + "/WSScert.pem");
  options.SetKeyFile(FSettings.CertFolder + "/WSSkey.pem");
  VrServerInterceptOpenSSL->OnStatusInfo = [this](const std::string& AMsg) { SSLStatusInfo(AMsg); };
  VrServerInterceptOpenSSL->OnGetPassword = [this](std::string& APassword) { SSLGetPassword(APassword); };
  // Built now, so that a wrong pass phrase shows at once.
  VrServerInterceptOpenSSL->InitIntercept();
}

void TTfmHTTPServerMain::StopServers() {
  for (TVrHTTPServer* server : {HTTPServer, HTTPServerTLS}) {
    if (server == nullptr) continue;
    server->SetActive(false);
    server->SetIntercept(nullptr);
  }
}

void TTfmHTTPServerMain::lbSessionListDblClick() {
  QListWidgetItem* item = lbSessionList->currentItem();
  if (item == nullptr) return;
  const std::string id = VrFromQ(item->text());
  if (!HTTPServer->EndSession(id) && HTTPServerTLS != nullptr) HTTPServerTLS->EndSession(id);
}

// Shows the server's own state, so a failed start reads Inactive whatever was clicked.
void TTfmHTTPServerMain::UpdateCaption() {
  SetCaption(std::string(kCaption) + (HTTPServer->Active() ? " : Active" : " : Inactive"));
}

void TTfmHTTPServerMain::AddLog(const std::string& ALine) {
  // Lines are dropped, not kept for later, while logging is off.
  if (!FLogEnabled.load()) return;
  // Handed to the window without waiting, bounded: a server thread may hold the session list
  // while it logs, and the window may wait for that list.
  FLog->Add(ALine);
}

// One method serves start and end: the first call for an ID adds it to the list, the next one
// finds it and deletes the item, which also removes it from the list. The work is queued to the
// window's thread, so the ID is captured by value. With logging off the list is not touched.
void TTfmHTTPServerMain::ToggleSessionEntry(const std::string& ASessionID) {
  if (!FLogEnabled.load()) return;
  TThread::Queue([this, ASessionID] {
    const QList<QListWidgetItem*> found = lbSessionList->findItems(VrToQ(ASessionID), Qt::MatchExactly);
    if (found.isEmpty()) lbSessionList->addItem(VrToQ(ASessionID));
    else delete found.front();
  });
}

void TTfmHTTPServerMain::SSLStatusInfo(const std::string& AMsg) { AddLog(AMsg); }

void TTfmHTTPServerMain::SSLGetPassword(std::string& APassword) { APassword = FSite->PassPhrase(); }

void TTfmHTTPServerMain::HTTPServerStatus(const std::string& AStatusText) { AddLog("Status: " + AStatusText); }

// Written for each connection, before any user name is known.
void TTfmHTTPServerMain::HTTPServerConnect() { AddLog("User logged in"); }

void TTfmHTTPServerMain::HTTPServerDisconnect() { AddLog("User logged out"); }

void TTfmHTTPServerMain::HTTPServerSessionStart(TVrHTTPSession* ASession) {
  FSite->SessionStarted(*ASession);
  ToggleSessionEntry(ASession->SessionID());
}

void TTfmHTTPServerMain::HTTPServerSessionEnd(TVrHTTPSession* ASession) {
  // Runs on the cleaner or on another request's thread: nothing may leave it.
  FSite->SessionEnded(*ASession);
  try {
    ToggleSessionEntry(ASession->SessionID());
  } catch (...) {
  }
}
