#include "programs/common/VrHandOver.h"

#include <QListWidget>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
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

// --- the line log ---

class VrLineLogTest : public test::TVrFormTest {
protected:
  QListWidget List;
  std::unique_ptr<TVrLineLog> Log = std::make_unique<TVrLineLog>(&List, 1000);

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < List.count(); ++i) rows.push_back(VrFromQ(List.item(i)->text()));
    return rows;
  }
  void AddFromWorker(int AFirst, int ACount) {
    std::thread worker([&] {
      for (int i = AFirst; i < AFirst + ACount; ++i) Log->Add("Request: " + std::to_string(i));
    });
    worker.join(); // without the main thread: Add never waits for the window
  }
};

TEST_F(VrLineLogTest, LinesComeInOrderOneBatchPerTurn) {
  AddFromWorker(0, 3);
  EXPECT_EQ(List.count(), 0);
  CheckSynchronize(0); // one turn takes every line waiting
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Request: 0", "Request: 1", "Request: 2"}));
  AddFromWorker(3, 1);
  ASSERT_TRUE(test::ProcessUntil([&] { return List.count() == 4; }));
  EXPECT_EQ(Rows().back(), "Request: 3");
}

TEST_F(VrLineLogTest, AFloodIsBoundedAndTheDroppedLinesAreCounted) {
  // 50,000 lines while the window serves nothing: no more than the list keeps ever wait.
  AddFromWorker(0, 50000);
  EXPECT_LE(Log->WaitingCount(), 1000u);
  Log->Flush();
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front(), "\u2026 49,001 lines not shown");
  EXPECT_EQ(rows[1], "Request: 49001");
  EXPECT_EQ(rows.back(), "Request: 49999");
  // The list keeps the latest lines: older rows leave as new ones come.
  AddFromWorker(50000, 10);
  ASSERT_TRUE(test::ProcessUntil([&] { return Log->WaitingCount() == 0 && Rows().back() == "Request: 50009"; }));
  rows = Rows();
  EXPECT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front(), "Request: 49010");
  // Lines waiting when the log goes are not shown.
  AddFromWorker(60000, 1);
  Log.reset();
  CheckSynchronize(0);
  EXPECT_EQ(Rows().back(), "Request: 50009");
}

TEST(VrLineLog, TheDroppedCountReadsWithThousandsSeparators) {
  struct {
    uint64_t Count;
    const char* Text;
  } cases[] = {{1, "\u2026 1 line not shown"},
               {999, "\u2026 999 lines not shown"},
               {1234, "\u2026 1,234 lines not shown"},
               {1234567, "\u2026 1,234,567 lines not shown"}};
  for (const auto& c : cases) EXPECT_EQ(TVrLineLog::NotShownText(c.Count), c.Text) << c.Count;
}

TEST(VrStdoutLater, EveryLineIsWrittenInOrderEscaped) {
  test::TTempDir dir;
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* file = std::fopen((dir / "out").c_str(), "w");
  dup2(fileno(file), 1);
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) VrWriteStdoutLineLater("t" + std::to_string(t) + " " + std::to_string(i) + "\x1b");
    });
  for (std::thread& t : loggers) t.join();
  const bool flushed = VrFlushStdoutLines();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(file);
  ASSERT_TRUE(flushed);
  std::ifstream in(dir / "out");
  std::string line;
  int next[4] = {0, 0, 0, 0}, lines = 0, outOfOrder = 0;
  while (std::getline(in, line)) {
    ++lines;
    const int t = line[1] - '0';
    ASSERT_TRUE(t >= 0 && t < 4) << line;
    outOfOrder += line != "t" + std::to_string(t) + " " + std::to_string(next[t]++) + "\\x1b";
  }
  EXPECT_EQ(lines, 8000);
  EXPECT_EQ(outOfOrder, 0);
}

} // namespace
} // namespace vorn
