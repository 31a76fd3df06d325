// formmail-cgi run as a real CGI program by lighttpd, asked by curl and by a real browser,
// sending to aiosmtpd (both on 127.0.0.1, started here); and its web module over a request
// made up in the test, for what lighttpd itself would refuse to pass on.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "programs/formmail-cgi/WebModule1.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestLighttpd.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestSmtpd.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {
namespace {

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// aiosmtpd, keeping every mail it takes (tests/support/vorn_smtpd.py).
class TTestSmtpd : public test::TTestDaemon {
public:
  TTestSmtpd()
      : TTestDaemon("python3", [](const test::TTempDir& ADir, int APort) -> std::vector<std::string> {
          ::mkdir((ADir / "out").c_str(), 0700);
          return {"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_smtpd.py", "--port", std::to_string(APort), "--dir",
                  ADir / "out"};
        }) {}
  /// The mails taken so far.
  int Count() const {
    int n = 0;
    if (DIR* dir = ::opendir((Dir() / "out").c_str())) {
      while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name).ends_with(".json")) ++n;
      ::closedir(dir);
    }
    return n;
  }
  /// Mail AIndex (from 1): "eml" as its data came, dots unstuffed, or "json", its envelope.
  std::string Stored(int AIndex, const char* AExt) const {
    char name[32];
    std::snprintf(name, sizeof name, "out/%03d.%s", AIndex, AExt);
    return ReadFile(Dir() / name);
  }
};

