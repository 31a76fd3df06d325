#include "programs/url-splitter/fmDemo.h"

#include <QGridLayout>

#include <utility>

#include "vornlib/core/VrURI.h"

using namespace vorn;

TfmDemo::TfmDemo() {
  setObjectName("fmDemo");
  SetCaption("TVrURI Demo");
  resize(440, 215);

  lblInstructions = VrNewLabel(this, "lblInstructions",
                               "Enter the URL you wish to parse in the URL entry and click \"Do It\".");
  lblInstructions->setWordWrap(true);
  // Created in tab order: the URL, the button, then the five results.
  edtURI = VrNewControl<QLineEdit>(this, "edtURI");
  // The label is given its edit, so the edit has to be created first; the same holds for the pairs
  // below.
  lblURI = VrNewLabel(this, "lblURI", "&URL", edtURI);
  btnDoIt = VrNewControl<QPushButton>(this, "btnDoIt", "Do &It");
  edtProtocol = VrNewControl<QLineEdit>(this, "edtProtocol");
  lblProtocol = VrNewLabel(this, "lblProtocol", "&Protocol", edtProtocol);
  edtHost = VrNewControl<QLineEdit>(this, "edtHost");
  lblHost = VrNewLabel(this, "lblHost", "&Host", edtHost);
  edtPort = VrNewControl<QLineEdit>(this, "edtPort");
  lblPort = VrNewLabel(this, "lblPort", "P&ort", edtPort);
  edtPath = VrNewControl<QLineEdit>(this, "edtPath");
  lblPath = VrNewLabel(this, "lblPath", "P&ath", edtPath);
  edtDocument = VrNewControl<QLineEdit>(this, "edtDocument");
  lblDocument = VrNewLabel(this, "lblDocument", "&Document", edtDocument);

  auto* grid = new QGridLayout(this);
  grid->addWidget(lblInstructions, 0, 0, 1, 3);
  grid->addWidget(lblURI, 1, 0);
  grid->addWidget(edtURI, 1, 1);
  grid->addWidget(btnDoIt, 1, 2);
  // The order here is the order of the rows on the screen.
  const std::pair<QLabel*, QLineEdit*> results[] = {{lblProtocol, edtProtocol},
                                                    {lblHost, edtHost},
                                                    {lblPort, edtPort},
                                                    {lblPath, edtPath},
                                                    {lblDocument, edtDocument}};
  int row = 2;
  // The first result goes to row 2, below the instructions and the URL, and the fifth to row 6.
  // That leaves row at 7, the empty row that takes up the spare height.
  for (const auto& [label, edit] : results) {
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1, 1, 2);
    ++row;
  }
  grid->setRowStretch(row, 1);

  VrConnect(btnDoIt, &QPushButton::clicked, this, &TfmDemo::btnDoItClick);
  VrOnKeyPress(edtURI, this, &TfmDemo::edtURIKeyPress);
}

void TfmDemo::btnDoItClick() {
  // The object goes with the scope, also when a step raises.
  TVrURI uri(VrFromQ(edtURI->text()));
  // Should the constructor above raise, these lines are not reached and the fields keep the
  // earlier results.
  edtProtocol->setText(VrToQ(uri.Protocol()));
  edtHost->setText(VrToQ(uri.Host()));
  edtPort->setText(VrToQ(uri.Port()));
  edtPath->setText(VrToQ(uri.Path()));
  edtDocument->setText(VrToQ(uri.Document()));
}

void TfmDemo::edtURIKeyPress(char& AKey) {
  // 13 is the carriage return. Going through click() sends Enter down the same path as the mouse.
  if (AKey != 13) return;
  btnDoIt->click();
  AKey = 0;
}
