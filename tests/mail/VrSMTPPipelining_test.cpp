#include "vornlib/mail/VrSMTP.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

// Reads what the client sent in one receive and checks it is the whole group AExpected: the
// commands of a pipelined group go in one write.
std::function<void(int)> ExpectGroup(std::string AExpected) {
  return [AExpected](int AFd) {
    std::string got(AExpected.size() + 64, '\0');
    const ssize_t n = ::recv(AFd, got.data(), got.size(), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (got != AExpected) throw std::runtime_error("group was \"" + got + "\"");
  };
}

void ReadData(int AFd) {
  std::string got;
  char buffer[4096];
  while (got.find("\r\n.\r\n") == std::string::npos) {
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("closed inside the data");
    got.append(buffer, static_cast<size_t>(n));
  }
}

// A server offering PIPELINING gets each transaction's commands in one write, the replies
// are taken in order, Rset goes only after a transaction that did not end with 250, and a
// refused recipient is raised with the server's words while the connection stays usable.
TEST(VrSMTPPipelining, CommandsGoInOneWriteAndRepliesAreReadInOrder) {
  test::TScriptedPeer peer;
  peer.SendLine("220 sink").ReadLine().Send("250-sink\r\n250-PIPELINING\r\n250 8BITMIME\r\n");
  // The connection's first transaction resets first, as without pipelining.
  peer.Do(ExpectGroup("Rset\r\nMail from:<a@vorn.test>\r\nRCPT to:<b@vorn.test>\r\nData\r\n"))
      .Send("250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n")
      .Do(ReadData)
      .SendLine("250 queued");
  // After a 250 there is nothing to reset.
  peer.Do(ExpectGroup("Mail from:<a@vorn.test>\r\nRCPT to:<b@vorn.test>\r\nRCPT to:<refuse@vorn.test>\r\nData\r\n"))
      .Send("250 ok\r\n250 ok\r\n550 5.1.1 <refuse@vorn.test>: no such user\r\n554 no valid recipients\r\n");
  // After a refusal there is.
  peer.Do(ExpectGroup("Rset\r\nMail from:<a@vorn.test>\r\nRCPT to:<b@vorn.test>\r\nData\r\n"))
      .Send("250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n")
      .Do(ReadData)
      .SendLine("250 queued");
  peer.ReadLine().Close();
  peer.Start();

  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetReplyTimeOut(20000);
  smtp.SetUseExtensions(true);
  smtp.Connect();
  TVrMessage msg;
  msg.From().SetAddress("a@vorn.test");
  msg.Recipients().Add()->SetAddress("b@vorn.test");
  msg.Body().Add("Hi");
  smtp.Send(msg);
  TVrMessage refused;
  refused.From().SetAddress("a@vorn.test");
  refused.Recipients().Add()->SetAddress("b@vorn.test");
  refused.Recipients().Add()->SetAddress("refuse@vorn.test");
  refused.Body().Add("Hi");
  try {
    smtp.Send(refused);
    ADD_FAILURE() << "the refused recipient was not raised";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    EXPECT_NE(std::string(e.what()).find("no such user"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(smtp.IsConnected());
  smtp.Send(msg);
  smtp.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Lines().back(), "Quit");
}

} // namespace
} // namespace vorn