// How Python's email package reads a stored mail: one "name: value" line per header asked
// for (decoded), then the body's text as decoded (its CR LF kept), each value in JSON.
std::string PythonReads(const std::string& AFile) {
  return test::RunForOutput({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_mail_read.py", AFile});
}

class FormMailCGITest : public ::testing::Test {
protected:
  void TearDown() override {
    // The program's own standard error lands in lighttpd's log: a sanitizer's report too.
    if (Web) {
      const std::string log = Web->ErrorLog();
      EXPECT_FALSE(Contains(log, "Sanitizer") || Contains(log, "runtime error")) << log;
    }
  }
  // lighttpd running the program with these settings, and the sanitizers' own.
  bool StartWeb(std::map<std::string, std::string> AEnvironment = {}) {
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = ::getenv(name)) AEnvironment.emplace(name, value);
    if (Smtpd) AEnvironment.emplace("FORMMAIL_SMTP_PORT", std::to_string(Smtpd->Port()));
    Web = std::make_unique<test::TTestLighttpd>(VORN_PROGRAM_FILE, AEnvironment);
    return Web->Ready();
  }
  bool StartSmtpd() {
    Smtpd = std::make_unique<TTestSmtpd>();
    return Smtpd->Ready();
  }
  // The answer to a request: its status code, then "|", its headers and body.
  std::string Curl(std::vector<std::string> AArgs, const std::string& AQuery = "") {
    std::vector<std::string> args = {"curl", "-s", "-i", "--max-time", "30", "-w", "|%{http_code}"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    args.push_back(Web->ScriptURL() + AQuery);
    const std::string out = test::RunForOutput(args, nullptr, 40000);
    const size_t bar = out.rfind('|');
    return bar == std::string::npos ? out : out.substr(bar + 1) + "|" + out.substr(0, bar);
  }
  std::string Post(const std::string& ABody, std::vector<std::string> AExtra = {}) {
    AExtra.insert(AExtra.end(), {"--data-binary", ABody});
    return Curl(AExtra);
  }

  std::unique_ptr<TTestSmtpd> Smtpd;
  std::unique_ptr<test::TTestLighttpd> Web;
};

#define START_WEB(...)                                                                                                 \
  do {                                                                                                                 \
    if (test::FindProgram("lighttpd").empty()) VR_MISSING_PEER("lighttpd is not installed (scripts/install-deps.sh)"); \
    ASSERT_TRUE(StartWeb(__VA_ARGS__)) << Web->Failure();                                                              \
  } while (0)

#define START_SMTPD()                                                     \
  do {                                                                    \
    if (!StartSmtpd()) VR_MISSING_PEER("aiosmtpd: " << Smtpd->Failure()); \
  } while (0)

TEST_F(FormMailCGITest, AFirstGetShowsTheFormPostingBackToThisServerWhateverTheHostHeader) {
  START_WEB();
  const std::string action = "<form action = \"/cgi-bin/formmail-cgi\" method=\"post\">\r\n";
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-H", "Host: evil.example"}}) {
    SCOPED_TRACE(extra.empty() ? "own host" : extra[1]);
    const std::string page = Curl(extra);
    EXPECT_TRUE(page.starts_with("200|")) << page;
    EXPECT_TRUE(Contains(page, "Content-Type: text/html; charset=UTF-8\r\n")) << page;
    EXPECT_TRUE(Contains(page, "\r\n\r\n<html><head><title>VORN CGI Mailer Demo</title></head>\r\n")) << page;
    EXPECT_TRUE(Contains(page, action)) << page;
    EXPECT_FALSE(Contains(page, "evil.example")) << page;
    for (const char* input : {"name=\"sender\" size=\"30\"", "name=\"too\" size=\"30\"", "name=\"subject\" size=\"50\"",
                              "<textarea name=\"body\" cols=\"50\" rows=\"10\">", "name=\"host\" size=\"50\"",
                              "name=\"user\" size=\"50\"", "<input type=\"submit\" value=\"Send mail !\">"})
      EXPECT_TRUE(Contains(page, input)) << input;
  }
}

// Only a POST sends: fields in a query (a link, an <img> on any page) show the form.
TEST_F(FormMailCGITest, FieldsInAQueryOrAnEmptyPostShowTheFormAndSendNothing) {
  START_SMTPD();
  START_WEB();
  const std::string page = Curl(
      {}, "?sender=ann%40vorn.test&too=bob%40vorn.test&body=hi&host=127.0.0.1&user=ann&subject=s");
  EXPECT_TRUE(Contains(page, "<form action = ")) << page;
  EXPECT_TRUE(Contains(Post(""), "<form action = "));
  EXPECT_EQ(Smtpd->Count(), 0);
}

TEST_F(FormMailCGITest, ABlankPostListsTheFiveMessagesInOrder) {
  START_WEB();
  const std::string page = Post("sender=+&too=&subject=&body=%0D%0A+%09&host=&user=");
  EXPECT_TRUE(page.starts_with("200|")) << page;
  const std::string expected =
      "\r\n\r\n"
      "<html><head><title> Oops ! </title></head>\r\n"
      "<body>\r\n"
      "\r\n"
      "<h1><font color = \"Red\">Error !</h1>\r\n"
      "<p>\r\n"
      "<ul>\n"
      "<li>Cannot send without sender information ->->\n"
      "<li>Cannot send without recipient <i>(to)</i> information ->->\n"
      "<li>Ahhh come on ->->-> how about some text in the message? ->->\n"
      "<li>You must fill in the SMTP host name!\n"
      "<li>You must fill in the SMTP user name!</ul>\r\n"
      "\r\n"
      "</body>\r\n"
      "</html>\r\n";
  EXPECT_TRUE(page.ends_with(expected)) << page;
}

// No subject, two recipients in one field, a line holding only a period: aiosmtpd keeps the
// data unstuffed, so the period line arrives whole only when it was doubled on the wire (a
// lone "." would have ended the data there).
TEST_F(FormMailCGITest, APostedFormIsMailedWithItsFieldsAsTyped) {
  START_SMTPD();
  START_WEB();
  const std::string page = Post(
      "sender=ann%40vorn.test&too=bob%40vorn.test%2C+carol%40vorn.test&subject=&body=line1%0D%0A.%0D%0A..two%0D%0A"
      "fish+%26+chips%3D2&host=127.0.0.1&user=ann");
  EXPECT_TRUE(Contains(page, "<h1><font color = \"Green\">Wahoo!!!</h1>\r\n<p>\r\nMessage sent successfully !\r\n"))
      << page;
  ASSERT_EQ(Smtpd->Count(), 1);
  const std::string envelope = Smtpd->Stored(1, "json");
  EXPECT_TRUE(Contains(envelope, "\"mail_from\": \"ann@vorn.test\"")) << envelope;
  EXPECT_TRUE(Contains(envelope, "\"rcpt_tos\": [\"bob@vorn.test\", \"carol@vorn.test\"]")) << envelope;
  const std::string mail = Smtpd->Stored(1, "eml");
  EXPECT_TRUE(Contains(mail, "\r\n\r\nline1\r\n.\r\n..two\r\nfish & chips=2\r\n")) << mail;
  const std::string read = PythonReads(Smtpd->Dir() / "out/001.eml");
  for (const char* line :
       {"From: \"ann@vorn.test\"", "Sender: \"ann@vorn.test\"", "To: \"bob@vorn.test, carol@vorn.test\"",
        "Subject: \"<no subject>\"", "Content-Type: null", "X-Mailer: null", "defects: []",
        "body: \"line1\\r\\n.\\r\\n..two\\r\\nfish & chips=2\\r\\n\""})
    EXPECT_TRUE(Contains(read, line)) << line << "\n" << read;
}

// What the server said goes into the page as text: its "<address>" is not markup.
TEST_F(FormMailCGITest, ARefusedRecipientEndsInTheErrorPageWithTheReplyEscaped) {
  START_SMTPD();
  START_WEB();
  const std::string page = Post(
      "sender=ann%40vorn.test&too=refuse%40vorn.test&subject=s&body=b&host=127.0.0.1&user=ann");
  EXPECT_TRUE(Contains(page, "<h1><font color = \"Red\">Error !</h1>")) << page;
  EXPECT_TRUE(Contains(page, "<ul>\n<li>")) << page;
  EXPECT_TRUE(Contains(page, "&lt;refuse@vorn.test&gt;: Recipient address rejected</ul>")) << page;
  EXPECT_FALSE(Contains(page, "<refuse@")) << page;
  EXPECT_EQ(Smtpd->Count(), 0);
}

TEST_F(FormMailCGITest, ASilentServerEndsInTheErrorPageOnceTheReplyTimeOutPasses) {
  test::TTestListener silent; // connections complete in its backlog; no word is ever said
  START_WEB({{"FORMMAIL_SMTP_PORT", std::to_string(silent.Port())}, {"FORMMAIL_REPLY_TIMEOUT", "1000"}});
  const std::string page = Post("sender=a%40vorn.test&too=b%40vorn.test&body=b&host=127.0.0.1&user=a");
  EXPECT_TRUE(page.starts_with("200|")) << page;
  EXPECT_TRUE(Contains(page, "<ul>\n<li>Socket Error # 10060\r\nConnection timed out.</ul>")) << page;
}

TEST_F(FormMailCGITest, TheHostListDecidesWhereTheFormSends) {
  START_SMTPD();
  struct Case {
    const char* Hosts;
    bool Sends;
  };
  const Case cases[] = {{"mail.vorn.test", false}, {"mail.vorn.test, 127.0.0.1", true}, {"", true}};
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hosts);
    START_WEB({{"FORMMAIL_SMTP_HOSTS", c.Hosts}});
    const std::string page = Post("sender=a%40vorn.test&too=b%40vorn.test&body=b&host=127.0.0.1&user=a");
    if (c.Sends) ++sent;
    else
      EXPECT_TRUE(Contains(page,
                           "<ul>\n<li>The SMTP host &quot;127.0.0.1&quot; is not one this form may send "
                           "through.</ul>"))
          << page;
    EXPECT_EQ(Smtpd->Count(), sent) << page;
  }
}

