/*
 * Tests message boxes along both routes. With the fixture's recording sink, boxes are answered by
 * a preset result and collected for TakeMessages, even when a worker asks. With the sink removed,
 * a real QMessageBox opens, and a timer started beforehand finds and clicks it from inside the
 * modal loop.
 */
#include "programs/common/VrDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"

namespace vorn {
namespace {

using test::ProcessUntil;

class VrDialogsTest : public test::TVrFormTest {};

TEST_F(VrDialogsTest, MessageBoxFromAWorkerIsShownOnTheGuiThread) {
  std::atomic<bool> done{false};
  TModalResult answer = mrNone;
  // The answer has to be set before the worker starts, since the box may be answered as soon as
  // events are processed.
  test::TShownMessages::Get().SetAnswer(mrNo);
  std::thread worker([&] {
    answer = MessageDlg("Really?", TMsgDlgType::mtConfirmation, mbYesNo);
    done = true;
  });
  EXPECT_TRUE(ProcessUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer, mrNo);
  auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, "Confirm");
  EXPECT_EQ(shown[0].Buttons, mbYesNo);
  EXPECT_FALSE(shown[0].IsException);
}

TEST_F(VrDialogsTest, MessageBoxCaptions) {
  ShowMessage("plain");
  MessageDlg("careful", TMsgDlgType::mtWarning, mbOK);
  auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Caption, Application()->Title());
  EXPECT_EQ(shown[0].Buttons, mbOK);
  EXPECT_EQ(shown[1].Caption, "Warning");
  EXPECT_EQ(DefaultButtonResult(mbYesNoCancel), mrYes);
  EXPECT_EQ(DefaultButtonResult(mbOKCancel), mrOk);
  // With no buttons given the result is still mrOk, not mrNone.
  EXPECT_EQ(DefaultButtonResult(0), mrOk);
}

// Clicks AButton of the message box once one is open (retrying until it is).
void ClickWhenShown(QMessageBox::StandardButton AButton, std::function<void(QMessageBox*)> AInspect) {
  // Must be called before the box is opened, because the opening call returns only after an
  // answer. The box's own event loop then runs this timer, every 10 ms until a visible box is
  // found.
  QTimer::singleShot(10, [AButton, AInspect] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        // Inspecting comes first: the click ends the modal loop, and the box may be gone after it.
        AInspect(box);
        box->button(AButton)->click();
        return;
      }
    ClickWhenShown(AButton, AInspect);
  });
}

TEST_F(VrDialogsTest, DefaultSinkShowsAModalPlainTextBoxAndAnswersTheButtonClicked) {
  // A null sink selects the built-in box; the recorder returned here is put back below so that
  // later tests do not open real windows.
  TVrMessageSink recording = SetMessageSink(nullptr);
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  ClickWhenShown(QMessageBox::No, [&](QMessageBox* ABox) {
    title = ABox->windowTitle();
    text = ABox->text();
    format = ABox->textFormat();
  });
  TModalResult answer = MessageDlg("<b>Really?</b>", TMsgDlgType::mtConfirmation, mbYesNo);
  ClickWhenShown(QMessageBox::Ok, [](QMessageBox*) {});
  ShowMessage("done");
  SetMessageSink(recording);
  EXPECT_EQ(answer, mrNo);
  EXPECT_EQ(title, "Confirm");
  EXPECT_EQ(text, "<b>Really?</b>"); // text from the network is never read as markup
  EXPECT_EQ(format, Qt::PlainText);
}

} // namespace
} // namespace vorn
