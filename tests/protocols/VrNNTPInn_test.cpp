// The NNTP client against a real INN on 127.0.0.1 (tests/support/VrTestInn.h): the group
// list, a group, its overview, an article with its text and attachment, the logins, and the
// same over TLS verified against the fixture's CA, with a receive buffer small enough that
// TLS holds decrypted bytes the socket no longer shows.

#include "vornlib/protocols/VrNNTP.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestInn.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/tls/VrSSLOpenSSL.h"

using namespace vorn;
using namespace vorn::test;
using vorn::test::TestCertificates;

namespace {

std::string FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class VrNNTPInn : public ::testing::Test {
protected:
  void SetUp() override {
    TTestInn& inn = TTestInn::Shared();
    if (!inn.Ready()) VR_MISSING_PEER(inn.Failure());
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(inn.Port());
  }
  void TearDown() override { FClient.DisconnectQuietlyForTest(); }

  // The client on the TLS door, verifying the server against AVerifyAs and the CA file.
  void UseTls(const std::string& ACAFile, const std::string& AName = "localhost") {
    FTls.SSLOptions().SetRootCertFile(ACAFile);
    FTls.SSLOptions().SetMethod(TVrSSLVersion::sslvTLSv1);
    FTls.SetHostName(AName);
    FClient.SetIntercept(&FTls);
    FClient.SetInterceptEnabled(true);
    FClient.SetPort(TTestInn::Shared().TlsPort());
    FClient.SetUserName(TTestInn::kUser);
    FClient.SetPassword(TTestInn::kPassword);
  }

  std::map<std::string, std::string> Groups() {
    TStringList list;
    FClient.GetNewsgroupList(list);
    std::map<std::string, std::string> groups;
    for (int i = 0; i < list.Count(); ++i) {
      std::string name, status;
      uint64_t high = 0, low = 0;
      ParseNewsGroup(list.Get(i), name, high, low, status);
      groups[name] = std::to_string(low) + "-" + std::to_string(high) + " " + status;
    }
    return groups;
  }

  // Subject, from, id, references and the number of each overview line of local.test.
  std::vector<std::string> Overview() {
    FClient.SelectGroup(TTestInn::kGroup);
    TStringList lines;
    FClient.SendXOVER(std::to_string(FClient.MsgLow()) + "-" + std::to_string(FClient.MsgHigh()), lines);
    std::vector<std::string> rows;
    for (int i = 0; i < lines.Count(); ++i) {
      uint64_t number = 0, bytes = 0, count = 0;
      std::string subject, from, id, refs, extra;
      TDateTime date = 0;
      ParseXOVER(lines.Get(i), number, subject, from, date, id, refs, bytes, count, extra);
      EXPECT_GT(bytes, 0u);
      EXPECT_GT(count, 0u);
      EXPECT_NE(date, 0);
      EXPECT_NE(extra.find("Xref:"), std::string::npos) << extra;
      rows.push_back(std::to_string(number) + "|" + subject + "|" + from + "|" + id + "|" + refs);
    }
    return rows;
  }

  class TClient : public TVrNNTP {
  public:
    using TVrNNTP::TVrNNTP;
    void DisconnectQuietlyForTest() { DisconnectQuietly(); }
  };
  TClient FClient{nullptr};
  TVrConnectionInterceptOpenSSL FTls{nullptr};
};

std::vector<std::string> ExpectedOverview() {
  std::vector<std::string> rows;
  int number = 1;
  for (const TTestInnArticle& a : TTestInn::Articles())
    rows.push_back(std::to_string(number++) + "|" + a.Subject + "|" + a.From + "|" + a.MessageId + "|" + a.References);
  return rows;
}

TEST_F(VrNNTPInn, ListsGroupsSelectsOneAndReadsItsOverview) {
  FClient.Connect();
  EXPECT_TRUE(FClient.PostingAllowed());
  const auto groups = Groups();
  const size_t count = TTestInn::Articles().size();
  EXPECT_EQ(groups.at("local.test"), "1-" + std::to_string(count) + " y");
  EXPECT_EQ(groups.at("local.readonly").back(), 'n');
  EXPECT_EQ(groups.at("local.moderated").back(), 'm');
  EXPECT_EQ(groups.at("local.empty"), "1-0 y");

  EXPECT_EQ(Overview(), ExpectedOverview());
  EXPECT_EQ(FClient.MsgCount(), count);
  EXPECT_FALSE(FClient.GroupIsEmpty());

  // The empty group: INN says "211 0 1 0"; its range asks nothing and gives nothing.
  FClient.SelectGroup(TTestInn::kEmptyGroup);
  EXPECT_TRUE(FClient.GroupIsEmpty());
  TStringList lines;
  lines.Add("stale");
  FClient.SendXOVER(std::to_string(FClient.MsgLow()) + "-" + std::to_string(FClient.MsgHigh()), lines);
  EXPECT_EQ(lines.Count(), 0);

  // A group the server does not have: its 411 with the server's text; the connection goes on.
  try {
    FClient.SelectGroup("local.nosuchgroup");
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 411);
  }
  FClient.SelectGroup(TTestInn::kGroup);
  EXPECT_EQ(FClient.MsgHigh(), count);
  FClient.Disconnect();
  EXPECT_FALSE(FClient.IsConnected());
}

