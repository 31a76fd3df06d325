/*
 * Builds a small ping window and turns each click into four echo requests, sent one after another
 * on the window's own thread. The click handler only drives the client; result lines reach the
 * list through the client's reply event, which the constructor ties to the formatting method.
 */
#include "programs/icmp-pinger/frmPing.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <string>

#include "programs/common/VrApplication.h"
#include "vornlib/protocols/VrProtocolsResourceStrings.h"
#include "vornlib/rtl/VrFormat.h"

using namespace vorn;

TfrmPing::TfrmPing() {
  setObjectName("frmPing");
  SetCaption("frmPing");
  resize(506, 251);

  Panel1 = VrNewControl<QFrame>(this, "Panel1");
  Panel1->setFrameShape(QFrame::NoFrame);
  edtHost = VrNewControl<QLineEdit>(Panel1, "edtHost", "127.0.0.1");
  btnPing = VrNewControl<QPushButton>(Panel1, "btnPing", "&Ping");
  lstReplies = VrNewControl<QListWidget>(this, "lstReplies");

  auto* panel = new QHBoxLayout(Panel1);
  panel->addWidget(edtHost, 1);
  panel->addWidget(btnPing);
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(0);
  form->addWidget(Panel1);
  form->addWidget(lstReplies, 1);
  SetDefaultButton(btnPing);

  ICMP = new TVrIcmpClient(Root());
  ICMP->SetReceiveTimeout(1000);
  ICMP->OnReply = [this](TObject* ASender, const TReplyStatus& AStatus) { ICMPReply(ASender, AStatus); };

  VrConnect(btnPing, &QPushButton::clicked, this, &TfrmPing::btnPingClick);
}

void TfrmPing::btnPingClick() {
  ICMP->OnReply = [this](TObject* ASender, const TReplyStatus& AStatus) { ICMPReply(ASender, AStatus); };
  ICMP->SetReceiveTimeout(1000);
  btnPing->setEnabled(false);
  // Enables the button on every way out, exceptions included. The QPointer turns null if the
  // button is destroyed while messages are processed, and the destructor then leaves it alone.
  struct TEnableAgain {
    QPointer<QPushButton> Button;
    ~TEnableAgain() {
      if (Button) Button->setEnabled(true);
    }
  } enableAgain{btnPing};
  ICMP->SetHost(VrFromQ(edtHost->text()));
  for (int i = 0; i < 4; ++i) {
    ICMP->Ping();
    // Pending clicks are delivered here too, so the button must already be disabled, or a click
    // could start a second round inside this one.
    if (Application() != nullptr) Application()->ProcessMessages();
  }
}

void TfrmPing::ICMPReply(TObject* /*ASender*/, const TReplyStatus& AReplyStatus) {
  std::string line;
  if (AReplyStatus.ReplyStatusType == TReplyStatusTypes::rsEcho) {
    line = Format("%d bytes from %s: icmp_seq=%d ttl=%d time",
                  {AReplyStatus.BytesReceived, AReplyStatus.FromIpAddress, static_cast<int>(AReplyStatus.SequenceId),
                   static_cast<int>(AReplyStatus.TimeToLive)});
    // The format stops at "time" because the sign depends on the value: 0 gives "time<1 ms", 12
    // gives "time=12 ms".
    line += AReplyStatus.MsRoundTripTime == 0 ? std::string("<1") : "=" + std::to_string(AReplyStatus.MsRoundTripTime);
    line += " ms";
  } else {
    // A request without an answer has no bytes, source or time to show.
    line = LoadResString(RSIcmpTimedOut);
  }
  lstReplies->addItem(VrToQ(line));
}
