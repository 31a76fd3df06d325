// The programs' protected settings: sealed values open again and only unchanged, under
// their own name and key; a clear value of an older file is read and rewritten protected;
// the key file is the user's alone; a missing or silent secret service costs a bounded wait
// and falls back to sealing.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "programs/common/VrSecretStore.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrings.h"

using namespace vorn;
using vorn::test::TTempDir;

namespace {

// Runs a test with the environment variable set (or unset with null), restored afterwards.
class TScopedEnv {
public:
  TScopedEnv(const char* AName, const char* AValue) : FName(AName) {
    const char* before = std::getenv(AName);
    FHad = before != nullptr;
    if (FHad) FBefore = before;
    if (AValue != nullptr) ::setenv(AName, AValue, 1);
    else ::unsetenv(AName);
  }
  ~TScopedEnv() {
    if (FHad) ::setenv(FName, FBefore.c_str(), 1);
    else ::unsetenv(FName);
  }

private:
  const char* FName;
  std::string FBefore;
  bool FHad = false;
};

class VrSecretStoreTest : public ::testing::Test {
protected:
  // The key-file path only, whatever bus the machine has.
  VrSecretStoreTest() { Store.SetUseSecretService(false); }
  TTempDir Dir;
  std::string KeyFile = Dir / "config/vorn/secret.key";
  TVrSecretStore Store{"vorn-test", KeyFile};
};

mode_t ModeOf(const std::string& APath) {
  struct stat info {};
  EXPECT_EQ(::stat(APath.c_str(), &info), 0) << APath;
  return info.st_mode & 07777;
}

} // namespace

TEST_F(VrSecretStoreTest, SealedValuesOpenAgainAndShowNothingOfTheValue) {
  const std::string values[] = {"s3cr", "geheim Passwort \xC3\xBC", std::string("nul\0byte", 8), std::string(5000, 'k'),
                                "line\nbreak = and ;"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 20));
    const std::string stored = Store.Protect("Server/Password", value);
    EXPECT_EQ(TVrSecretStore::KindOf(stored), TVrSecretKind::skSealed);
    EXPECT_EQ(stored.find(value), std::string::npos);
    // One line of text, as an INI value must be.
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Store.Reveal("Server/Password", stored), value);
    // A fresh nonce each time: the same value never seals the same way twice.
    EXPECT_NE(Store.Protect("Server/Password", value), stored);
  }
  EXPECT_EQ(Store.Protect("Server/Password", ""), "");
  EXPECT_EQ(Store.Reveal("Server/Password", ""), "");
  // A second store (another program start) opens what the first sealed.
  TVrSecretStore later("vorn-test", KeyFile);
  later.SetUseSecretService(false);
  EXPECT_EQ(later.Reveal("Server/Password", Store.Protect("Server/Password", "abc")), "abc");
}

