// The standard output writer over a real pipe whose reader stops reading, is gone, or
// reads again: the adding threads never wait, what cannot wait is counted, and the count
// goes out first once the pipe takes lines again.
#include "programs/common/VrConsole.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// A pipe that holds one page: a reader that stops reading stalls its writer at once.
struct TSmallPipe {
  int Read = -1;
  int Write = -1;
  TSmallPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    Read = fds[0];
    Write = fds[1];
    fcntl(Write, F_SETPIPE_SZ, 4096);
  }
  ~TSmallPipe() {
    if (Read >= 0) close(Read);
    if (Write >= 0) close(Write);
  }
  // Reads lines until ALast has come or ATimeoutMs passes without a byte.
  std::vector<std::string> ReadLinesUntil(const std::string& ALast, int ATimeoutMs = 10000) {
    std::vector<std::string> lines;
    std::string partial;
    char buffer[4096];
    while (lines.empty() || lines.back() != ALast) {
      pollfd p{Read, POLLIN, 0};
      if (poll(&p, 1, ATimeoutMs) <= 0) break;
      const ssize_t got = read(Read, buffer, sizeof buffer);
      if (got <= 0) break;
      partial.append(buffer, static_cast<size_t>(got));
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
        lines.push_back(partial.substr(0, nl));
    }
    return lines;
  }
};

TEST(VrLineWriter, AStalledReaderCostsCountedLinesAndHearsTheCountWhenItReadsAgain) {
  TSmallPipe pipe;
  ASSERT_GE(pipe.Write, 0);
  constexpr int kLines = 2000;
  TVrLineWriter writer(pipe.Write, 100);
  // Nobody reads: the page fills, 100 lines wait, the rest is dropped, and no Add waits.
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&writer, t] {
      for (int i = t; i < kLines; i += 4) writer.Add("line " + std::to_string(i));
    });
  for (std::thread& t : loggers) t.join();
  const uint64_t dropped = writer.DroppedCount();
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(writer.WaitingCount(), 100u);

  std::thread reader([&] {
    const std::vector<std::string> lines = pipe.ReadLinesUntil("after");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "after");
    // The last that was dropped is said before the line that follows; every line is either
    // written whole or counted in a note (the pipe may have taken lines again between the
    // loggers' first drop and the stall).
    EXPECT_EQ(lines[lines.size() - 2].rfind("\u2026 ", 0), 0u) << lines[lines.size() - 2];
    uint64_t written = 0, counted = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].rfind("line ", 0) == 0) {
        ++written;
        continue;
      }
      std::string digits;
      for (char c : lines[i]) digits += std::isdigit(static_cast<unsigned char>(c)) ? std::string(1, c) : "";
      ASSERT_FALSE(digits.empty()) << lines[i];
      EXPECT_EQ(lines[i], VrNotShownText(std::stoull(digits)));
      counted += std::stoull(digits);
    }
    EXPECT_EQ(counted, dropped);
    EXPECT_EQ(written + counted, static_cast<uint64_t>(kLines));
  });
  EXPECT_TRUE(writer.Flush(10000));
  writer.Add("after");
  EXPECT_TRUE(writer.Flush(10000));
  reader.join();
  EXPECT_EQ(writer.DroppedCount(), dropped);
}

TEST(VrLineWriter, AReaderThatHasGoneRaisesNoSigpipeAndItsLinesCountAsDropped) {
  TSmallPipe pipe;
  ASSERT_GE(pipe.Write, 0);
  close(pipe.Read);
  pipe.Read = -1;
  TVrLineWriter writer(pipe.Write);
  for (int i = 0; i < 10; ++i) writer.Add("nobody reads " + std::to_string(i));
  EXPECT_TRUE(writer.Flush(10000));
  EXPECT_EQ(writer.DroppedCount(), 10u);
}

TEST(VrLineWriter, WithoutAThreadTheLinesGoOutAsTheyAreAddedAndTheFailureIsReportedOnce) {
  TSmallPipe pipe;
  ASSERT_GE(pipe.Write, 0);
  std::atomic<int> starts{0};
  TVrLineWriter writer(pipe.Write, TVrLineWriter::kMaxWaitingLines, TVrLineWriter::kMaxWaitingBytes,
                       [&](std::function<void()>) -> std::thread {
                         ++starts;
                         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                       });
  std::vector<std::string> reports;
  writer.OnThreadFailure = [&](const std::string& AText) { reports.push_back(AText); };
  // More than the pipe holds, so that some lines must wait for a writer that is not there.
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) writer.Add("line " + std::to_string(i));
  EXPECT_GT(writer.WaitingCount(), 0u);
  std::thread reader([&] {
    const std::vector<std::string> lines = pipe.ReadLinesUntil("line " + std::to_string(kLines - 1));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
  });
  EXPECT_TRUE(writer.Flush(10000));
  reader.join();
  EXPECT_EQ(writer.DroppedCount(), 0u);
  EXPECT_GE(starts.load(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Cannot start the thread that writes standard output"), std::string::npos) << reports[0];
}

TEST(VrLineWriter, FlushGivesUpOnAStalledReaderWithinItsBound) {
  TSmallPipe pipe;
  ASSERT_GE(pipe.Write, 0);
  TVrLineWriter writer(pipe.Write);
  for (int i = 0; i < 1000; ++i) writer.Add("waits " + std::to_string(i));
  EXPECT_FALSE(writer.Flush(60000, 200));
  EXPECT_FALSE(writer.Flush(100));
}

} // namespace
} // namespace vorn
