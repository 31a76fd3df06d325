#include "programs/common/VrHandOver.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

using test::ProcessUntil;

class VrStateHandOverTest : public test::TVrFormTest {
protected:
  // What was shown, and whether every showing ran on the main thread.
  std::vector<std::string> Shown;
  bool OffMain = false;
  std::unique_ptr<TVrStateHandOver<std::string>> HandOver = std::make_unique<TVrStateHandOver<std::string>>(
      [this](const std::string& AValue) {
        OffMain |= CurrentThreadID() != MainThreadID();
        Shown.push_back(AValue);
      },
      4);

  // Posts AValues from a thread of its own, which must come back without the main thread.
  void PostFromWorker(const std::vector<std::string>& AValues) {
    std::thread worker([&] {
      for (const std::string& v : AValues) HandOver->Post(v);
    });
    worker.join(); // the main thread serves nothing meanwhile: Post never waits for it
  }
};

TEST_F(VrStateHandOverTest, ValuesAreShownOnTheMainThreadInOrderOnePerTurn) {
  PostFromWorker({"serving", "idle", "serving"});
  EXPECT_TRUE(Shown.empty());
  EXPECT_EQ(HandOver->WaitingCount(), 3u);
  // One turn of the main thread's queue shows one value.
  CheckSynchronize(0);
  EXPECT_EQ(Shown, (std::vector<std::string>{"serving"}));
  ASSERT_TRUE(ProcessUntil([&] { return Shown.size() == 3; }));
  EXPECT_EQ(Shown, (std::vector<std::string>{"serving", "idle", "serving"}));
  EXPECT_FALSE(OffMain);
  // A value equal to the one shown last is shown again: only the waiting ones collapse.
  PostFromWorker({"serving", "serving"});
  ASSERT_TRUE(ProcessUntil([&] { return Shown.size() == 4; }));
  CheckSynchronize(0);
  EXPECT_EQ(Shown.size(), 4u);
}

TEST_F(VrStateHandOverTest, AFloodKeepsABoundedBacklogAndTheLatestWins) {
  std::vector<std::string> flood;
  for (int i = 0; i < 10000; ++i) flood.push_back(i % 2 ? "idle" : "serving " + std::to_string(i));
  flood.push_back("last");
  PostFromWorker(flood);
  EXPECT_EQ(HandOver->WaitingCount(), 4u);
  ASSERT_TRUE(ProcessUntil([&] { return HandOver->WaitingCount() == 0; }));
  CheckSynchronize(0);
  ASSERT_EQ(Shown.size(), 4u);
  EXPECT_EQ(Shown.front(), "serving 0"); // in the order posted, the first kept
  EXPECT_EQ(Shown.back(), "last");
}

TEST_F(VrStateHandOverTest, FlushShowsWhatWaitsAndAGoneHandOverShowsNothing) {
  PostFromWorker({"a", "b"});
  HandOver->Flush();
  EXPECT_EQ(Shown, (std::vector<std::string>{"a", "b"}));
  CheckSynchronize(0); // the showing already queued finds nothing left
  EXPECT_EQ(Shown.size(), 2u);

  PostFromWorker({"c"});
  HandOver.reset();
  CheckSynchronize(0);
  EXPECT_EQ(Shown.size(), 2u);
}

} // namespace
} // namespace vorn
