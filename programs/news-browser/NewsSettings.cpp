#include "programs/news-browser/NewsSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "programs/common/VrSecretStore.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

TNewsSettings TNewsSettings::Defaults(const std::string& ACertFolder) {
  TNewsSettings settings;
  // An empty folder stays empty and gives bare names such as "WSScert.pem"; "certs" gives
  // "certs/WSScert.pem".
  const std::string folder = ACertFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(ACertFolder);
  settings.Certificate = folder + "WSScert.pem";
  settings.Root = folder + "CAcert.pem";
  settings.Key = folder + "WSSkey.pem";
  return settings;
}

// From /opt/news-browser/ this gives /opt/web-daemon/cert/.
std::string DefaultCertFolder() { return ExpandFileName(ProgramFolder() + "../web-daemon/cert") + "/"; }

void LoadNewsSettings(const std::string& AFileName, TVrSecretStore& AStore, TNewsSettings& ASettings) {
  if (FileExists(AFileName)) VrMakeSettingsFilePrivate(AFileName);
  TIniFile ini(AFileName);
  ASettings.Host = ini.ReadString(kNewsSection, kKeyHostName, ASettings.Host);
  ASettings.Port = ini.ReadInteger(kNewsSection, kKeyPort, ASettings.Port);
  ASettings.UserID = ini.ReadString(kNewsSection, kKeyUserID, ASettings.UserID);
  ASettings.UseSSL = ini.ReadBool(kNewsSection, kKeyUseSSL, ASettings.UseSSL);
  const std::string mode = LowerCase(Trim(ini.ReadString(kNewsSection, kKeyTLSMode, "")));
  if (mode == kTLSModeStartTLS || mode == kTLSModeNone || mode == kTLSModeTLS) {
    ASettings.StartTLS = mode == kTLSModeStartTLS;
    // A file written by hand may name the mode alone.
    if (!ini.ValueExists(kNewsSection, kKeyUseSSL)) ASettings.UseSSL = mode == kTLSModeTLS;
  }
  ASettings.Certificate = ini.ReadString(kNewsSection, kKeyCertificate, ASettings.Certificate);
  ASettings.Root = ini.ReadString(kNewsSection, kKeyRoot, ASettings.Root);
  ASettings.Key = ini.ReadString(kNewsSection, kKeyKey, ASettings.Key);
  // Both secrets are tried; the first that cannot be read back is reported.
  std::exception_ptr failure;
  for (auto [key, value] : {std::pair{kKeyPassword, &ASettings.Password}, {kKeyPassPhrase, &ASettings.KeyPassPhrase}}) {
    try {
      *value = VrReadProtectedString(ini, AStore, kNewsSection, key, *value);
    } catch (const EVrSecretStoreError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void StoreNewsSettings(const std::string& AFileName, TVrSecretStore& AStore, const TNewsSettings& ASettings) {
  VrMakeSettingsFilePrivate(AFileName);
  TIniFile ini(AFileName);
  ini.WriteString(kNewsSection, kKeyHostName, ASettings.Host);
  ini.WriteInteger(kNewsSection, kKeyPort, ASettings.Port);
  ini.WriteString(kNewsSection, kKeyUserID, ASettings.UserID);
  VrWriteProtectedString(ini, AStore, kNewsSection, kKeyPassword, ASettings.Password);
  ini.WriteBool(kNewsSection, kKeyUseSSL, ASettings.UseSSL);
  ini.WriteString(kNewsSection, kKeyTLSMode,
                  ASettings.UseSSL     ? kTLSModeTLS
                  : ASettings.StartTLS ? kTLSModeStartTLS
                                       : kTLSModeNone);
  ini.WriteString(kNewsSection, kKeyCertificate, ASettings.Certificate);
  ini.WriteString(kNewsSection, kKeyRoot, ASettings.Root);
  ini.WriteString(kNewsSection, kKeyKey, ASettings.Key);
  VrWriteProtectedString(ini, AStore, kNewsSection, kKeyPassPhrase, ASettings.KeyPassPhrase);
}
