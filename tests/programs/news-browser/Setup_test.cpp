// news-browser's settings file and settings dialog: the eight keys of section "Server"
// round trip, the file is the user's alone and never holds the password or the key's pass
// phrase in clear (a clear one of an older file is read and rewritten protected), and the
// dialog's SSL check box moves the port only when the user clicks it.

#include "programs/news-browser/Setup.h"

#include <QTimer>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <string>

#include "programs/common/VrSecretStore.h"
#include "programs/news-browser/NewsSettings.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {
namespace {

class NewsSettingsTest : public ::testing::Test {
protected:
  NewsSettingsTest() { Store.SetUseSecretService(false); }
  test::TTempDir Dir;
  std::string File = Dir / "news-browser/news-browser.ini";
  TVrSecretStore Store{"news-browser", Dir / "vorn/secret.key"};
};

TEST_F(NewsSettingsTest, AFirstStartKeepsTheDefaultsAndTheFileHoldsEveryKeyProtected) {
  TNewsSettings settings = TNewsSettings::Defaults("/opt/certs");
  LoadNewsSettings(File, Store, settings);
  EXPECT_EQ(settings.Host, "127.0.0.1");
  EXPECT_EQ(settings.Port, 119);
  EXPECT_FALSE(settings.UseSSL);
  EXPECT_EQ(settings.Root, "/opt/certs/CAcert.pem");
  EXPECT_EQ(settings.Certificate, "/opt/certs/WSScert.pem");
  EXPECT_EQ(settings.Key, "/opt/certs/WSSkey.pem");
  EXPECT_EQ(settings.KeyPassPhrase, "abcd");

  settings.Host = "news.example.test";
  settings.Port = 21563;
  settings.UserID = "bob";
  settings.Password = "hunter22";
  settings.UseSSL = true;
  settings.KeyPassPhrase = "wxyz";
  StoreNewsSettings(File, Store, settings);

  struct stat info {};
  ASSERT_EQ(::stat(File.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadFileBytes(File);
  EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
  EXPECT_EQ(text.find("wxyz"), std::string::npos) << text;
  TIniFile ini(File);
  EXPECT_EQ(ini.ReadString("Server", "Host_Name", ""), "news.example.test");
  EXPECT_EQ(ini.ReadInteger("Server", "Port", 0), 21563);
  EXPECT_EQ(ini.ReadString("Server", "User_ID", ""), "bob");
  EXPECT_EQ(ini.ReadString("Server", "Use_SSL", ""), "1");
  EXPECT_EQ(ini.ReadString("Server", "Root", ""), "/opt/certs/CAcert.pem");
  EXPECT_EQ(TVrSecretStore::KindOf(ini.ReadString("Server", "Password", "")), TVrSecretKind::skSealed);

  TNewsSettings again;
  LoadNewsSettings(File, Store, again);
  EXPECT_EQ(again.Host, settings.Host);
  EXPECT_EQ(again.Port, settings.Port);
  EXPECT_EQ(again.UserID, settings.UserID);
  EXPECT_EQ(again.Password, "hunter22");
  EXPECT_TRUE(again.UseSSL);
  EXPECT_EQ(again.Certificate, settings.Certificate);
  EXPECT_EQ(again.Key, settings.Key);
  EXPECT_EQ(again.KeyPassPhrase, "wxyz");
}

TEST_F(NewsSettingsTest, AnOlderFileWithAClearPasswordIsReadAndRewrittenProtected) {
  ForceDirectories(ExtractFileDir(File));
  TStringList old;
  old.SetText("[Server]\nHost_Name=news.local\nPort=119\nUser_ID=bob\nPassword=clear-old\nUse_SSL=0\n");
  old.SaveToFile(File);
  ASSERT_EQ(::chmod(File.c_str(), 0644), 0);

  TNewsSettings settings;
  LoadNewsSettings(File, Store, settings);
  EXPECT_EQ(settings.Host, "news.local");
  EXPECT_EQ(settings.Password, "clear-old");
  const std::string text = ReadFileBytes(File);
  EXPECT_EQ(text.find("clear-old"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(File.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A password that was changed in the file is reported; the other settings still apply.
  TIniFile(File).WriteString("Server", "Password", std::string(TVrSecretStore::kSealedMarker) + "AAAA");
  TNewsSettings damaged;
  EXPECT_THROW(LoadNewsSettings(File, Store, damaged), EVrSecretStoreError);
  EXPECT_EQ(damaged.Host, "news.local");
}

// The TLS mode: Use_SSL keeps its meaning (TLS from the first byte) and TLS_Mode adds
// STARTTLS; a file of an older program, or one written by hand, reads as it was meant.
TEST_F(NewsSettingsTest, TheTLSModeRoundTripsAndOlderFilesKeepTheirMeaning) {
  struct Stored {
    bool UseSSL;
    bool StartTLS;
    const char* UseSSLKey;
    const char* Mode;
  } stored[] = {{false, false, "0", "none"}, {false, true, "0", "starttls"}, {true, false, "1", "tls"}};
  for (const Stored& c : stored) {
    SCOPED_TRACE(c.Mode);
    TNewsSettings settings;
    settings.UseSSL = c.UseSSL;
    settings.StartTLS = c.StartTLS;
    StoreNewsSettings(File, Store, settings);
    TIniFile ini(File);
    EXPECT_EQ(ini.ReadString("Server", "Use_SSL", ""), c.UseSSLKey);
    EXPECT_EQ(ini.ReadString("Server", "TLS_Mode", ""), c.Mode);
    TNewsSettings again;
    again.StartTLS = !c.StartTLS;
    LoadNewsSettings(File, Store, again);
    EXPECT_EQ(again.UseSSL, c.UseSSL);
    EXPECT_EQ(again.StartTLS, c.StartTLS);
  }
  struct Old {
    const char* Name;
    const char* Lines;
    bool UseSSL;
    bool StartTLS;
  } old[] = {
      {"TLS before the mode key", "Use_SSL=1\n", true, false},
      {"plain before the mode key", "Use_SSL=0\n", false, false},
      {"TLS turned on by an older program", "Use_SSL=1\nTLS_Mode=starttls\n", true, true},
      {"the mode alone", "TLS_Mode=TLS\n", true, false},
      {"STARTTLS alone", "TLS_Mode=starttls\n", false, true},
      {"a mode not known", "Use_SSL=0\nTLS_Mode=maybe\n", false, false},
  };
  for (const Old& c : old) {
    SCOPED_TRACE(c.Name);
    TStringList file;
    file.SetText(std::string("[Server]\nHost_Name=news.local\n") + c.Lines);
    file.SaveToFile(File);
    TNewsSettings settings;
    LoadNewsSettings(File, Store, settings);
    EXPECT_EQ(settings.UseSSL, c.UseSSL);
    // Beside TLS from the first byte STARTTLS is not used: the window takes UseSSL first.
    EXPECT_EQ(settings.StartTLS, c.StartTLS);
  }
}

class SetupDialogTest : public test::TVrFormTest {
protected:
  TVrFormPtr<TfrmNewsSetup> Dialog = VrCreateForm<TfrmNewsSetup>();
};

TEST_F(SetupDialogTest, TheCheckBoxOpensTheTLSControlsAndOnlyAClickMovesThePort) {
  TfrmNewsSetup& dialog = *Dialog;
  EXPECT_EQ(dialog.Caption(), "Dialog");
  EXPECT_EQ(dialog.spnedtPort->value(), 119);
  EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.chkUseSSL->text(), "This server requires SS&L");
  EXPECT_EQ(dialog.odlgRoot->windowTitle(), "SSL Root FIle");
  for (QWidget* control : {static_cast<QWidget*>(dialog.edtCert), static_cast<QWidget*>(dialog.bbtnKey),
                           static_cast<QWidget*>(dialog.lblRootFile)})
    EXPECT_FALSE(control->isEnabled()) << VrFromQ(control->objectName());

  // Filling the dialog from the settings keeps a server's own TLS port.
  dialog.spnedtPort->setValue(21563);
  dialog.SetUseSSL(true);
  EXPECT_EQ(dialog.spnedtPort->value(), 21563);
  EXPECT_TRUE(dialog.edtCert->isEnabled());
  EXPECT_TRUE(dialog.bbtnRoot->isEnabled());

  // The user's clicks switch the port, whatever was typed before.
  dialog.show();
  struct TClick {
    int TypedPort;
    bool Checked;
    int Port;
  } clicks[] = {{21563, false, 119}, {8119, true, 563}, {563, false, 119}};
  for (const TClick& click : clicks) {
    SCOPED_TRACE(click.TypedPort);
    dialog.spnedtPort->setValue(click.TypedPort);
    QTest::mouseClick(dialog.chkUseSSL, Qt::LeftButton, {}, QPoint(5, dialog.chkUseSSL->height() / 2));
    EXPECT_EQ(dialog.chkUseSSL->isChecked(), click.Checked);
    EXPECT_EQ(dialog.spnedtPort->value(), click.Port);
    EXPECT_EQ(dialog.edtKey->isEnabled(), click.Checked);
    // The edits look open (window colour) or closed (button face).
    const QColor expected = QApplication::palette().color(click.Checked ? QPalette::Base : QPalette::Button);
    EXPECT_EQ(dialog.edtRoot->palette().color(QPalette::Disabled, QPalette::Base), expected);
  }
}

// The choice of none, STARTTLS or TLS: the user's choice moves the port (563 for TLS from
// the first byte, else 119) and the check box, filling the dialog keeps the port, and the
// certificate files open for both kinds of TLS.
TEST_F(SetupDialogTest, TheTLSChoiceMovesThePortOnlyWhenTheUserChoosesIt) {
  TfrmNewsSetup& dialog = *Dialog;
  EXPECT_EQ(dialog.TLSChoice(), TfrmNewsSetup::tcNone);
  EXPECT_EQ(dialog.cmbTLS->count(), 3);
  EXPECT_EQ(dialog.cmbTLS->itemText(TfrmNewsSetup::tcStartTLS), "STARTTLS");
  dialog.spnedtPort->setValue(21563);
  dialog.SetTLSChoice(TfrmNewsSetup::tcTLS);
  EXPECT_TRUE(dialog.chkUseSSL->isChecked());
  EXPECT_EQ(dialog.spnedtPort->value(), 21563);
  dialog.SetTLSChoice(TfrmNewsSetup::tcStartTLS);
  EXPECT_FALSE(dialog.chkUseSSL->isChecked());
  EXPECT_TRUE(dialog.edtRoot->isEnabled());
  EXPECT_EQ(dialog.spnedtPort->value(), 21563);

  struct TChoice {
    TfrmNewsSetup::TTLSChoice Choice;
    int Port;
    bool Checked;
    bool Files;
  } choices[] = {{TfrmNewsSetup::tcTLS, 563, true, true},
                 {TfrmNewsSetup::tcStartTLS, 119, false, true},
                 {TfrmNewsSetup::tcNone, 119, false, false},
                 {TfrmNewsSetup::tcTLS, 563, true, true},
                 {TfrmNewsSetup::tcNone, 119, false, false}};
  for (const TChoice& c : choices) {
    SCOPED_TRACE(c.Choice);
    dialog.spnedtPort->setValue(8119);
    // As the user picks an item.
    dialog.cmbTLS->setCurrentIndex(c.Choice);
    emit dialog.cmbTLS->activated(c.Choice);
    EXPECT_EQ(dialog.TLSChoice(), c.Choice);
    EXPECT_EQ(dialog.spnedtPort->value(), c.Port);
    EXPECT_EQ(dialog.chkUseSSL->isChecked(), c.Checked);
    EXPECT_EQ(dialog.edtCert->isEnabled(), c.Files);
  }
  // The check box moves the choice: on is TLS, off from TLS is none.
  dialog.show();
  dialog.SetTLSChoice(TfrmNewsSetup::tcStartTLS);
  QTest::mouseClick(dialog.chkUseSSL, Qt::LeftButton, {}, QPoint(5, dialog.chkUseSSL->height() / 2));
  EXPECT_EQ(dialog.TLSChoice(), TfrmNewsSetup::tcTLS);
  EXPECT_EQ(dialog.spnedtPort->value(), 563);
  QTest::mouseClick(dialog.chkUseSSL, Qt::LeftButton, {}, QPoint(5, dialog.chkUseSSL->height() / 2));
  EXPECT_EQ(dialog.TLSChoice(), TfrmNewsSetup::tcNone);
  EXPECT_EQ(dialog.spnedtPort->value(), 119);
}

TEST_F(SetupDialogTest, ABrowseButtonOffersTheEditsFileAndTakesTheOneChosen) {
  test::TTempDir dir;
  const std::string chosen = dir / "client.pem";
  TStringList().SaveToFile(chosen);
  TfrmNewsSetup& dialog = *Dialog;
  dialog.SetUseSSL(true);
  dialog.edtCert->setText(VrToQ(dir / "old.pem"));
  std::string offered;
  // The file dialog runs modally; the "user" picks a file in it.
  QTimer::singleShot(0, &dialog, [&] {
    offered = VrFromQ(dialog.odlgCert->directory().absolutePath());
    dialog.odlgCert->selectFile(VrToQ(chosen));
    static_cast<QDialog*>(dialog.odlgCert)->accept(); // as the Open button does
  });
  dialog.bbtnCertFile->click();
  EXPECT_EQ(offered, dir.Path());
  EXPECT_EQ(VrFromQ(dialog.edtCert->text()), chosen);

  // Cancelled, the edit keeps its file.
  QTimer::singleShot(0, &dialog, [&] { dialog.odlgKey->reject(); });
  dialog.edtKey->setText("/keep/this.pem");
  dialog.bbtnKey->click();
  EXPECT_EQ(dialog.edtKey->text(), "/keep/this.pem");
}

} // namespace
} // namespace vorn