TEST_F(VrNNTPInn, ReadsArticlesWithTheirTextAndAttachment) {
  FClient.Connect();
  FClient.SelectGroup(TTestInn::kGroup);
  TVrMessage msg(nullptr);
  const auto& articles = TTestInn::Articles();

  FClient.GetArticle(1, "", msg);
  EXPECT_EQ(msg.MessageId(), articles[0].MessageId);
  EXPECT_EQ(msg.Subject(), "Plain hello");
  EXPECT_EQ(msg.HeaderLines().GetHeader("Message-ID"), articles[0].MessageId);
  ASSERT_EQ(msg.Parts().Count(), 1);
  auto* text = dynamic_cast<TVrText*>(msg.Parts()[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Body().ToVector(), std::vector<std::string>{articles[0].Text}); // ".dotline", "..twodots" unstuffed

  // By message id, and the subject's encoded words as the message decodes them.
  FClient.GetArticle(0, "subject.2@vorn.test", msg);
  EXPECT_EQ(msg.HeaderLines().GetHeader("Message-ID"), articles[1].MessageId);
  EXPECT_EQ(DecodeHeaderText(msg.HeaderLines().GetHeader("Subject")), "Caf\xC3\xA9 cr\xC3\xA8me");

  FClient.GetArticle(3, "", msg);
  EXPECT_EQ(msg.HeaderLines().GetHeader("Message-ID"), articles[2].MessageId);
  // Fetching cleared the message: one Message-ID line, not one per article fetched.
  int ids = 0;
  for (int i = 0; i < msg.HeaderLines().Count(); ++i)
    if (msg.HeaderLines().Get(i).rfind("Message-ID:", 0) == 0) ++ids;
  EXPECT_EQ(ids, 1);
  ASSERT_EQ(msg.Parts().Count(), 3); // the (empty) preamble, the text, the attachment
  auto* body = dynamic_cast<TVrText*>(msg.Parts()[1]);
  ASSERT_NE(body, nullptr);
  // The line break before the boundary belongs to the boundary.
  EXPECT_EQ(body->Body().ToVector(), std::vector<std::string>{"see attached"});
  auto* attachment = dynamic_cast<TVrAttachment*>(msg.Parts()[2]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->FileName(), "a.bin");
  EXPECT_EQ(FileBytes(attachment->DataFilePath()), TTestInn::AttachmentBytes());

  try {
    FClient.GetArticle(999, "", msg);
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 423);
  }
  FClient.GetArticle(4, "", msg);
  EXPECT_EQ(msg.HeaderLines().GetHeader("References"), "<plain.1@vorn.test>");
}