TEST_F(FormMailCGITest, ABodyOverOneMebibyteEndsInTheErrorPage) {
  START_SMTPD();
  START_WEB();
  const std::string fields = "sender=a%40vorn.test&too=b%40vorn.test&host=127.0.0.1&user=a&body=";
  test::TTempDir dir;
  std::ofstream(dir / "big") << fields << std::string((1 << 20) + 1 - fields.size(), 'x');
  const std::string page = Curl({"--data-binary", "@" + dir / "big"});
  EXPECT_TRUE(Contains(page,
                       "<ul>\n<li>The request body of 1048577 bytes is larger than the 1048576 bytes "
                       "allowed.</ul>"))
      << page.substr(0, 2000);
  EXPECT_EQ(Smtpd->Count(), 0);
}

// The TLS choice and the account come from the environment: STARTTLS and TLS from the first
// byte with the test CA, the login (only over TLS, as the server in starttls mode demands)
// with the account of the environment, never the one typed into the form. A hidden STARTTLS,
// a certificate it cannot check and a TLS word that names no choice end in the error page, with
// no password sent and nothing delivered.
TEST_F(FormMailCGITest, TheTLSChoiceAndTheAccountComeFromTheEnvironment) {
  ASSERT_EQ(test::TestCertificates().Failure, "");
  const std::string ca = test::TestCertificates().Path("ca.pem");
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const char* TLS;
    std::string CA;
    const char* User;
    const char* Failure; // "" when the mail goes
  } cases[] = {
      {"STARTTLS", {"--mode", "starttls", "--auth-required"}, "starttls", ca, "bob", ""},
      {"TLS from the first byte", {"--mode", "implicit", "--auth-required"}, "Implicit", ca, "bob", ""},
      {"STARTTLS without a login", {"--mode", "starttls"}, "starttls", ca, "", ""},
      {"STARTTLS hidden",
       {"--mode", "starttls", "--strip-starttls"},
       "starttls",
       ca,
       "bob",
       "The SMTP server does not offer STARTTLS"},
      {"the system's roots", {"--mode", "starttls"}, "starttls", "", "bob", "Error connecting with SSL."},
      {"a TLS word of no choice",
       {"--mode", "starttls"},
       "ssl",
       ca,
       "bob",
       "The TLS choice &quot;ssl&quot; is not one of none, starttls and implicit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestTLSSmtpd smtpd(c.Options);
    if (!smtpd.Ready()) VR_MISSING_PEER("aiosmtpd: " << smtpd.Failure());
    START_WEB({{"FORMMAIL_SMTP_PORT", std::to_string(smtpd.Port())},
               {"FORMMAIL_SMTP_TLS", c.TLS},
               {"FORMMAIL_SMTP_CA", c.CA},
               {"FORMMAIL_SMTP_USER", c.User},
               {"FORMMAIL_SMTP_PASSWORD", "secret"}});
    const std::string page = Post("sender=a%40vorn.test&too=b%40vorn.test&body=b&host=127.0.0.1&user=mallory");
    if (*c.Failure) {
      EXPECT_TRUE(Contains(page, "<h1><font color = \"Red\">Error !</h1>")) << page;
      EXPECT_TRUE(Contains(page, std::string("<ul>\n<li>") + c.Failure)) << page;
      EXPECT_FALSE(Contains(smtpd.Log(), "auth {")) << smtpd.Log();
      EXPECT_EQ(smtpd.Count(), 0);
      continue;
    }
    EXPECT_TRUE(Contains(page, "Message sent successfully !")) << page;
    ASSERT_EQ(smtpd.Count(), 1);
    const std::string envelope = smtpd.Stored(1, "json");
    EXPECT_TRUE(Contains(envelope, "\"tls\": \"TLSv1.3\"")) << envelope;
    EXPECT_TRUE(Contains(envelope, *c.User ? "\"authenticated\": true" : "\"authenticated\": false")) << envelope;
    EXPECT_FALSE(Contains(smtpd.Log(), "\"ok\": false")) << smtpd.Log();
  }
}

