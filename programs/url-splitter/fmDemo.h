#pragma once
// The url-splitter window: splits the URL typed into edtURI with TVrURI and shows its
// protocol, host, port, path and document. No network access.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "programs/common/VrForms.h"

class TfmDemo : public vorn::TVrForm {
public:
  TfmDemo();

  QLabel* lblInstructions;
  QLabel* lblURI;
  QLineEdit* edtURI;
  QPushButton* btnDoIt;
  QLabel* lblProtocol;
  QLineEdit* edtProtocol;
  QLabel* lblHost;
  QLineEdit* edtHost;
  QLabel* lblPort;
  QLineEdit* edtPort;
  QLabel* lblPath;
  QLineEdit* edtPath;
  QLabel* lblDocument;
  QLineEdit* edtDocument;

  /// Splits the text of edtURI and fills the five result edits (the fragment is not shown).
  void btnDoItClick();
  /// Enter presses "Do It" and is swallowed; other keys pass.
  void edtURIKeyPress(char& AKey);
};
