/*
 * Builds the echo test window and drives one blocking TVrEcho connection from its buttons and
 * edits. Typing a server name sets the connection's host at once, so connecting needs no further
 * reading of the edit. Connecting and disconnecting both end in ShowConnected, which keeps the
 * controls in step with the connection, and a send fills the two result labels. Pressing Enter in
 * an edit goes through the matching button, so keyboard and mouse take the same path.
 */
#include "programs/echo-probe/formEchoTest.h"

#include <QColor>
#include <QGridLayout>
#include <QPalette>

#include <string>

#include "programs/common/VrApplication.h"
#include "vornlib/core/VrIdleWatch.h"

using namespace vorn;

namespace {

// Sizes of the two result labels, which do not grow with their text.
constexpr int kTimeWidth = 120;
constexpr int kReceivedWidth = 260;
constexpr int kResultHeight = 17;

// Sets the base colour in all three palette groups, because Qt paints a disabled edit from the
// Disabled group. With the Active group alone, the silver of a closed edit would not show.
void SetBackground(QLineEdit* AEdit, const QColor& AColor) {
  QPalette palette = AEdit->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, AColor);
  AEdit->setPalette(palette);
}

// Plain text format matters because the label shows what a server sent: an answer of "<b>hi</b>"
// appears with its tags instead of being drawn as rich text.
QLabel* NewResultLabel(QWidget* AParent, const char* AName, int AWidth) {
  QLabel* label = VrNewControl<QLabel>(AParent, AName);
  label->setTextFormat(Qt::PlainText);
  label->setFixedSize(AWidth, kResultHeight);
  return label;
}

} // namespace

TformEchoTest::TformEchoTest() {
  setObjectName("formEchoTest");
  SetCaption("Echo Test");
  resize(389, 211);

  // Created in tab order.
  edtEchoServer = VrNewControl<QLineEdit>(this, "edtEchoServer");
  lblEchoServer = VrNewLabel(this, "lblEchoServer", "Echo Server:", edtEchoServer);
  btnConnect = VrNewControl<QPushButton>(this, "btnConnect", "&Connect");
  edtSendText = VrNewControl<QLineEdit>(this, "edtSendText");
  lblTextToEcho = VrNewLabel(this, "lblTextToEcho", "Send &Text:", edtSendText);
  btnSend = VrNewControl<QPushButton>(this, "btnSend", "&Send");
  lblTotalTime = VrNewLabel(this, "lblTotalTime", "Echo Time:");
  lablTime = NewResultLabel(this, "lablTime", kTimeWidth);
  lblReceivedText = VrNewLabel(this, "lblReceivedText", "Received Text:");
  lablReceived = NewResultLabel(this, "lablReceived", kReceivedWidth);
  btnDisconnect = VrNewControl<QPushButton>(this, "btnDisconnect", "&Disconnect");

  auto* grid = new QGridLayout(this);
  grid->addWidget(lblEchoServer, 0, 0);
  grid->addWidget(edtEchoServer, 0, 1);
  grid->addWidget(btnConnect, 0, 2);
  grid->addWidget(lblTextToEcho, 1, 0);
  grid->addWidget(edtSendText, 1, 1);
  grid->addWidget(btnSend, 1, 2);
  grid->addWidget(lblTotalTime, 2, 0);
  grid->addWidget(lablTime, 2, 1, Qt::AlignLeft);
  grid->addWidget(lblReceivedText, 3, 0);
  grid->addWidget(lablReceived, 3, 1, 1, 2, Qt::AlignLeft);
  // The empty row 4 takes the spare height, which keeps "Disconnect" at the bottom when the window
  // grows.
  grid->setRowStretch(4, 1);
  grid->addWidget(btnDisconnect, 5, 2);
  grid->setColumnStretch(1, 1);

  // Must exist before the signals below are connected, since edtEchoServerChange uses it on every
  // change of text.
  VrEcoTestConnection = new TVrEcho(Root());
  VrEcoTestConnection->SetRecvBufferSize(1024);
  VrEcoTestConnection->SetPort(Application() != nullptr ? Application()->Port(kDesignedPort) : kDesignedPort);

  ShowConnected(false);

  VrConnect(edtEchoServer, &QLineEdit::textChanged, this, &TformEchoTest::edtEchoServerChange);
  VrOnKeyPress(edtEchoServer, this, &TformEchoTest::edtEchoServerKeyPress);
  VrConnect(btnConnect, &QPushButton::clicked, this, &TformEchoTest::btnConnectClick);
  VrOnKeyPress(edtSendText, this, &TformEchoTest::edtSendTextKeyPress);
  VrConnect(btnSend, &QPushButton::clicked, this, &TformEchoTest::btnSendClick);
  VrConnect(btnDisconnect, &QPushButton::clicked, this, &TformEchoTest::btnDisconnectClick);
  OnCloseQuery = [this](bool& ACanClose) { FormCloseQuery(ACanClose); };
}

// Leaves btnSend alone, so it can be clicked in either state. A disabled btnConnect also makes
// Enter in the server edit do nothing, as click() has no effect on a disabled button.
void TformEchoTest::ShowConnected(bool AConnected) {
  edtSendText->setEnabled(AConnected);
  SetBackground(edtSendText, AConnected ? QColor(Qt::white) : QColor(0xC0, 0xC0, 0xC0));
  btnConnect->setEnabled(!AConnected);
  btnDisconnect->setEnabled(AConnected);
}

void TformEchoTest::edtEchoServerChange() { VrEcoTestConnection->SetHost(VrFromQ(edtEchoServer->text())); }

void TformEchoTest::edtEchoServerKeyPress(char& AKey) {
  if (AKey != 13) return;
  btnConnect->click();
  AKey = 0;
}

void TformEchoTest::btnConnectClick() {
  try {
    VrEcoTestConnection->Connect();
  } catch (...) {
    // Drops whatever a failed attempt left behind, so the next click starts from a closed
    // connection. The controls already show the disconnected state.
    VrEcoTestConnection->Disconnect();
    return;
  }
  ShowConnected(true);
}

void TformEchoTest::edtSendTextKeyPress(char& AKey) {
  if (AKey != 13) return;
  btnSend->click();
  AKey = 0;
}

void TformEchoTest::btnSendClick() {
  const std::string text = VrFromQ(edtSendText->text());
  std::string received;
  // Echo waits without limit for the answer: a server that never answers must not hold the
  // window for ever.
  VrCallWithIdleTimeOut(*VrEcoTestConnection, EchoTimeOut, [&] { received = VrEcoTestConnection->Echo(text); });
  // Reached only when the echo returned normally, so text and time belong to the same send.
  lablReceived->setText(VrToQ(received));
  lablTime->setText(QString::number(VrEcoTestConnection->EchoTime()));
}

void TformEchoTest::btnDisconnectClick() {
  VrEcoTestConnection->Disconnect();
  ShowConnected(false);
}

void TformEchoTest::FormCloseQuery(bool& ACanClose) {
  VrEcoTestConnection->Disconnect();
  ACanClose = true;
}
