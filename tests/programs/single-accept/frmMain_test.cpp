#include "programs/single-accept/frmMain.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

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

// nc as the client: connects, prints what came until the server closed.
// What nc reads from 127.0.0.1:APort, or from [::1] with AIPv6 (the server listens on both).
std::string NcReceive(int APort, bool AIPv6 = false) {
  if (AIPv6) return test::RunForOutput({"nc", "-6", "-d", "-w", "10", "::1", std::to_string(APort)});
  return test::RunForOutput({"nc", "-d", "-w", "10", "127.0.0.1", std::to_string(APort)});
}

class SingleAcceptTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    FSavedLine = Application()->CommandLine();
  }
  void TearDown() override {
    if (FClient.joinable()) FClient.join();
    Form.reset();
    Application()->SetCommandLine(FSavedLine);
    test::TVrFormTest::TearDown();
  }
  void Create(int APort) {
    TVrCommandLine line = FSavedLine;
    line.Port = APort;
    Application()->SetCommandLine(line);
    Form = VrCreateForm<TfrmMain>();
    Form->show();
  }
  // Runs AOnListening (on the window's thread, during the wait) each time the server
  // listens.
  void WhenListening(std::function<void()> AOnListening) {
    auto announce = Form->SServ->OnListening;
    Form->SServ->OnListening = [announce, AOnListening](TObject* ASender) {
      if (announce) announce(ASender);
      AOnListening();
    };
  }

  TVrFormPtr<TfrmMain> Form;
  std::thread FClient;

private:
  TVrCommandLine FSavedLine;
};

TEST_F(SingleAcceptTest, HelloIsServedTwiceInARowOnTheSamePort) {
  ASSERT_FALSE(test::FindProgram("nc").empty());
  // The port the system picks first is kept: the second wait must listen where the server
  // has just closed a connection itself.
  Create(0);
  EXPECT_EQ(Form->Caption(), "Simple Server");
  EXPECT_EQ(Form->size(), QSize(316, 115));
  EXPECT_EQ(Form->btnAccept->text(), "&Accept One Connection");
  EXPECT_EQ(Form->SServ->RecvBufferSize(), 1024);

  std::string received;
  std::vector<int> ports;
  WhenListening([&] {
    const int port = Form->SServ->ListeningPort();
    ports.push_back(port);
    FClient = std::thread([&received, port] { received = NcReceive(port); });
  });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    received.clear();
    QTest::mouseClick(Form->btnAccept, Qt::LeftButton);
    ASSERT_TRUE(FClient.joinable());
    FClient.join();
    EXPECT_EQ(received, "Hello\r\n");
    EXPECT_FALSE(Form->Waiting());
    EXPECT_TRUE(Form->btnAccept->isEnabled());
    EXPECT_FALSE(Form->SServ->SocketHandle()->HandleAllocated());
  }
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_GT(ports[0], 0);
  EXPECT_EQ(ports[1], ports[0]);
}

TEST_F(SingleAcceptTest, TheWindowAnswersWhileWaitingAndClosingItEndsTheWait) {
  Create(0);
  int port = 0;
  bool disabledMeanwhile = false;
  WhenListening([&] {
    port = Form->SServ->ListeningPort();
    // Runs in the anti-freeze's turn: the window handles events while the wait goes on.
    QTimer::singleShot(0, Form.get(), [&] {
      disabledMeanwhile = !Form->btnAccept->isEnabled() && Form->Waiting();
      Form->close();
    });
  });
  QTest::mouseClick(Form->btnAccept, Qt::LeftButton);
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_FALSE(Form->Waiting());
  ASSERT_GT(port, 0);
  // No one listens any more, and no one was served.
  const int fd = test::ConnectLoopback(port);
  EXPECT_LT(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_FALSE(Form->SServ->SocketHandle()->HandleAllocated());
}

// --- the program itself, headless ---

TEST(SingleAcceptProgramTest, HeadlessServesOneClientAfterAnotherAndEndsOnSigterm) {
  ASSERT_FALSE(test::FindProgram("nc").empty());
  test::TProgramProcess server(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
  const int port = server.WaitForListeningPort();
  ASSERT_GT(port, 0) << server.Errors();
  const std::string listening = "Listening on port " + std::to_string(port);
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(server.WaitForLines(listening, round)) << server.Errors();
    EXPECT_EQ(NcReceive(port), "Hello\r\n");
  }
  ASSERT_TRUE(server.WaitForLines(listening, 3)) << server.Errors();
  // The signal comes while the server waits for the next client.
  EXPECT_EQ(server.Terminate(), 0) << server.Errors();
  EXPECT_EQ(server.Lines(), std::vector<std::string>(3, listening));
}

TEST(SingleAcceptProgramTest, HeadlessServesIPv6AndIPv4ClientsAlike) {
  ASSERT_FALSE(test::FindProgram("nc").empty());
  test::TProgramProcess server(VORN_PROGRAM_FILE, {"--headless", "--port", "0"});
  const int port = server.WaitForListeningPort();
  ASSERT_GT(port, 0) << server.Errors();
  const std::string listening = "Listening on port " + std::to_string(port);
  EXPECT_EQ(NcReceive(port, true), "Hello\r\n");
  ASSERT_TRUE(server.WaitForLines(listening, 2)) << server.Errors();
  EXPECT_EQ(NcReceive(port), "Hello\r\n");
  ASSERT_TRUE(server.WaitForLines(listening, 3)) << server.Errors();
  EXPECT_EQ(server.Terminate(), 0) << server.Errors();
}

TEST(SingleAcceptProgramTest, APortInUseEndsHeadlessWithExitCode1) {
  test::TTestListener taken;
  test::TProgramProcess server(VORN_PROGRAM_FILE, {"--headless", "--port", std::to_string(taken.Port())});
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_NE(server.Errors().find("Address and port are already in use"), std::string::npos) << server.Errors();
}

} // namespace
} // namespace vorn