TEST_F(VrSecretStoreTest, AChangedSealedValueIsAnErrorNeverGarbage) {
  const std::string stored = Store.Protect("Server/Password", "correct horse battery staple");
  const size_t marker = std::string(TVrSecretStore::kSealedMarker).size();
  // Every byte of the sealed form: nonce, cipher text and tag alike.
  for (size_t i = marker; i < stored.size() && stored[i] != '='; ++i) {
    std::string changed = stored;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    SCOPED_TRACE(i);
    EXPECT_THROW(Store.Reveal("Server/Password", changed), EVrSecretStoreError);
  }
  struct TCase {
    const char* Name;
    std::string Stored;
    std::string Setting;
  } cases[] = {
      {"cut short", stored.substr(0, stored.size() - 4), "Server/Password"},
      {"no body", TVrSecretStore::kSealedMarker, "Server/Password"},
      {"not base64", std::string(TVrSecretStore::kSealedMarker) + "!!!!", "Server/Password"},
      {"only a nonce", std::string(TVrSecretStore::kSealedMarker) + "AAAAAAAAAAAAAAAA", "Server/Password"},
      {"another setting's name", stored, "Server/Key_Pass_Phrase"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(Store.Reveal(c.Setting, c.Stored), EVrSecretStoreError);
  }
  // Under another user's (or a remade) key.
  TTempDir other;
  TVrSecretStore stranger("vorn-test", other / "secret.key");
  stranger.SetUseSecretService(false);
  EXPECT_THROW(stranger.Reveal("Server/Password", stored), EVrSecretStoreError);
}

TEST_F(VrSecretStoreTest, AClearValueOfAnOlderFileIsReadAndRewrittenProtected) {
  const std::string ini = Dir / "news-browser.ini";
  {
    TIniFile file(ini);
    file.WriteString("Server", "Password", "old clear secret");
  }
  TIniFile file(ini);
  EXPECT_EQ(VrReadProtectedString(file, Store, "Server", "Password", "default"), "old clear secret");
  const std::string text = ReadFileBytes(ini);
  EXPECT_EQ(text.find("old clear secret"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Password=") + TVrSecretStore::kSealedMarker), std::string::npos) << text;
  TIniFile again(ini);
  EXPECT_EQ(VrReadProtectedString(again, Store, "Server", "Password", "default"), "old clear secret");
  EXPECT_EQ(VrReadProtectedString(again, Store, "Server", "Missing", "default"), "default");

  VrWriteProtectedString(again, Store, "Server", "Password", "new secret");
  EXPECT_EQ(ReadFileBytes(ini).find("new secret"), std::string::npos);
  EXPECT_EQ(VrReadProtectedString(again, Store, "Server", "Password", ""), "new secret");

  // A damaged value is reported, not returned.
  again.WriteString("Server", "Password", std::string(TVrSecretStore::kSealedMarker) + "AAAA");
  EXPECT_THROW(VrReadProtectedString(again, Store, "Server", "Password", ""), EVrSecretStoreError);
}

TEST_F(VrSecretStoreTest, TheKeyFileIsTheUsersAloneAndADamagedOneIsReported) {
  EXPECT_FALSE(FileExists(KeyFile));
  const std::string stored = Store.Protect("Server/Password", "s");
  ASSERT_TRUE(FileExists(KeyFile));
  EXPECT_EQ(ModeOf(KeyFile), 0600u);
  EXPECT_EQ(ModeOf(ExtractFileDir(KeyFile)), 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(ReadFileBytes(KeyFile).size(), 65u);

  // Made readable to others, it is taken back at the next use.
  ASSERT_EQ(::chmod(KeyFile.c_str(), 0644), 0);
  EXPECT_EQ(Store.Reveal("Server/Password", stored), "s");
  EXPECT_EQ(ModeOf(KeyFile), 0600u);

  // A key file that holds no key is an error, and is not replaced (which would lose every
  // value sealed under it).
  ASSERT_EQ(::truncate(KeyFile.c_str(), 10), 0);
  EXPECT_THROW(Store.Protect("Server/Password", "s"), EVrSecretStoreError);
  EXPECT_THROW(Store.Reveal("Server/Password", stored), EVrSecretStoreError);
  EXPECT_EQ(ReadFileBytes(KeyFile).size(), 10u);
}

TEST_F(VrSecretStoreTest, WithoutASessionBusValuesAreSealed) {
  TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  TScopedEnv runtime("XDG_RUNTIME_DIR", Dir.Path().c_str());
  Store.SetUseSecretService(true);
  const std::string stored = Store.Protect("Server/Password", "p");
  EXPECT_EQ(TVrSecretStore::KindOf(stored), TVrSecretKind::skSealed);
  EXPECT_EQ(Store.Reveal("Server/Password", stored), "p");
  // A value kept by a secret service that is gone cannot be read.
  EXPECT_THROW(Store.Reveal("Server/Password", TVrSecretStore::kSecretServiceMarker), EVrSecretStoreError);
}

TEST_F(VrSecretStoreTest, ASilentBusCostsOneBoundedWaitThenValuesAreSealed) {
  // A bus socket that accepts connections and never says a word.
  const std::string path = Dir / "silent-bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const std::string busAddress = "unix:path=" + path;
  TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str());

  Store.SetUseSecretService(true);
  Store.SetServiceTimeOut(300);
  const std::string stored = Store.Protect("Server/Password", "p");
  EXPECT_EQ(TVrSecretStore::KindOf(stored), TVrSecretKind::skSealed);
  EXPECT_EQ(Store.Reveal("Server/Password", stored), "p");
  // Not asked again.
  EXPECT_EQ(TVrSecretStore::KindOf(Store.Protect("Server/Password", "q")), TVrSecretKind::skSealed);
  ::close(listener);
}

TEST_F(VrSecretStoreTest, ADesktopSecretServiceKeepsTheValueAndTheFileOnlyNamesIt) {
  if (vorn::test::FindProgram("dbus-daemon").empty() || vorn::test::FindProgram("gnome-keyring-daemon").empty())
    VR_MISSING_PEER("dbus-daemon and gnome-keyring-daemon are needed");
  // A private session bus and a keyring daemon of the test's own, with an unlocked keyring
  // in the test's folder.
  const std::string busPath = Dir / "bus";
  const std::string busAddress = "unix:path=" + busPath;
  TScopedEnv home("HOME", Dir.Path().c_str());
  TScopedEnv data("XDG_DATA_HOME", (Dir / "data").c_str());
  TScopedEnv runtime("XDG_RUNTIME_DIR", Dir.Path().c_str());
  TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str());
  // Without service folders: nothing but the test's own daemon may take the keyring's name
  // (an activated one would have no unlocked keyring).
  const std::string config = Dir / "bus.conf";
  {
    TStringList lines;
    lines.SetText("<busconfig>\n<type>session</type>\n<listen>" + busAddress +
                  "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\">\n<allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/>\n<allow eavesdrop=\"true\"/>\n<allow own=\"*\"/>\n</policy>\n</busconfig>\n");
    lines.SaveToFile(config);
  }
  vorn::test::TTestProcess busDaemon;
  ASSERT_TRUE(busDaemon.Start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config}))
      << busDaemon.Failure();
  vorn::test::TTestProcess keyring;
  ASSERT_TRUE(keyring.Start({"sh", "-c",
                             "while [ ! -S \"$0\" ]; do sleep 0.05; done; printf vorn-test | exec gnome-keyring-daemon "
                             "--foreground --unlock --components=secrets",
                             busPath}))
      << keyring.Failure();

  // The daemon claims its name a moment after it starts; until then values are sealed.
  std::string stored;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    TVrSecretStore store("vorn-test", KeyFile);
    store.SetServiceTimeOut(2000);
    stored = store.Protect("Server/Password", "kept by the keyring");
    if (TVrSecretStore::KindOf(stored) == TVrSecretKind::skSecretService) break;
    ASSERT_TRUE(keyring.Running()) << "gnome-keyring-daemon ended";
  }
  ASSERT_EQ(stored, TVrSecretStore::kSecretServiceMarker);
  TVrSecretStore later("vorn-test", KeyFile);
  EXPECT_EQ(later.Reveal("Server/Password", stored), "kept by the keyring");
  // Another program's value of the same name is its own.
  TVrSecretStore other("another-program", KeyFile);
  EXPECT_THROW(other.Reveal("Server/Password", stored), EVrSecretStoreError);
  keyring.Stop();
  busDaemon.Stop();
}
