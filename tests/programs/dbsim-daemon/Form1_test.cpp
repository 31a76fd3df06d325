#include "programs/dbsim-daemon/Form1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"

namespace vorn {
namespace {

using test::ProcessUntil;

const std::string kGreetingLine = std::string(TForm1::kGreeting) + "\r\n";

TEST(DBSimAnswer, TimesSevenWrappedToThirtyTwoBits) {
  struct TCase {
    const char* Line;
    int32_t Answer;
  };
  const TCase cases[] = {
      {"6", 42},
      {"not a number", 0},
      {"", 0},
      {"-6", -42},
      {"306783378", 2147483646},  // the largest n whose product fits
      {"306783379", -2147483643}, // the first that wraps
      {"2147483647", 2147483641},
      {"-2147483648", -2147483647 - 1},
      {"99999999999", 0}, // not a 32-bit integer
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(DBSimAnswer(DBSimRequestValue(c.Line)), c.Answer);
  }
}

class DBSimDaemonTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    FSavedLine = Application()->CommandLine();
    TVrCommandLine line = FSavedLine;
    line.Port = 0;
    Application()->SetCommandLine(line);
    Form = VrCreateForm<TForm1>();
  }
  void TearDown() override {
    Form.reset();
    Application()->SetCommandLine(FSavedLine);
    test::TVrFormTest::TearDown();
  }

  TVrFormPtr<TForm1> Form;

private:
  TVrCommandLine FSavedLine;
};

// Connects, sends ASend (unless empty) and reads until the server closes.
std::string Ask(int APort, const std::string& ASend, bool ACloseAtOnce = false) {
  const int fd = test::ConnectLoopback(APort);
  if (fd < 0) return "<refused>";
  if (!ASend.empty()) test::WriteAll(fd, ASend);
  std::string got = ACloseAtOnce ? std::string() : test::ReadUntilClose(fd);
  close(fd);
  return got;
}

TEST_F(DBSimDaemonTest, ManyClientsAtOnceAreAnsweredTogether) {
  EXPECT_TRUE(Form->VrTCPServer1->Active()); // before any of the form's events
  EXPECT_EQ(Form->Caption(), "Form1");
  EXPECT_EQ(Form->size(), QSize(439, 242));
  const int port = Form->ListeningPort();
  ASSERT_GT(port, 0);

  // Every client is held for the whole query time; a server that served them one after
  // the other would never have them all at once.
  const std::pair<const char*, const char*> asked[] = {{"6", "42"}, {"7", "49"}, {"x", "0"}, {"-1", "-7"}};
  constexpr size_t kClients = 200;
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { answers[i] = Ask(port, std::string(asked[i % 4].first) + "\r\n"); });
  EXPECT_TRUE(ProcessUntil([&] { return Form->VrTCPServer1->PeerCount() == kClients; }));
  for (std::thread& t : clients) t.join();
  for (size_t i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i], kGreetingLine + asked[i % 4].second + "\r\n");
  }
}

TEST_F(DBSimDaemonTest, ALongLineASilentClientAndAnEarlyCloseGetNoAnswer) {
  const int port = Form->ListeningPort();
  // A line without end beyond the limit: closed as soon as the limit is passed, long
  // before the 30 s request time-out would.
  EXPECT_EQ(Ask(port, std::string(100000, '7')), kGreetingLine);
  Form->RequestTimeOut = 100;
  // Silent, and a line that never ends: both cut off by the request time-out.
  EXPECT_EQ(Ask(port, ""), kGreetingLine);
  EXPECT_EQ(Ask(port, "12"), kGreetingLine);
  // Gone before asking: its thread ends without an answer.
  Ask(port, "", true);
  EXPECT_TRUE(ProcessUntil([&] { return Form->VrTCPServer1->PeerCount() == 0; }));
}

// --- the program itself, headless, with a client no one here wrote ---

TEST(DBSimDaemonProgramTest, HeadlessAnswersNc) {
  ASSERT_FALSE(test::FindProgram("nc").empty());
  test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
  const int port = daemon.WaitForListeningPort();
  ASSERT_GT(port, 0) << daemon.Errors();
  // nc sends the line, shuts its sending side and prints what came until the close.
  EXPECT_EQ(test::RunForOutput({"sh", "-c", "printf '6\\r\\n' | nc -N -w 20 127.0.0.1 " + std::to_string(port)}),
            kGreetingLine + "42\r\n");
  EXPECT_EQ(daemon.Terminate(), 0) << daemon.Errors();
}

TEST(DBSimDaemonProgramTest, HeadlessAnswersNcOverIPv6Too) {
  ASSERT_FALSE(test::FindProgram("nc").empty());
  test::TProgramProcess daemon(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
  const int port = daemon.WaitForListeningPort();
  ASSERT_GT(port, 0) << daemon.Errors();
  EXPECT_EQ(test::RunForOutput({"sh", "-c", "printf '7\\r\\n' | nc -6 -N -w 20 ::1 " + std::to_string(port)}),
            kGreetingLine + "49\r\n");
  EXPECT_EQ(daemon.Terminate(), 0) << daemon.Errors();
}

} // namespace
} // namespace vorn
