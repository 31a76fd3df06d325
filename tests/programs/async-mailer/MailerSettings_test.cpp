// async-mailer's settings file: the six keys of section "SMTP" round trip, the file is the
// user's alone and never holds the password in clear (one written in clear by hand is read
// and rewritten protected), and a TLS word that names no choice is an error, not "none".

#include "programs/async-mailer/MailerSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "programs/common/VrSecretStore.h"
#include "tests/support/VrTempDir.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {
namespace {

class MailerSettingsTest : public ::testing::Test {
protected:
  // Without the desktop's secret service the tests neither need nor touch the user's own; a stored
  // password must then be of kind skSealed.
  MailerSettingsTest() { Store.SetUseSecretService(false); }
  void WriteByHand(const std::string& AText) {
    ForceDirectories(ExtractFileDir(File));
    TStringList lines;
    lines.SetText(AText);
    lines.SaveToFile(File);
    // Looser than the 0600 the program leaves, so a test that expects 0600 afterwards proves that
    // the load tightened it.
    ASSERT_EQ(::chmod(File.c_str(), 0644), 0);
  }
  mode_t Mode() const {
    struct stat info {};
    // The mask drops the file type bits. A file that is missing gives 0, which matches no expected
    // mode.
    return ::stat(File.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
  // Must stay the first member: File and Store are initialised from it, in the order of
  // declaration.
  test::TTempDir Dir;
  std::string File = Dir / "async-mailer/async-mailer.ini";
  TVrSecretStore Store{"async-mailer", Dir / "vorn/secret.key"};
};

TEST_F(MailerSettingsTest, AFirstStartKeepsTheDefaultsAndTheFileHoldsEveryKeyWithThePasswordProtected) {
  TMailerSettings settings;
  // Nothing exists at this path yet, and that is not an error.
  LoadMailerSettings(File, Store, settings);
  EXPECT_EQ(settings.Host, "");
  EXPECT_EQ(settings.Port, 25);
  EXPECT_EQ(settings.UseTLS, TVrUseTLS::utNoTLS);
  EXPECT_EQ(settings.UserName, "");
  EXPECT_EQ(settings.Password, "");
  EXPECT_EQ(settings.RootCertFile, "");

  const TVrUseTLS choices[] = {TVrUseTLS::utStartTLS, TVrUseTLS::utImplicitTLS, TVrUseTLS::utNoTLS};
  const char* const words[] = {"starttls", "implicit", "none"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(words[i]);
    settings.Host = "smtp.example.test";
    // Ports 587, 588 and 589, so each round has to replace what the last one wrote.
    settings.Port = 587 + i;
    settings.UseTLS = choices[i];
    settings.UserName = "bob";
    settings.Password = "hunter22";
    settings.RootCertFile = "/opt/ca.pem";
    StoreMailerSettings(File, Store, settings);
    EXPECT_EQ(Mode(), 0600u);
    const std::string text = ReadFileBytes(File);
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
    // Reads the raw keys without LoadMailerSettings, since a mistake made alike in storing and
    // loading would cancel out in the round trip below.
    TIniFile ini(File);
    EXPECT_EQ(ini.ReadString("SMTP", "TLS", ""), words[i]);
    EXPECT_EQ(ini.ReadInteger("SMTP", "Port", 0), 587 + i);
    EXPECT_EQ(TVrSecretStore::KindOf(ini.ReadString("SMTP", "Password", "")), TVrSecretKind::skSealed);

    // A new object, so that the values can only come from the file or the defaults.
    TMailerSettings again;
    LoadMailerSettings(File, Store, again);
    EXPECT_EQ(again.Host, "smtp.example.test");
    EXPECT_EQ(again.Port, 587 + i);
    EXPECT_EQ(again.UseTLS, choices[i]);
    EXPECT_EQ(again.UserName, "bob");
    EXPECT_EQ(again.Password, "hunter22");
    EXPECT_EQ(again.RootCertFile, "/opt/ca.pem");
  }
}

TEST_F(MailerSettingsTest, AClearPasswordWrittenByHandIsReadAndRewrittenProtected) {
  // "Implicit" has a capital here although "implicit" is what gets stored: the word is matched
  // without regard to case.
  WriteByHand("[SMTP]\nHost_Name=mail.local\nPort=465\nTLS=Implicit\nUser_Name=bob\nPassword=clear-typed\n");
  TMailerSettings settings;
  LoadMailerSettings(File, Store, settings);
  EXPECT_EQ(settings.Host, "mail.local");
  EXPECT_EQ(settings.Port, 465);
  EXPECT_EQ(settings.UseTLS, TVrUseTLS::utImplicitTLS);
  EXPECT_EQ(settings.Password, "clear-typed");
  // StoreMailerSettings is not called in this test; loading alone has rewritten the file.
  const std::string text = ReadFileBytes(File);
  EXPECT_EQ(text.find("clear-typed"), std::string::npos) << text;
  EXPECT_EQ(Mode(), 0600u);
}

TEST_F(MailerSettingsTest, ATLSWordThatNamesNoChoiceIsAnErrorAndTheRestIsRead) {
  // The empty word counts as well: a TLS key present without a value is an error, whereas a
  // missing file leaves utNoTLS in place.
  for (const char* word : {"ssl", "yes", ""}) {
    SCOPED_TRACE(word);
    WriteByHand(std::string("[SMTP]\nHost_Name=mail.local\nUser_Name=bob\nTLS=") + word + "\n");
    TMailerSettings settings;
    // Set to something other than the default, so the check at the end can tell a value left alone
    // from one reset to utNoTLS.
    settings.UseTLS = TVrUseTLS::utStartTLS;
    try {
      LoadMailerSettings(File, Store, settings);
      ADD_FAILURE() << "no error";
    } catch (const EVrException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("The TLS choice \"") + word + "\" is not one of none, starttls and implicit.");
    }
    // The error comes only after the other keys are read, so a caller that catches it still has
    // the host and user name.
    EXPECT_EQ(settings.Host, "mail.local");
    EXPECT_EQ(settings.UserName, "bob");
    EXPECT_EQ(settings.UseTLS, TVrUseTLS::utStartTLS);
  }
}

} // namespace
} // namespace vorn
