#include "vornlib/mail/VrSMTP.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestSmtpd.h"
#include "vornlib/core/VrException.h"

namespace vorn {
namespace {

using test::TestCertificates;

using test::TTestTLSSmtpd;

class SMTPTLSTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(TestCertificates().Failure, ""); }
  // A client of APort with the test CA, logging in as bob.
  void Prepare(TVrSMTP& ASmtp, int APort, TVrUseTLS AUseTLS) {
    ASmtp.SetHost("localhost");
    ASmtp.SetPort(APort);
    ASmtp.SetReplyTimeOut(30000);
    ASmtp.SetUseTLS(AUseTLS);
    ASmtp.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path("ca.pem"));
    ASmtp.SetAuthenticationType(TAuthenticationType::atAuto);
    ASmtp.SetUserId("bob");
    ASmtp.SetPassword("secret");
  }
  static void Fill(TVrMessage& AMsg, const std::string& ARecipient = "bob@vorn.test") {
    AMsg.From().SetAddress("alice@vorn.test");
    AMsg.Recipients().Add()->SetAddress(ARecipient);
    AMsg.SetSubject("Over TLS");
    AMsg.Body().Add("Hi Bob,");
  }
};

// STARTTLS on the submission port and TLS from the first byte: the message goes over TLS, the
// login (PLAIN, the better mechanism offered) only after the handshake, and the extensions are
// those the server offers over TLS.
TEST_F(SMTPTLSTest, SendsOverStartTLSAndImplicitTLSAndLogsInOnlyOverTLS) {
  struct Case {
    const char* Name;
    const char* Mode;
    TVrUseTLS UseTLS;
    TAuthenticationType Auth;
    const char* Mechanism;
  } cases[] = {
      {"STARTTLS", "starttls", TVrUseTLS::utStartTLS, TAuthenticationType::atAuto, "PLAIN"},
      {"implicit TLS", "implicit", TVrUseTLS::utImplicitTLS, TAuthenticationType::atLogin, "LOGIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestTLSSmtpd smtpd({"--mode", c.Mode});
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    TVrSMTP smtp;
    Prepare(smtp, smtpd.Port(), c.UseTLS);
    smtp.SetAuthenticationType(c.Auth);
    smtp.Connect();
    EXPECT_TRUE(smtp.TLSActive());
    EXPECT_FALSE(smtp.HasCapability("STARTTLS"));
    EXPECT_TRUE(smtp.HasCapability("auth"));
    EXPECT_EQ(smtp.CapabilityParams("SIZE"), "33554432");
    EXPECT_EQ(smtp.MaxMessageSize(), 33554432);
    TVrMessage msg;
    Fill(msg);
    smtp.Send(msg);
    smtp.Disconnect();
    const std::string envelope = smtpd.Stored(1, "json");
    EXPECT_NE(envelope.find("\"tls\": \"TLSv1.3\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("\"authenticated\": true"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find(std::string("\"mechanism\": \"") + c.Mechanism + "\", \"ok\": true, \"tls\": \"TLSv1.3\""),
              std::string::npos)
        << envelope;
    EXPECT_NE(smtpd.Stored(1, "eml").find("Hi Bob,"), std::string::npos);
  }
}

// Every way the protection can fail ends the connect with an error, and no credentials go:
// a certificate from another CA or for another name, a server that hides STARTTLS (a
// downgrade), one that answers it with an error, and a login over a clear connection while
// clear logins are not allowed.
TEST_F(SMTPTLSTest, RefusesEveryDowngradeAndSendsNoCredentialsInClear) {
  struct Case {
    const char* Name;
    std::vector<std::string> Options;
    TVrUseTLS UseTLS;
    const char* Root;
    const char* HostName;
    const char* Error; // the start of the message raised
  } cases[] = {
      {"another CA", {"--mode", "starttls"}, TVrUseTLS::utStartTLS, "other.pem", "", "Error connecting with SSL."},
      {"another name", {"--mode", "implicit"}, TVrUseTLS::utImplicitTLS, "ca.pem", "mail.example", "Error connecting"},
      {"STARTTLS stripped",
       {"--mode", "starttls", "--strip-starttls"},
       TVrUseTLS::utStartTLS,
       "ca.pem",
       "",
       "The SMTP server does not offer STARTTLS"},
      {"STARTTLS refused",
       {"--mode", "starttls", "--starttls-454"},
       TVrUseTLS::utStartTLS,
       "ca.pem",
       "",
       "4.7.0 TLS not available"},
      {"clear login refused",
       {"--mode", "plain"},
       TVrUseTLS::utNoTLS,
       "ca.pem",
       "",
       "The login was not sent: the connection is not encrypted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestTLSSmtpd smtpd(c.Options);
    ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
    TVrSMTP smtp;
    Prepare(smtp, smtpd.Port(), c.UseTLS);
    smtp.TLS().SSLOptions().SetRootCertFile(TestCertificates().Path(c.Root));
    smtp.TLS().SetHostName(c.HostName);
    smtp.SetAllowClearTextLogin(false);
    std::string error;
    try {
      smtp.Connect();
      TVrMessage msg;
      Fill(msg);
      smtp.Send(msg);
    } catch (const EVrException& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    smtp.Disconnect();
    EXPECT_EQ(smtpd.Log().find("auth {"), std::string::npos) << smtpd.Log();
    EXPECT_EQ(smtpd.Stored(1, "json"), "");
  }
}

// With UseExtensions and a server offering PIPELINING, the transaction's commands go in one
// write and come out as without it: messages arrive, a refused recipient is raised with the
// server's reply and nothing is delivered; SIZE stops a message too large before anything goes,
// and 8-bit text is announced as such.
TEST_F(SMTPTLSTest, PipelinesSizesAndAnnouncesEightBitWhereOffered) {
  TTestTLSSmtpd smtpd({"--mode", "starttls", "--pipelining", "--size", "4000"});
  ASSERT_TRUE(smtpd.Ready()) << smtpd.Failure();
  TVrSMTP smtp;
  Prepare(smtp, smtpd.Port(), TVrUseTLS::utStartTLS);
  smtp.SetUseExtensions(true);
  smtp.Connect();
  EXPECT_TRUE(smtp.HasCapability("PIPELINING"));
  EXPECT_EQ(smtp.MaxMessageSize(), 4000);

  TVrMessage first;
  Fill(first);
  smtp.Send(first);
  TVrMessage second;
  Fill(second);
  second.SetContentTransferEncoding("8bit");
  second.SetCharSet("utf-8");
  second.Body().Add(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  smtp.Send(second);
  EXPECT_NE(smtpd.Stored(2, "json").find("\"mail_options\": [\"BODY=8BITMIME\"]"), std::string::npos)
      << smtpd.Stored(2, "json");
  EXPECT_NE(smtpd.Stored(1, "json").find("\"mail_options\": []"), std::string::npos) << smtpd.Stored(1, "json");

  TVrMessage large;
  Fill(large);
  large.Body().Add(std::string(5000, 'x'));
  EXPECT_THROW(smtp.Send(large), EVrSMTPMessageTooLarge);

  TVrMessage refused;
  Fill(refused);
  refused.Recipients().Add()->SetAddress("refuse@vorn.test");
  try {
    smtp.Send(refused);
    ADD_FAILURE() << "a refused recipient was not raised";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    EXPECT_NE(std::string(e.what()).find("refuse@vorn.test"), std::string::npos) << e.what();
  }
  smtp.Disconnect();
  EXPECT_EQ(smtpd.Stored(3, "json"), "");
  // The 8-bit text arrived as it was written, not re-encoded.
  EXPECT_NE(smtpd.Stored(2, "eml").find("Gr\xC3\xBC"), std::string::npos);
}

} // namespace
} // namespace vorn
