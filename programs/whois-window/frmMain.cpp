/*
 * Builds a fixed-size whois form and answers its two buttons. A check reads the inputs on the
 * window's thread, runs the query on another thread under a time watch, then shows the answer or
 * the error back on the window's thread. One TVrWhois serves all checks, so queries must not
 * overlap; the disabled button sees to that.
 */
#include "programs/whois-window/frmMain.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>

#include <exception>
#include <string>

#include "programs/common/VrApplication.h"
#include "programs/common/VrDialogs.h"
#include "programs/common/VrOffWindowThread.h"
#include "vornlib/core/VrIdleWatch.h"

using namespace vorn;

namespace {

const char* const kWhoisHosts[] = {"whois.iana.org", "whois.ripe.net", "whois.arin.net"};

} // namespace

TfrmMain::TfrmMain() {
  setObjectName("frmMain");
  SetCaption("Whois GUI Vorn Demo for Windows");
  // A fixed dialog border: the client area does not change.
  setFixedSize(354, 308);

  // Created in tab order.
  cboWhoisHosts = VrNewControl<QComboBox>(this, "cboWhoisHosts");
  // Editable, so a server missing from the list can be typed in; the click reads the text, not the
  // index.
  cboWhoisHosts->setEditable(true);
  for (const char* host : kWhoisHosts) cboWhoisHosts->addItem(host);
  cboWhoisHosts->setCurrentIndex(0);
  Label1 = VrNewLabel(this, "Label1", "Whois Host:", cboWhoisHosts);
  edtDomainToCheck = VrNewControl<QLineEdit>(this, "edtDomainToCheck", "example.com");
  Label2 = VrNewLabel(this, "Label2", "Domain to check:", edtDomainToCheck);
  btnCheck = VrNewControl<QPushButton>(this, "btnCheck", "&Check");
  mmoResults = VrNewControl<QPlainTextEdit>(this, "mmoResults");
  Label3 = VrNewLabel(this, "Label3", "Results", mmoResults);
  btnExit = VrNewControl<QPushButton>(this, "btnExit", "E&xit");

  auto* grid = new QGridLayout(this);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(cboWhoisHosts, 0, 1, 1, 2);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(edtDomainToCheck, 1, 1);
  grid->addWidget(btnCheck, 1, 2);
  grid->addWidget(Label3, 2, 0, 1, 3);
  grid->addWidget(mmoResults, 3, 0, 1, 3);
  grid->addWidget(btnExit, 4, 2);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);

  VrWhois = new TVrWhois(Root());
  VrWhois->SetRecvBufferSize(8192);
  VrWhois->SetHost(kWhoisHosts[0]);

  VrConnect(btnCheck, &QPushButton::clicked, this, &TfrmMain::btnCheckClick);
  VrConnect(btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
}

void TfrmMain::btnCheckClick() {
  mmoResults->clear();
  try {
    // Qt widgets may be used only on the window's thread, so both texts are taken before the query
    // starts.
    VrWhois->SetHost(VrFromQ(cboWhoisHosts->currentText().trimmed()));
    const std::string domain = VrFromQ(edtDomainToCheck->text().trimmed());
    std::string answer;
    TVrIdleWatch watch;
    // Two limits, since silence alone does not bound a query: with the defaults, a server sending
    // something every 20 seconds never reaches the 30-second limit, but is cut off at 120 seconds.
    watch.SetIdleTimeOut(WhoisTimeOut);
    watch.SetDeadline(WhoisDeadline);
    // The lambdas hold references to this frame's locals, which works because the call returns
    // only after the query has ended.
    RunOffTheWindowThread([&] { watch.Call(*VrWhois, [&] { answer = VrWhois->WhoIs(domain); }); });
    mmoResults->setPlainText(VrToQ(answer));
    if (VrWhois->IsConnected()) VrWhois->Disconnect();
  } catch (...) {
    // Catches everything, as an exception must not pass from a slot into Qt's event loop.
    ShowMessage(VrExceptionMessage(std::current_exception()));
  }
}

void TfrmMain::btnExitClick() {
  if (Application() != nullptr) Application()->Terminate();
  else close();
}

void TfrmMain::RunOffTheWindowThread(const std::function<void()>& AQuery) {
  // One query at a time: the button comes back when this one has ended.
  btnCheck->setEnabled(false);
  // A destructor does this so that the button also comes back when the query throws. QPointer
  // turns null if the button is destroyed while events are handled during the wait.
  struct TEnableAgain {
    QPointer<QPushButton> Button;
    ~TEnableAgain() {
      if (Button) Button->setEnabled(true);
    }
  } enableAgain{btnCheck};
  // The application ending meanwhile closes the connection, so that the query does not
  // hold the window's thread either.
  VrRunOffTheWindowThread(AQuery, [this] { VrWhois->CloseConnection(); });
}
