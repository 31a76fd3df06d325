#pragma once
// The text viewer of gopher-browser: a read-only memo with the document and an "Ok" button.

#include <QPlainTextEdit>
#include <QPushButton>

#include "programs/common/VrForms.h"

/// Shown modally (ShowModal) by the main window with a text document.
class TfrmTextView : public vorn::TVrForm {
public:
  TfrmTextView();

  QPlainTextEdit* mmoTextFile;
  /// Closes the viewer with the OK result; Enter presses it.
  QPushButton* btnOk;
};