TEST_F(VrNNTPInn, LogsInWhereTheServerAsksAndReportsARefusedPassword) {
  FClient.SetPort(TTestInn::Shared().AuthPort());
  // Without a user name the server's 480 is the answer.
  FClient.Connect();
  try {
    FClient.SelectGroup(TTestInn::kGroup);
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 480);
  }
  // A user name set later: the 480 logs in and the command is sent again.
  FClient.SetUserName(TTestInn::kUser);
  FClient.SetPassword(TTestInn::kPassword);
  FClient.SelectGroup(TTestInn::kGroup);
  EXPECT_EQ(FClient.MsgHigh(), TTestInn::Articles().size());
  FClient.Disconnect();

  // With the user name set before, Connect logs in at once.
  FClient.Connect();
  EXPECT_EQ(Overview(), ExpectedOverview());
  FClient.Disconnect();

  FClient.SetPassword("wrong");
  try {
    FClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 481);
    EXPECT_EQ(e.Message().substr(0, 4), "481 ") << e.Message();
    EXPECT_GT(e.Message().size(), 4u);
  }
  EXPECT_FALSE(FClient.IsConnected());
}

TEST_F(VrNNTPInn, ReadsOverTlsVerifiedAgainstTheFixturesCA) {
  UseTls(TTestInn::Shared().CAFile());
  // The window's receive buffer: every record of the list is larger, so TLS holds bytes
  // the socket no longer shows as readable.
  FClient.SetRecvBufferSize(1024);
  FClient.Connect();
  const auto groups = Groups();
  EXPECT_EQ(groups.at("local.test"), "1-" + std::to_string(TTestInn::Articles().size()) + " y");
  EXPECT_EQ(groups.at("local.bulk.300"), "1-0 y");
  EXPECT_GE(groups.size(), static_cast<size_t>(TTestInn::kBulkGroups + 7));
  EXPECT_EQ(Overview(), ExpectedOverview());
  TVrMessage msg(nullptr);
  FClient.GetArticle(3, "", msg);
  ASSERT_EQ(msg.Parts().Count(), 3);
  auto* attachment = dynamic_cast<TVrAttachment*>(msg.Parts()[2]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(FileBytes(attachment->DataFilePath()), TTestInn::AttachmentBytes());
  FClient.Disconnect();
}

TEST_F(VrNNTPInn, RefusesAServerTheCADidNotSignOrThatCarriesAnotherName) {
  // The fixture's server certificate is self-made: the system's roots do not know it, nor
  // does it carry another name.
  struct Case {
    const char* Name;
    std::string CAFile;
    std::string Host;
  } cases[] = {
      {"system roots", "", "localhost"},
      {"other name", TTestInn::Shared().CAFile(), "news.vorn.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseTls(c.CAFile, c.Host);
    EXPECT_THROW(FClient.Connect(), EVrException);
    EXPECT_FALSE(FClient.IsConnected());
  }
}

} // namespace

namespace {

// A client that upgrades with STARTTLS, verifying the server against ACAFile and AName.
void UseStartTls(TVrNNTP& AClient, int APort, const std::string& ACAFile, const std::string& AName = "") {
  AClient.SetHost("127.0.0.1");
  AClient.SetPort(APort);
  AClient.SetUseTLS(TVrUseTLS::utStartTLS);
  AClient.SetAllowClearTextLogin(false);
  AClient.TLS().SSLOptions().SetRootCertFile(ACAFile);
  AClient.TLS().SetHostName(AName);
}

// STARTTLS on each door that offers it: innd's (after MODE READER), the reader that also
// takes the login in clear, and the one that takes it only over TLS. The login follows the
// handshake, the capabilities are those said over TLS, and the group and its overview are
// read over it.
TEST_F(VrNNTPInn, StartsTLSThenLogsInAndReadsAGroupVerifiedAgainstTheFixturesCA) {
  TTestInn& inn = TTestInn::Shared();
  struct Door {
    const char* Name;
    int Port;
    bool Login;
  } doors[] = {{"innd after MODE READER", inn.Port(), false},
               {"login also in clear", inn.AuthPort(), true},
               {"login only over TLS", inn.StartTlsPort(), true}};
  for (const Door& door : doors) {
    SCOPED_TRACE(door.Name);
    UseStartTls(FClient, door.Port, inn.CAFile(), "localhost");
    FClient.SetUserName(door.Login ? TTestInn::kUser : "");
    FClient.SetPassword(door.Login ? TTestInn::kPassword : "");
    FClient.SetRecvBufferSize(1024);
    FClient.Connect();
    EXPECT_TRUE(FClient.TLSActive());
    EXPECT_TRUE(FClient.HasCapability("READER"));
    EXPECT_FALSE(FClient.HasCapability("STARTTLS"));
    // What the capabilities said over TLS: loopback readers of innd's door may post.
    if (door.Port == inn.Port()) {
      EXPECT_TRUE(FClient.PostingAllowed()) << FClient.Capabilities().Text();
    }
    EXPECT_EQ(Overview(), ExpectedOverview());
    const auto groups = Groups();
    EXPECT_EQ(groups.at("local.bulk.300"), "1-0 y");
    TVrMessage msg(nullptr);
    FClient.GetArticle(3, "", msg);
    ASSERT_EQ(msg.Parts().Count(), 3);
    auto* attachment = dynamic_cast<TVrAttachment*>(msg.Parts()[2]);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(FileBytes(attachment->DataFilePath()), TTestInn::AttachmentBytes());
    FClient.Disconnect();
    EXPECT_FALSE(FClient.IsConnected());
  }
  // The same client, asked for no TLS, speaks in clear again on its next connection.
  FClient.SetUseTLS(TVrUseTLS::utNoTLS);
  FClient.SetUserName("");
  FClient.SetPort(inn.Port());
  FClient.Connect();
  EXPECT_FALSE(FClient.TLSActive());
  EXPECT_EQ(Overview(), ExpectedOverview());
}

// The door that wants TLS first refuses a login in clear with 483; a client that does not
// allow one sends none.
TEST_F(VrNNTPInn, TheEncryptedDoorRefusesALoginInClear) {
  FClient.SetPort(TTestInn::Shared().StartTlsPort());
  FClient.SetUserName(TTestInn::kUser);
  FClient.SetPassword(TTestInn::kPassword);
  try {
    FClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 483);
  }
  EXPECT_FALSE(FClient.IsConnected());
  FClient.SetAllowClearTextLogin(false);
  EXPECT_THROW(FClient.Connect(), EVrNNTPLoginNeedsTLS);
  EXPECT_FALSE(FClient.IsConnected());
}

// A server certificate the CA given did not sign (the TLS tests' own CA is another one), or
// that names another host: the handshake fails, the connection is closed, no login goes.
TEST_F(VrNNTPInn, StartTLSRefusesAServerOfAnotherCAOrName) {
  struct Case {
    const char* Name;
    std::string CAFile;
    std::string Host;
  } cases[] = {
      {"another CA", TestCertificates().Path("ca.pem"), "localhost"},
      {"another name", TTestInn::Shared().CAFile(), "news.vorn.test"},
  };
  ASSERT_EQ(TestCertificates().Failure, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UseStartTls(FClient, TTestInn::Shared().StartTlsPort(), c.CAFile, c.Host);
    FClient.SetUserName(TTestInn::kUser);
    FClient.SetPassword(TTestInn::kPassword);
    try {
      FClient.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrOSSLConnectError& e) {
      EXPECT_NE(e.Message().find("Error connecting"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(FClient.IsConnected());
    EXPECT_FALSE(FClient.TLSActive());
  }
}

} // namespace
