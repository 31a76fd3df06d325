#include "programs/common/VrDialogs.h"

#include <atomic>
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
  EXPECT_EQ(DefaultButtonResult(0), mrOk);
}

} // namespace
} // namespace vorn
