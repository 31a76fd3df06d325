#include "programs/url-splitter/fmDemo.h"

#include <QGridLayout>

#include <utility>

#include "vornlib/http/VrURI.h"

using namespace vorn;

namespace {

QLabel* NewLabel(QWidget* AParent, const char* AName, const char* ACaption, QWidget* ABuddy = nullptr) {
  auto* label = new QLabel(QString::fromUtf8(ACaption), AParent);
  label->setObjectName(AName);
  if (ABuddy != nullptr) label->setBuddy(ABuddy);
  return label;
}

QLineEdit* NewEdit(QWidget* AParent, const char* AName) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(AName);
  return edit;
}

} // namespace

TfmDemo::TfmDemo() {
  setObjectName("fmDemo");
  SetCaption("TVrURI Demo");
  resize(440, 215);

  lblInstructions = NewLabel(this, "lblInstructions",
                             "Enter the URL you wish to parse in the URL entry and click \"Do It\".");
  lblInstructions->setWordWrap(true);
  // Created in tab order: the URL, the button, then the five results.
  edtURI = NewEdit(this, "edtURI");
  lblURI = NewLabel(this, "lblURI", "&URL", edtURI);
  btnDoIt = new QPushButton("Do &It", this);
  btnDoIt->setObjectName("btnDoIt");
  edtProtocol = NewEdit(this, "edtProtocol");
  lblProtocol = NewLabel(this, "lblProtocol", "&Protocol", edtProtocol);
  edtHost = NewEdit(this, "edtHost");
  lblHost = NewLabel(this, "lblHost", "&Host", edtHost);
  edtPort = NewEdit(this, "edtPort");
  lblPort = NewLabel(this, "lblPort", "P&ort", edtPort);
  edtPath = NewEdit(this, "edtPath");
  lblPath = NewLabel(this, "lblPath", "P&ath", edtPath);
  edtDocument = NewEdit(this, "edtDocument");
  lblDocument = NewLabel(this, "lblDocument", "&Document", edtDocument);

  auto* grid = new QGridLayout(this);
  grid->addWidget(lblInstructions, 0, 0, 1, 3);
  grid->addWidget(lblURI, 1, 0);
  grid->addWidget(edtURI, 1, 1);
  grid->addWidget(btnDoIt, 1, 2);
  const std::pair<QLabel*, QLineEdit*> results[] = {
      {lblProtocol, edtProtocol}, {lblHost, edtHost}, {lblPort, edtPort}, {lblPath, edtPath}, {lblDocument, edtDocument}};
  int row = 2;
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
  edtProtocol->setText(VrToQ(uri.Protocol()));
  edtHost->setText(VrToQ(uri.Host()));
  edtPort->setText(VrToQ(uri.Port()));
  edtPath->setText(VrToQ(uri.Path()));
  edtDocument->setText(VrToQ(uri.Document()));
}

void TfmDemo::edtURIKeyPress(char& AKey) {
  if (AKey != 13) return;
  btnDoIt->click();
  AKey = 0;
}
