/*
 * Lays out the viewer window and ends its modal run with mrOk when the button is clicked.
 */
#include "programs/gopher-browser/TextViewForm.h"

#include <QGridLayout>

using namespace vorn;

TfrmTextView::TfrmTextView() {
  setObjectName("frmTextView");
  SetCaption("Text View");
  resize(435, 336);

  mmoTextFile = VrNewControl<QPlainTextEdit>(this, "mmoTextFile");
  mmoTextFile->setReadOnly(true);
  mmoTextFile->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoTextFile->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoTextFile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The memo takes no focus, so the keyboard stays with the button.
  mmoTextFile->setFocusPolicy(Qt::NoFocus);
  btnOk = VrNewControl<QPushButton>(this, "btnOk", "Ok");
  btnOk->setDefault(true);
  SetDefaultButton(btnOk);

  // The memo follows all four sides of the window; the button stays at the bottom right.
  auto* grid = new QGridLayout(this);
  grid->addWidget(mmoTextFile, 0, 0, 1, 2);
  grid->addWidget(btnOk, 1, 1);
  // Column 0 is empty in the button's row, so giving it the spare width pushes the button right;
  // row 0 gives the spare height to the memo.
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(0, 1);

  VrConnect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
}
