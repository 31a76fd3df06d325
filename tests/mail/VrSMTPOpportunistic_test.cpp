// STARTTLS when offered, after a connect without TLS, as mail servers deliver to each other:
// the connection is encrypted where the exchanger offers it (its certificate unchecked), stays
// in clear where it does not or refuses, and a handshake that fails closes it.

#include "vornlib/mail/VrSMTP.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestSmtpd.h"
#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

using test::TestCertificates;

class SMTPOpportunisticTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(TestCertificates().Failure, ""); }
  // As between mail servers: no TLS asked for at connect, no certificate checked.
  static void Prepare(TVrSMTP& ASmtp, int APort) {
    ASmtp.SetHost("127.0.0.1");
    ASmtp.SetPort(APort);
    ASmtp.SetReplyTimeOut(30000);
    ASmtp.TLS().SetVerifyCertificate(false);
  }
  static void Fill(TVrMessage& AMsg) {
    AMsg.From().SetAddress("alice@vorn.test");
    AMsg.Recipients().Add()->SetAddress("bob@vorn.test");
    AMsg.SetSubject("Opportunistic");
    AMsg.Body().Add("Hi Bob,");
  }
};

// Offered: encrypted, the extensions read again over TLS (STARTTLS gone). Not offered, or
// answered 454: false and the connection goes on in clear. The server in starttls mode takes
// no mail in clear, so that a mail delivered there shows that TLS really started.
TEST_F(SMTPOpportunisticTest, EncryptsWhereOfferedAndGoesOnInClearOtherwise) {
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    bool Encrypted;
    const char* Tls;       // the envelope's "tls"
    const char* SendError; // "" when the mail is taken
  } cases[] = {
      {"offered", {"--mode", "starttls"}, true, "\"tls\": \"TLSv1.3\"", ""},
      {"not offered", {"--mode", "plain"}, false, "\"tls\": null", ""},
      {"refused with 454", {"--mode", "starttls", "--starttls-454"}, false, "", "530"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestTLSSmtpd smtpd(c.Options);
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    TVrSMTP smtp;
    Prepare(smtp, smtpd.Port());
    smtp.Connect();
    EXPECT_EQ(smtp.StartTLSIfOffered(), c.Encrypted);
    EXPECT_EQ(smtp.TLSActive(), c.Encrypted);
    EXPECT_TRUE(smtp.IsConnected());
    if (c.Encrypted) {
      EXPECT_FALSE(smtp.HasCapability("STARTTLS"));
    }
    // Asked again, nothing more happens.
    EXPECT_FALSE(smtp.StartTLSIfOffered());
    TVrMessage msg;
    Fill(msg);
    std::string error;
    try {
      smtp.Send(msg);
    } catch (const EVrException& e) {
      error = e.what();
    }
    if (*c.SendError) {
      // In clear, the server's own demand for TLS is the answer.
      EXPECT_NE(error.find(c.SendError), std::string::npos) << error;
      EXPECT_TRUE(smtp.IsConnected());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_NE(smtpd.Stored(1, "json").find(c.Tls), std::string::npos) << smtpd.Stored(1, "json");
    }
    smtp.Disconnect();
  }
}

// A server that says yes and then speaks no TLS: the handshake's error is raised and the
// connection is closed (nothing more can be said on it in clear or otherwise).
TEST_F(SMTPOpportunisticTest, AFailedHandshakeClosesTheConnection) {
  test::TScriptedPeer peer;
  peer.SendLine("220 peer").ReadLine().Send("250-peer\r\n250 STARTTLS\r\n");
  peer.ReadLine().SendLine("220 go ahead").Send("this is not TLS at all\r\n").ReadUntilClose();
  peer.Start();
  TVrSMTP smtp;
  Prepare(smtp, peer.Port());
  smtp.Connect();
  EXPECT_THROW(smtp.StartTLSIfOffered(), EVrException);
  EXPECT_FALSE(smtp.IsConnected());
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  ASSERT_GE(peer.Lines().size(), 2u);
  EXPECT_EQ(peer.Lines()[1], "STARTTLS");
}

} // namespace
} // namespace vorn
