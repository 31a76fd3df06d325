#include "programs/common/VrDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>
#include <utility>
#include <vector>

#include "programs/common/VrConsole.h"
#include "programs/common/VrProgramContext.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

namespace {

// Guards gSink, and is held only while the sink is copied or swapped, not while it runs.
std::mutex gSinkLock;
TVrMessageSink gSink;

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Qt;
  TModalResult Result;
};
// The order of the rows matters: the first row found in a button set is the default, so it must
// follow the bit order of TMsgDlgBtn. NoButton marks the row without a Qt standard button, for
// which the box adds its own.
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},
};

// Nobody is asked here, so the default button's result is the answer. The caption precedes only
// the first line of a text with several lines.
TModalResult WriteToStderr(const TVrDialogMessage& AMessage) {
  // Messages may carry text from the network: it must not steer the terminal.
  VrWriteStderrText(AMessage.Caption.empty() ? AMessage.Text : AMessage.Caption + ": " + AMessage.Text);
  return DefaultButtonResult(AMessage.Buttons);
}

TModalResult ShowModalBox(const TVrDialogMessage& AMessage) {
  QMessageBox box(QApplication::activeWindow());
  switch (AMessage.Kind) {
  case TMsgDlgType::mtWarning:
    box.setIcon(QMessageBox::Warning);
    break;
  case TMsgDlgType::mtError:
    box.setIcon(QMessageBox::Critical);
    break;
  case TMsgDlgType::mtInformation:
    box.setIcon(QMessageBox::Information);
    break;
  case TMsgDlgType::mtConfirmation:
    box.setIcon(QMessageBox::Question);
    break;
  case TMsgDlgType::mtCustom:
    box.setIcon(QMessageBox::NoIcon);
    break;
  }
  box.setWindowTitle(QString::fromStdString(AMessage.Caption));
  // Messages may carry text from the network: never let it be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(AMessage.Text));
  TMsgDlgButtons buttons = AMessage.Buttons ? AMessage.Buttons : TMsgDlgButtons(mbOK);
  std::vector<std::pair<QAbstractButton*, TModalResult>> results;
  for (const TButtonMap& b : kButtons) {
    if ((buttons & b.Button) == 0) continue;
    QAbstractButton* button = b.Qt == QMessageBox::NoButton ? static_cast<QAbstractButton*>(box.addButton(
                                                                  QObject::tr("&All"), QMessageBox::AcceptRole))
                                                            : static_cast<QAbstractButton*>(box.addButton(b.Qt));
    if (results.empty()) box.setDefaultButton(static_cast<QPushButton*>(button));
    results.emplace_back(button, b.Result);
  }
  box.exec();
  for (const auto& [button, result] : results)
    if (button == box.clickedButton()) return result;
  // Closed without a button (Escape, the window's close box).
  return (buttons & mbCancel) != 0 ? mrCancel : DefaultButtonResult(buttons);
}

TModalResult DefaultSink(const TVrDialogMessage& AMessage) {
  if (qApp == nullptr || (ProgramContext() != nullptr && ProgramContext()->Headless())) return WriteToStderr(AMessage);
  return ShowModalBox(AMessage);
}

TModalResult Deliver(const TVrDialogMessage& AMessage) {
  // Calling a copy outside the lock lets a sink show another message or replace the sink without
  // deadlock, and keeps the running function alive if it is replaced meanwhile.
  TVrMessageSink sink;
  {
    std::lock_guard<std::mutex> g(gSinkLock);
    sink = gSink;
  }
  try {
    return sink ? sink(AMessage) : DefaultSink(AMessage);
  } catch (const std::exception& e) {
    // The text is still written, so a failing sink does not lose the message.
    VrWriteStderrText(std::string("message box failed: ") + e.what() + "\n" + AMessage.Text);
  } catch (...) {
    VrWriteStderrText("message box failed\n" + AMessage.Text);
  }
  return mrCancel;
}

std::string ApplicationTitle() { return ProgramContext() != nullptr ? ProgramContext()->Title() : std::string(); }

} // namespace

TVrMessageSink SetMessageSink(TVrMessageSink ASink) {
  std::lock_guard<std::mutex> g(gSinkLock);
  // After the swap the by-value parameter holds the previous sink, which is returned to the caller
  // for restoring later.
  std::swap(gSink, ASink);
  return ASink;
}

// Rows with mrNone are skipped: mbHelp with mbCancel gives mrCancel, and mbHelp alone falls
// through to mrOk.
TModalResult DefaultButtonResult(TMsgDlgButtons AButtons) {
  for (const TButtonMap& b : kButtons)
    if ((AButtons & b.Button) != 0 && b.Result != mrNone) return b.Result;
  return mrOk;
}

TModalResult ShowDialogMessage(const TVrDialogMessage& AMessage) {
  if (CurrentThreadID() == MainThreadID()) return Deliver(AMessage);
  TModalResult result = mrCancel;
  // The lambda writes to a local by reference, which relies on Synchronize not returning before
  // the call has finished.
  TThread::Synchronize([&] { result = Deliver(AMessage); });
  return result;
}

void ShowMessage(const std::string& AText) {
  ShowDialogMessage({TMsgDlgType::mtCustom, ApplicationTitle(), AText, mbOK, false});
}

TModalResult MessageDlg(const std::string& AText, TMsgDlgType AKind, TMsgDlgButtons AButtons) {
  std::string caption;
  switch (AKind) {
  case TMsgDlgType::mtWarning:
    caption = "Warning";
    break;
  case TMsgDlgType::mtError:
    caption = "Error";
    break;
  case TMsgDlgType::mtInformation:
    caption = "Information";
    break;
  case TMsgDlgType::mtConfirmation:
    caption = "Confirm";
    break;
  case TMsgDlgType::mtCustom:
    caption = ApplicationTitle();
    break;
  }
  return ShowDialogMessage({AKind, caption, AText, AButtons, false});
}

} // namespace vorn
