/*
 * Runs TVrSMTP against three kinds of server: a transport in memory whose replies are queued
 * beforehand, a scripted peer on a real socket, and aiosmtpd as a separate process. FillBasics
 * gives nearly every test the same message, with one sender and three recipients, and the scripted
 * replies are counted to fit it. DataFor writes that message a second time on a connection of its
 * own, and the result is the expected data for what was sent or stored. The failure tests look at
 * two things above all: what had gone out when the error was raised, and whether the connection is
 * still open.
 */
#include "vornlib/mail/VrSMTP.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mail/MessageWireCheck.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/rtl/VrDateTime.h"

namespace vorn {
namespace {

// Binary mode keeps the bytes as given. The stream closes on return, so the file is complete
// before the caller uses the path.
std::string WriteFile(const test::TTempDir& ADir, const std::string& AName, const std::string& AData) {
  const std::string path = ADir / AName;
  std::ofstream out(path, std::ios::binary);
  out << AData;
  return path;
}

// A file that cannot be opened gives "", the same as an empty one; TTestSmtpd::Stored passes this
// on for a message that was not stored.
std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Adds to the lists and does not clear them, so call it once per message. The envelope becomes one
// Mail from and three RCPT, and every script that answers this message relies on that count.
void FillBasics(TVrMessage& AMsg) {
  AMsg.From().SetAddress("alice@vorn.test");
  AMsg.Recipients().Add()->SetAddress("bob@vorn.test");
  AMsg.CCList().Add()->SetAddress("carol@vorn.test");
  AMsg.BccList().Add()->SetAddress("dave@vorn.test");
  AMsg.SetSubject("Hello");
  // A fixed date, because Send and DataFor write the message separately and their bytes are
  // compared.
  AMsg.SetDate(EncodeDate(2026, 12, 24) + EncodeTime(18, 30, 5, 0));
  AMsg.Body().Add("Hi Bob,");
  // A line holding only "." would end the data early if it went out as it is, so each message
  // tests the dot doubling.
  AMsg.Body().Add(".");
}

// The data bytes TVrSMTP writes for AMsg (with its X-Mailer), as they go on the wire.
std::string DataFor(TVrMessage& AMsg, const std::string& AMailAgent) {
  // No replies are queued, as WriteMessage only writes. The closing "." line is not part of the
  // result either; a comparison with a whole transaction has to add it.
  test::TMemoryConnection<TVrSMTP> c;
  c.Connection->SetMailAgent(AMailAgent);
  c.Connection->WriteMessage(AMsg);
  return c.Transport->Sent();
}

class VrSMTP : public ::testing::Test {
protected:
  // The 1 replaces a value already set, so the locale of the calling shell does not matter. It
  // stays set for the rest of the process.
  void SetUp() override { ::setenv("LC_ALL", "en_US.UTF-8", 1); }
  // GoogleTest builds a new fixture for each test, so file names may repeat between tests.
  test::TTempDir Dir;
};

TEST_F(VrSMTP, TransactionSendsTheCommandsAndTheData) {
  TVrMessage msg;
  FillBasics(msg);
  test::TMemoryConnection<TVrSMTP> c;
  c.Connection->SetMailAgent("Vorn test");
  // Seven replies in the order they are used: Rset, Mail from, RCPT for bob, carol and dave, then
  // 354 for Data and 250 after the closing dot.
  c.Transport->PeerSends("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n");
  c.Connection->Send(msg);
  const std::string data = DataFor(msg, "Vorn test");
  EXPECT_EQ(c.Transport->Sent(),
            "Rset\r\nMail from:<alice@vorn.test>\r\nRCPT to:<bob@vorn.test>\r\n"
            "RCPT to:<carol@vorn.test>\r\nRCPT to:<dave@vorn.test>\r\nData\r\n" +
                data + ".\r\n");
  // The Bcc recipient has an RCPT above but must not appear in the data, where the other
  // recipients could read it.
  EXPECT_EQ(data.find("dave"), std::string::npos);
  EXPECT_NE(data.find("X-Library: Vorn 8.0.22\r\nX-Mailer: Vorn test\r\n\r\n"), std::string::npos) << data;
  EXPECT_TRUE(c.Connection->IsConnected());
}

TEST_F(VrSMTP, EnvelopeAddressThatWouldChangeTheCommandIsRefusedBeforeAnythingIsSent) {
  // The first address would smuggle in a second command, the last a parameter of Mail from. The
  // one with the NUL needs its length of 4, since a plain literal would end after "a@".
  const std::vector<std::string> addresses = {
      "a@b\r\nRCPT to:<x@y>", "a@b\n", "a@b\r", std::string("a@\0b", 4), "a\t@b", "a\x7f@b", "a@b>", "<a@b",
      "a@b> SIZE=1"};
  for (int where = 0; where < 4; ++where)
    for (const std::string& address : addresses) {
      SCOPED_TRACE("place " + std::to_string(where) + ": " + test::Hex(address));
      TVrMessage msg;
      FillBasics(msg);
      if (where == 0) msg.From().SetAddress(address);
      // Added behind the valid bob, so checking just the first recipient would not be enough.
      if (where == 1) msg.Recipients().Add()->SetAddress(address);
      if (where == 2) msg.CCList()[0]->SetAddress(address);
      if (where == 3) msg.BccList()[0]->SetAddress(address);
      test::TMemoryConnection<TVrSMTP> c;
      // One reply is ready, so a client that sent Rset before checking would get its answer and be
      // caught by the Sent() check below.
      c.Transport->PeerSends("250 ok\r\n");
      EXPECT_THROW(c.Connection->Send(msg), EVrSMTPInvalidAddress);
      EXPECT_EQ(c.Transport->Sent(), "");
    }
}

TEST_F(VrSMTP, MessageFaultsFailBeforeTheTransaction) {
  TVrMessage one;
  FillBasics(one);
  // One TVrText on its own is the fault here; with two of them the message is sent, as the
  // aiosmtpd test does.
  new TVrText(&one.Parts());
  TVrMessage missing;
  FillBasics(missing);
  new TVrAttachment(&missing.Parts(), Dir / "gone.bin");
  for (TVrMessage* msg : {&one, &missing}) {
    test::TMemoryConnection<TVrSMTP> c;
    c.Transport->PeerSends("250 ok\r\n");
    EXPECT_ANY_THROW(c.Connection->Send(*msg));
    EXPECT_EQ(c.Transport->Sent(), "");
  }
}

// Each receive or send of a transaction failing in turn: Send raises, and once the server
// accepted Data nothing more is sent, not even Quit at the disconnect.
TEST_F(VrSMTP, EachFailingStepRaisesAndNeverSendsCommandsInsideTheData) {
  TVrMessage msg;
  FillBasics(msg);
  // Even before encoding, the attachment is two and a half times the write size of 40000 set
  // below, so that failures can fall between writes of the data too.
  new TVrAttachment(&msg.Parts(), WriteFile(Dir, "a.bin", std::string(100000, 'a')));
  const int steps = test::FailEachStep([&](int AStep) {
    test::TMemoryConnection<TVrSMTP> c;
    c.Transport->SetWriteSize(40000);
    c.Transport->PeerSends("250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n");
    c.Transport->FailAt(AStep);
    bool raised = false;
    try {
      c.Connection->Send(msg);
    } catch (const EVrException&) {
      raised = true;
    }
    // Holds in both directions: a transport failure must not be swallowed, and a run without one
    // must not raise.
    EXPECT_EQ(raised, c.Transport->Failed());
    // True from the moment the command is sent, so it also covers a failure while waiting for the
    // 354.
    const bool inData = c.Transport->Sent().find("Data\r\n") != std::string::npos;
    if (raised && inData) {
      EXPECT_FALSE(c.Connection->IsConnected());
    }
    // Taken before Disconnect: a Quit sent now would make Sent() grow, and the server would read
    // it as a line of the mail.
    const size_t before = c.Transport->Sent().size();
    try {
      c.Connection->Disconnect();
    } catch (const EVrException&) {
    }
    if (raised && inData) {
      EXPECT_EQ(c.Transport->Sent().size(), before);
    }
    return c.Transport->Failed();
  });
  // Without this the test would also pass if the loop ended after the first few commands and never
  // failed a step within the data.
  EXPECT_GT(steps, 8);
}

TEST_F(VrSMTP, OverlongReplyLineClosesTheConnection) {
  TVrMessage msg;
  FillBasics(msg);
  test::TMemoryConnection<TVrSMTP> c;
  // The long line never reaches its end within the limit, and the "250 ok" behind it could be
  // mistaken for the answer to a later command, hence the closed connection.
  c.Transport->PeerSends("250-" + std::string(70000, 'x') + "\r\n250 ok\r\n");
  EXPECT_THROW(c.Connection->Send(msg), EVrMaxLineLengthExceeded);
  EXPECT_FALSE(c.Connection->IsConnected());
}

// Reads the data of a transaction up to its "." line.
void ReadData(int AFd) {
  // Everything is kept and searched as a whole because the end mark can be split between two
  // receives. Bytes read after the mark would be lost, which does no harm here as the client waits
  // for the reply first.
  std::string got;
  char buffer[4096];
  while (got.find("\r\n.\r\n") == std::string::npos) {
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("closed inside the data");
    got.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(VrSMTP, RefusedEhloFallsBackToHeloAndARefusedRecipientStopsTheTransaction) {
  test::TScriptedPeer peer;
  peer.SendLine("220 sink").ReadLine().SendLine("500 no EHLO").ReadLine().SendLine("250 hello");
  peer.ReadLine().SendLine("250 ok").ReadLine().SendLine("250 ok").ReadLine().SendLine("550 5.1.1 rejected");
  // Quit gets no answer before the close, and Disconnect must accept that without raising.
  peer.ReadLine().Close();
  peer.Start();
  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  // A login is configured, but after Helo no scheme is known; the lines checked below contain no
  // auth command.
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.Connect();
  EXPECT_EQ(smtp.AuthSchemes().Count(), 0);
  TVrMessage msg;
  FillBasics(msg);
  // The refused address comes first, so carol and dave get no RCPT and Data is not sent.
  msg.Recipients()[0]->SetAddress("refuse@vorn.test");
  try {
    smtp.Send(msg);
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(smtp.ReplyCode(), 550);
  }
  EXPECT_TRUE(smtp.IsConnected());
  smtp.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  const std::string host = smtp.LocalHostName();
  EXPECT_EQ(peer.Lines(),
            (std::vector<std::string>{"ehlo " + host, "Helo " + host, "Rset", "Mail from:<alice@vorn.test>",
                                      "RCPT to:<refuse@vorn.test>", "Quit"}));
}

TEST_F(VrSMTP, LogsInOncePerConnectionWithTheAnnouncedMechanism) {
  test::TScriptedPeer peer;
  // LOGIN is announced twice, also in the "AUTH=" form, and must be listed once. The message is
  // larger than SIZE 100 yet has to go through, as UseExtensions is not set here.
  peer.SendLine("220 sink").ReadLine().Send("250-sink\r\n250-AUTH LOGIN PLAIN\r\n250-SIZE 100\r\n250 AUTH=LOGIN\r\n");
  peer.ReadLine().SendLine("250 ok");                                                              // Rset
  peer.ReadLine().SendLine("334 VXNlcm5hbWU6").ReadLine().SendLine("334 UGFzc3dvcmQ6").ReadLine(); // login
  peer.SendLine("235 ok");
  // The first round's Rset is scripted above because the login comes between it and Mail from. In
  // the second round Rset leads straight to Mail from; another login would take replies meant for
  // other commands.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) peer.ReadLine().SendLine("250 ok"); // Rset
    peer.ReadLine().SendLine("250 ok");                 // Mail from
    for (int r = 0; r < 3; ++r) peer.ReadLine().SendLine("250 ok");
    peer.ReadLine().SendLine("354 go").Do(ReadData).SendLine("250 queued");
  }
  peer.ReadLine().Close();
  peer.Start();
  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.SetUserId("bob");
  smtp.SetPassword("secret");
  smtp.Connect();
  EXPECT_EQ(smtp.AuthSchemes().CommaText(), "LOGIN,PLAIN");
  TVrMessage msg;
  FillBasics(msg);
  smtp.Send(msg);
  smtp.Send(msg);
  smtp.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  const std::vector<std::string> lines = peer.Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Rset");
  EXPECT_EQ(lines[2], "auth LOGIN");
  EXPECT_EQ(lines[3], "Ym9i");
  EXPECT_EQ(lines[4], "c2VjcmV0");
  EXPECT_EQ(lines[5], "Mail from:<alice@vorn.test>");
  EXPECT_EQ(lines.back(), "Quit");
}

TEST_F(VrSMTP, SilentServerEndsTheWaitWhenAReplyTimeOutIsSet) {
  test::TScriptedPeer peer;
  // Rset is read but not answered; the peer then finishes only when the client closes, which
  // WaitDone confirms.
  peer.SendLine("220 sink").ReadLine().SendLine("250 sink").ReadLine().ReadUntilClose();
  peer.Start();
  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetReplyTimeOut(100);
  smtp.Connect();
  TVrMessage msg;
  FillBasics(msg);
  try {
    smtp.Send(msg);
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_NE(std::string(e.what()).find("Connection timed out."), std::string::npos) << e.what();
  }
  EXPECT_FALSE(smtp.IsConnected());
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

// aiosmtpd with AUTH LOGIN on 127.0.0.1, storing each message's data as received
// (tests/support/vorn_smtpd.py).
class TTestSmtpd : public test::TTestDaemon {
public:
  // The base class gets a function that builds the command line from its directory and port. Its
  // return type is written out because a lambda cannot deduce one from a braced list.
  TTestSmtpd()
      : TTestDaemon("python3", [](const test::TTempDir& ADir, int APort) -> std::vector<std::string> {
          ::mkdir((ADir / "out").c_str(), 0700);
          return {"/usr/bin/python3",
                  VORN_TEST_SUPPORT_DIR "/vorn_smtpd.py",
                  "--port",
                  std::to_string(APort),
                  "--dir",
                  ADir / "out",
                  "--user",
                  "bob",
                  "--password",
                  "secret"};
        }) {}
  // AIndex counts from 1 and is padded to three digits: 1 with "eml" reads out/001.eml.
  std::string Stored(int AIndex, const char* AExt) const {
    char name[32];
    std::snprintf(name, sizeof name, "out/%03d.%s", AIndex, AExt);
    return ReadFile(Dir() / name);
  }
};

TEST_F(VrSMTP, AiosmtpdStoresExactlyTheBytesMeant) {
  TTestSmtpd smtpd;
  ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
  TVrSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(smtpd.Port());
  smtp.SetAuthenticationType(TAuthenticationType::atLogin);
  smtp.SetUserId("bob");
  smtp.SetPassword("secret");
  smtp.SetMailAgent("Vorn test");
  smtp.SetReplyTimeOut(60000);
  smtp.Connect();

  // Held by pointer so that the references add() returns stay valid when the vector grows.
  std::vector<std::unique_ptr<TVrMessage>> messages;
  auto add = [&]() -> TVrMessage& {
    messages.push_back(std::make_unique<TVrMessage>());
    FillBasics(*messages.back());
    return *messages.back();
  };
  add(); // plain, with a "." line
  {
    TVrMessage& m = add(); // lines starting with ".", inner breaks, a long line
    // One Add holding three lines, two of them starting with a dot, with both kinds of line break.
    m.Body().Add(".leading\n.\r\nnext");
    m.Body().Add(std::string(2000, 'L'));
  }
  {
    TVrMessage& m = add(); // text with attachments, 8-bit names
    m.SetSubject(
        "Gr\xC3\xBC\xC3\x9F"
        "e");
    new TVrAttachment(&m.Parts(), WriteFile(Dir, "Caf\xC3\xA9.bin", std::string(5000, '\x80')));
    new TVrAttachment(&m.Parts(), WriteFile(Dir, "two.txt", "two\n"));
  }
  {
    TVrMessage& m = add(); // alternative texts whose soft breaks come before a dot
    auto* a = new TVrText(&m.Parts());
    // 75 letters and the dot make 76 characters. Where a line is cut after the 75th, with "=" as
    // the 76th, the dot starts the next line and has to be doubled.
    a->Body().Add(std::string(75, 'x') + ".");
    a->Body().Add(std::string(1500, 'y'));
    // Left empty, but needed: a message with a single TVrText is refused.
    new TVrText(&m.Parts());
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    smtp.Send(*messages[i]);
    // The server removes the doubled dots before storing, so they are removed here as well. Both
    // sides come from the same writer, so a malformed message would still compare equal;
    // PythonReads below covers that.
    const std::string meant = test::UnstuffData(DataFor(*messages[i], "Vorn test"));
    const std::string stored = smtpd.Stored(static_cast<int>(i + 1), "eml");
    EXPECT_EQ(stored, meant);
    const std::string envelope = smtpd.Stored(static_cast<int>(i + 1), "json");
    EXPECT_NE(envelope.find("\"rcpt_tos\": [\"bob@vorn.test\", \"carol@vorn.test\", \"dave@vorn.test\"]"),
              std::string::npos)
        << envelope;
    EXPECT_NE(envelope.find("\"authenticated\": true"), std::string::npos) << envelope;
    for (const std::string& line : test::PythonReads(stored)) EXPECT_NE(line.substr(0, 6), "DEFECT") << line;
  }
  smtp.Disconnect();
}

// An attachment that fails to read (the memory file of the process answers EIO at address 0)
// is not an empty attachment: the data is never ended, the connection is closed without
// QUIT, and the server stores nothing.
TEST_F(VrSMTP, AnAttachmentThatFailsToReadLeavesTheDataUnended) {
  const auto attach = [](TVrMessage& AMsg) {
    FillBasics(AMsg);
    // Unlike a missing file, this one passes the checks made before the transaction, and the error
    // appears only once Data has been accepted.
    new TVrAttachment(&AMsg.Parts(), "/proc/self/mem");
  };
  const auto expectReadError = [](TVrSMTP& ASmtp, TVrMessage& AMsg) {
    try {
      ASmtp.Send(AMsg);
      ADD_FAILURE() << "no exception";
    } catch (const EVrMessageAttachmentReadError& e) {
      EXPECT_NE(std::string(e.what()).find("\"/proc/self/mem\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(ASmtp.IsConnected());
  };
  {
    SCOPED_TRACE("scripted peer");
    test::TScriptedPeer peer;
    peer.SendLine("220 sink").ReadLine().SendLine("250 sink").ReadLine().SendLine("250 ok");
    for (int i = 0; i < 4; ++i) peer.ReadLine().SendLine("250 ok"); // Mail from, three RCPT
    peer.ReadLine().SendLine("354 go").ReadUntilClose();
    peer.Start();
    TVrSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(peer.Port());
    smtp.Connect();
    TVrMessage msg;
    attach(msg);
    expectReadError(smtp, msg);
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_FALSE(lines.empty());
    // Lines() ends at the last command read as a line; what followed is looked up in Received().
    EXPECT_EQ(lines.back(), "Data");
    const std::string data = peer.Received();
    EXPECT_EQ(data.find("\r\n.\r\n"), std::string::npos) << data;
    EXPECT_EQ(data.find("Quit"), std::string::npos) << data;
  }
  {
    SCOPED_TRACE("aiosmtpd");
    TTestSmtpd smtpd;
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    TVrSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(smtpd.Port());
    smtp.SetReplyTimeOut(60000);
    smtp.Connect();
    TVrMessage msg;
    attach(msg);
    expectReadError(smtp, msg);
    // The next connection's message is the first one stored.
    smtp.Connect();
    TVrMessage good;
    FillBasics(good);
    smtp.Send(good);
    smtp.Disconnect();
    EXPECT_EQ(smtpd.Stored(1, "eml"), test::UnstuffData(DataFor(good, "")));
  }
}

} // namespace
} // namespace vorn
