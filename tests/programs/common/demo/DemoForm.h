#pragma once
// A small program of the tests' own: it exercises the layer's start, headless and screenshot
// paths the way a server program does, and reports each step on its mirrored controls.

#include <QListWidget>
#include <QPushButton>

#include <memory>

#include "programs/common/VrForms.h"
#include "vornlib/rtl/VrThreads.h"

class TformDemo : public vorn::TVrForm {
public:
  /// AFailOnActivate: show a message box and end with exit code 3 when activated.
  explicit TformDemo(bool AFailOnActivate = false);

  vorn::TVrLabel* lblStatus;
  QListWidget* lbLog;
  QPushButton* btnExit;

  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void btnExitClick();

private:
  bool FFailOnActivate;
  std::unique_ptr<vorn::TThread> FWorker;
};
