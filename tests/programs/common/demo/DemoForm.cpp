/*
 * Builds a window of a label, a list and an exit button whose life-cycle handlers add a row to the
 * list as they run. The constructor only wires the handlers; the first successful activation
 * starts a worker that sets the label through Synchronize, and destruction waits for that worker.
 * With the failure flag set, activation shows a message and ends with code 3 before any worker
 * exists.
 */
#include "tests/programs/common/demo/DemoForm.h"

#include <QVBoxLayout>

#include "programs/common/VrApplication.h"
#include "vornlib/rtl/VrThreads.h"

using namespace vorn;

TformDemo::TformDemo(bool AFailOnActivate) : FFailOnActivate(AFailOnActivate) {
  SetCaption("Demo");
  resize(240, 160);
  lblStatus = VrNewControl<TVrLabel>(this, "lblStatus", "[ idle ]");
  lbLog = VrNewControl<QListWidget>(this, "lbLog");
  btnExit = VrNewControl<QPushButton>(this, "btnExit", "E&xit");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblStatus);
  layout->addWidget(lbLog);
  layout->addWidget(btnExit);
  MirrorToStdout(lblStatus);
  MirrorToStdout(lbLog);
  VrConnect(btnExit, &QPushButton::clicked, this, &TformDemo::btnExitClick);
  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnDestroy = [this] { FormDestroy(); };
}

namespace {
// A library-style thread that reports back through Synchronize, as a server's peer thread does.
class TDemoWorker : public TThread {
public:
  // Created suspended, it runs nothing until Start. The label is borrowed and must outlive the
  // thread.
  explicit TDemoWorker(TVrLabel* ALabel) : TThread(true), FLabel(ALabel) {}

protected:
  void Execute() override {
    Synchronize([this] { FLabel->SetCaption("[ worker done ]"); });
  }

private:
  TVrLabel* FLabel;
};
} // namespace

void TformDemo::FormCreate() { lbLog->addItem("created"); }

void TformDemo::FormActivate() {
  if (FFailOnActivate) {
    ShowMessage("Demo cannot start");
    Application()->Terminate(3);
    return;
  }
  lbLog->addItem(QString("port %1").arg(Application()->Port(7)));
  // A repeated activation adds another port row but keeps the one worker.
  if (FWorker) return;
  FWorker = std::make_unique<TDemoWorker>(lblStatus);
  FWorker->Start();
}

void TformDemo::FormDestroy() {
  // On the main thread WaitFor keeps serving Synchronize, so a worker blocked there ends.
  if (FWorker) FWorker->WaitFor();
  FWorker.reset();
  lbLog->addItem("destroyed");
}

void TformDemo::btnExitClick() { Application()->Terminate(0); }