// A real browser fills in the form (with text beyond ASCII and markup) and submits it; the
// mail carries what was typed.
TEST_F(FormMailCGITest, ABrowserSubmitsTheFormAndTheMailCarriesWhatWasTyped) {
  const std::string driver = std::string(VORN_BROWSER_DIR) + "/node_modules/playwright-core";
  if (test::FindProgram("chromium").empty() || test::FindProgram("node").empty() || !DirectoryExists(driver)) {
    VR_MISSING_PEER("chromium, node or the browser driver is missing (scripts/install-deps.sh installs them)");
  }
  START_SMTPD();
  START_WEB();
  test::TTempDir dir;
  const std::string shot = dir / "form.png";
  int code = -1;
  const std::string out = test::RunForOutput(
      {"node", std::string(VORN_BROWSER_DIR) + "/formmail.js", Web->ScriptURL(), shot}, &code, 90000);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Contains(out, "page=Wahoo!!!")) << out;
  EXPECT_TRUE(FileExists(shot));
  ASSERT_EQ(Smtpd->Count(), 1) << out;
  const std::string envelope = Smtpd->Stored(1, "json");
  EXPECT_TRUE(Contains(envelope, "\"rcpt_tos\": [\"bob@vorn.test\"]")) << envelope;
  const std::string read = PythonReads(Smtpd->Dir() / "out/001.eml");
  // The typed texts, as the driver has them (formmail.js), in JSON's escapes.
  for (const char* line :
       {"From: \"ann@vorn.test\"", "Subject: \"Gr\\u00fc\\u00dfe <b>aus</b> K\\u00f6ln\"", "defects: []",
        "body: \"Caf\\u00e9 cr\\u00e8me \\u20ac5 & <i>more</i>\\r\\n.\\r\\nlast line\\r\\n\""})
    EXPECT_TRUE(Contains(read, line)) << line << "\n" << read;
}

