#include "programs/single-accept/frmMain.h"

#include <QVBoxLayout>

#include <exception>
#include <string>

#include "programs/common/VrApplication.h"

using namespace vorn;

namespace {
// How often a wait looks whether the application is ending.
constexpr int kTerminateWatchMs = 100;
// The anti-freeze's slice: short, so that the window answers at once.
constexpr int kIdleTimeOutMs = 50;
} // namespace

TfrmMain::TfrmMain() : TVrServerForm(kDesignedPort) {
  setObjectName("frmMain");
  SetCaption("Simple Server");
  resize(316, 115);

  btnAccept = VrNewControl<QPushButton>(this, "btnAccept", "&Accept One Connection");
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(btnAccept, 0, Qt::AlignCenter);
  layout->addStretch(1);

  SServ = new TVrSimpleServer(Root());
  SServ->SetRecvBufferSize(1024);
  SServ->SetBoundPort(ServerPort());
  SServ->OnListening = [this](TObject*) {
    // A port the system chose (--port 0) is kept, so that the next client finds the server
    // where the last one did.
    if (SServ->BoundPort() == 0) SServ->SetBoundPort(SServ->ListeningPort());
    AnnounceListening(SServ->ListeningPort());
  };
  VrAntiFreeze1 = new TVrAntiFreeze(Root());
  VrAntiFreeze1->SetIdleTimeOut(kIdleTimeOutMs);

  FTerminateWatch = new QTimer(this);
  FTerminateWatch->setInterval(kTerminateWatchMs);
  QObject::connect(FTerminateWatch, &QTimer::timeout, this, [this] {
    if (Application() == nullptr || Application()->Terminated()) SServ->AbortWaitForClient();
  });

  VrConnect(btnAccept, &QPushButton::clicked, this, &TfrmMain::btnAcceptClick);
  OnActivate = [this] { FormActivate(); };
  OnClose = [this](TCloseAction&) { FormClose(); };
}

void TfrmMain::btnAcceptClick() {
  if (FWaiting) return;
  FWaiting = true;
  btnAccept->setEnabled(false);
  FTerminateWatch->start();
  struct TDone {
    TfrmMain& Form;
    ~TDone() {
      Form.FTerminateWatch->stop();
      Form.btnAccept->setEnabled(true);
      Form.FWaiting = false;
    }
  } done{*this};
  if (SServ->WaitForClient()) {
    SServ->SendLine(kGreeting);
    SServ->Disconnect();
  }
}

void TfrmMain::FormActivate() {
  if (Application() == nullptr || !Application()->Headless() || FHeadlessStarted) return;
  FHeadlessStarted = true;
  QTimer::singleShot(0, this, [this] { AcceptNextHeadless(); });
}

void TfrmMain::AcceptNextHeadless() {
  if (Application() == nullptr || Application()->Terminated()) return;
  try {
    btnAcceptClick();
  } catch (...) {
    // Without a window no one can click again: a server that cannot listen ends.
    VrHandleException(std::current_exception());
    Application()->Terminate(1);
    return;
  }
  // One client after another, each wait started from the event loop anew.
  QTimer::singleShot(0, this, [this] { AcceptNextHeadless(); });
}

void TfrmMain::FormClose() {
  // The wait would otherwise hold the window's thread with no window left to serve.
  SServ->AbortWaitForClient();
}
