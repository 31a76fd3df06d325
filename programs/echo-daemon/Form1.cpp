#include "programs/echo-daemon/Form1.h"

#include <QGridLayout>

#include <algorithm>
#include <exception>
#include <string>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"

using namespace vorn;

bool TForm1::ReadSeconds(const std::string& AText, int& AValue) {
  if (AText.empty() || AText.size() > 7 || AText.find_first_not_of("0123456789") != std::string::npos) return false;
  const int seconds = std::stoi(AText);
  if (seconds > kMaxSeconds) return false;
  AValue = seconds;
  return true;
}

TForm1::TForm1(int AIdleTimeOutSeconds) : TVrServerForm(kDesignedPort) {
  setObjectName("Form1");
  SetCaption("Echo Server Demo");
  resize(309, 133);

  Label1 = VrNewLabel(this, "Label1", "Server Status:");
  lblStatus = VrNewControl<TVrLabel>(this, "lblStatus", "[ idle ]");
  btnExit = VrNewControl<QPushButton>(this, "btnExit", "E&xit");

  auto* grid = new QGridLayout(this);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(lblStatus, 0, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);
  grid->addWidget(btnExit, 2, 2);

  VrThreadMgrPool1 = new TVrThreadMgrPool(Root());
  VrThreadMgrPool1->SetName("VrThreadMgrPool1");
  // No bindings: the server adds one on any address and its default port when it starts.
  VrECHOServer1 = new TVrECHOServer(Root());
  VrECHOServer1->SetThreadMgr(VrThreadMgrPool1);
  VrECHOServer1->SetDefaultPort(ServerPort());
  VrECHOServer1->SetIdleTimeOut(std::clamp(AIdleTimeOutSeconds, 0, kMaxSeconds) * 1000);
  VrECHOServer1->OnConnect = [this](TVrPeerThread* AThread) { VrECHOServer1Connect(AThread); };
  VrECHOServer1->OnDisconnect = [this](TVrPeerThread* AThread) { VrECHOServer1Disconnect(AThread); };
  // The server's own reports (accepting paused while descriptors ran out, say) come from its
  // listener thread; standard error takes them as they come, like the daemon's failures.
  VrECHOServer1->OnStatus = [](TObject*, TVrStatus, const std::string& AText) {
    VrWriteStderrText("echo-daemon: " + AText);
  };
  VrECHOServer1->SetActive(true);

  MirrorToStdout(lblStatus);
  VrConnect(btnExit, &QPushButton::clicked, this, &TForm1::btnExitClick);
  OnActivate = [this] { FormActivate(); };
  // A server that cannot listen while the form loads stays inactive; FormActivate tries
  // again and tells the user.
  OnLoadError = [](TComponent*, std::exception_ptr) {};
}

int TForm1::ListeningPort() const { return ListeningPortOf(*VrECHOServer1); }

void TForm1::FormActivate() {
  // Closing the message box below activates the window again; one box is enough.
  if (FBindFailed) return;
  try {
    VrECHOServer1->SetActive(true);
  } catch (...) {
    FBindFailed = true;
    // The box says what the user most likely meets (a reserved port); the cause goes to
    // standard error for whoever started the program.
    VrWriteStderrText("echo-daemon: " + VrExceptionMessage(std::current_exception()));
    ShowMessage(kBindFailedText);
    if (Application() != nullptr) Application()->Terminate(1);
    return;
  }
  if (Application() != nullptr && Application()->Headless() && !FAnnounced) {
    FAnnounced = true;
    AnnounceListening(ListeningPort());
    VrWriteStdoutLine(lblStatus->Caption());
  }
}

// The peer only needs the label updated safely, on the main thread, in order; nothing comes
// back, so it does not wait for the window.
void TForm1::VrECHOServer1Connect(TVrPeerThread*) { FStatus.Post("[ Serving client ]"); }

void TForm1::VrECHOServer1Disconnect(TVrPeerThread*) { FStatus.Post("[ idle - waiting next client ]"); }

void TForm1::btnExitClick() {
  if (VrECHOServer1->Active()) VrECHOServer1->SetActive(false);
  FStatus.Flush();
  if (Application() != nullptr) Application()->Terminate(0);
}
