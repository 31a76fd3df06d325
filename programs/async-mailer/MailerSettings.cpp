#include "programs/async-mailer/MailerSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "programs/common/VrProgramResourceStrings.h"
#include "programs/common/VrSecretStore.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

namespace {

// The settings file exists with mode 0600 before anything is written to it, so that not even
// a moment passes in which others could read it.
void MakePrivate(const std::string& AFileName) {
  const std::string dir = ExtractFileDir(AFileName);
  if (!dir.empty()) ForceDirectories(dir);
  const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return; // the write that follows reports it
  ::fchmod(fd, 0600);
  ::close(fd);
}

} // namespace

std::string TLSChoiceName(TVrUseTLS AValue) {
  switch (AValue) {
  case TVrUseTLS::utStartTLS:
    return "starttls";
  case TVrUseTLS::utImplicitTLS:
    return "implicit";
  case TVrUseTLS::utNoTLS:
    break;
  }
  return "none";
}

bool TLSChoiceFromName(const std::string& AName, TVrUseTLS& AValue) {
  for (TVrUseTLS choice : {TVrUseTLS::utNoTLS, TVrUseTLS::utStartTLS, TVrUseTLS::utImplicitTLS})
    if (SameText(Trim(AName), TLSChoiceName(choice))) {
      AValue = choice;
      return true;
    }
  return false;
}

void LoadMailerSettings(const std::string& AFileName, TVrSecretStore& AStore, TMailerSettings& ASettings) {
  if (FileExists(AFileName)) MakePrivate(AFileName);
  TIniFile ini(AFileName);
  ASettings.Host = ini.ReadString(kMailerSection, kKeyHost, ASettings.Host);
  ASettings.Port = ini.ReadInteger(kMailerSection, kKeyPort, ASettings.Port);
  ASettings.UserName = ini.ReadString(kMailerSection, kKeyUserName, ASettings.UserName);
  ASettings.RootCertFile = ini.ReadString(kMailerSection, kKeyRootCertFile, ASettings.RootCertFile);
  ASettings.Password = VrReadProtectedString(ini, AStore, kMailerSection, kKeyPassword, ASettings.Password);
  const std::string tls = ini.ReadString(kMailerSection, kKeyTLS, TLSChoiceName(ASettings.UseTLS));
  // A word misspelt must not quietly become "none": the password would go in clear.
  if (!TLSChoiceFromName(tls, ASettings.UseTLS)) throw EVrException(RSMailerBadTLSChoice, {tls});
}

void StoreMailerSettings(const std::string& AFileName, TVrSecretStore& AStore, const TMailerSettings& ASettings) {
  MakePrivate(AFileName);
  TIniFile ini(AFileName);
  ini.WriteString(kMailerSection, kKeyHost, ASettings.Host);
  ini.WriteInteger(kMailerSection, kKeyPort, ASettings.Port);
  ini.WriteString(kMailerSection, kKeyTLS, TLSChoiceName(ASettings.UseTLS));
  ini.WriteString(kMailerSection, kKeyUserName, ASettings.UserName);
  VrWriteProtectedString(ini, AStore, kMailerSection, kKeyPassword, ASettings.Password);
  ini.WriteString(kMailerSection, kKeyRootCertFile, ASettings.RootCertFile);
}