// A server that takes its name from the Host header (lighttpd without server.name) passes
// the client's choice on as SERVER_NAME: the form still posts to this script, by its path.
TEST(FormMailWebModule, TheFormPostsToTheScriptsOwnPathWhateverTheServerName) {
  TStringList env;
  env.Add("REQUEST_METHOD=GET");
  env.Add("HTTP_HOST=evil.example:8080");
  env.Add("SERVER_NAME=evil.example");
  env.Add("SERVER_PORT=8080");
  env.Add("SCRIPT_NAME=/cgi-bin/formmail-cgi");
  TVrCGIRequest request(env, nullptr);
  TVrCGIResponse response;
  TWebModule1 module(nullptr);
  ASSERT_TRUE(module.DispatchRequest(request, response));
  EXPECT_TRUE(Contains(response.Content(), "<form action = \"/cgi-bin/formmail-cgi\" method=\"post\">"))
      << response.Content();
  EXPECT_FALSE(Contains(response.Content(), "evil.example")) << response.Content();
}

// The module itself, over a request no web server in front would pass on.
TEST(FormMailWebModule, EveryValueFromTheRequestIsEscapedInThePage) {
  TStringList env;
  env.Add("REQUEST_METHOD=GET");
  env.Add("HTTP_HOST=x\"><script>alert(1)</script>");
  env.Add("SCRIPT_NAME=/cgi-bin/f'<b>");
  TVrCGIRequest request(env, nullptr);
  TVrCGIResponse response;
  TWebModule1 module(nullptr);
  ASSERT_TRUE(module.DispatchRequest(request, response));
  EXPECT_TRUE(Contains(response.Content(), "<form action = \"/cgi-bin/f&#39;&lt;b&gt;\" method=\"post\">"))
      << response.Content();
  EXPECT_FALSE(Contains(response.Content(), "script&gt;alert")) << response.Content();

  // Neither GET nor POST: the error page with an empty list.
  TStringList put;
  put.Add("REQUEST_METHOD=PUT");
  TVrCGIRequest putRequest(put, nullptr);
  TVrCGIResponse putResponse;
  TWebModule1 putModule(nullptr);
  putModule.DispatchRequest(putRequest, putResponse);
  EXPECT_TRUE(Contains(putResponse.Content(), "<p>\r\n<ul></ul>\r\n")) << putResponse.Content();
}

} // namespace
} // namespace vorn
