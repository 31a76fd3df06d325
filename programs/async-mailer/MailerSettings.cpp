/*
 * Carries the mailer's settings between a TMailerSettings and one ini section. Loading passes each
 * field's present value as the default for its key, so the caller's struct supplies whatever the
 * file lacks. The TLS choice travels as a word, and both directions take its spelling from
 * TLSChoiceName. The password alone goes through the secret store.
 */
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

std::string TLSChoiceName(TVrUseTLS AValue) {
  switch (AValue) {
  case TVrUseTLS::utStartTLS:
    return "starttls";
  case TVrUseTLS::utImplicitTLS:
    return "implicit";
  // Shares the final return, so a value outside the enum also gives "none".
  case TVrUseTLS::utNoTLS:
    break;
  }
  return "none";
}

bool TLSChoiceFromName(const std::string& AName, TVrUseTLS& AValue) {
  // Compares with the words TLSChoiceName writes, so " StartTLS " gives utStartTLS; without a
  // match AValue stays untouched.
  for (TVrUseTLS choice : {TVrUseTLS::utNoTLS, TVrUseTLS::utStartTLS, TVrUseTLS::utImplicitTLS})
    if (SameText(Trim(AName), TLSChoiceName(choice))) {
      AValue = choice;
      return true;
    }
  return false;
}

void LoadMailerSettings(const std::string& AFileName, TVrSecretStore& AStore, TMailerSettings& ASettings) {
  // Narrows the mode before anything is read; the test keeps this step off a file that does not
  // exist yet.
  if (FileExists(AFileName)) VrMakeSettingsFilePrivate(AFileName);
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
  // Comes before the first write, so the values go into a file that is already private.
  VrMakeSettingsFilePrivate(AFileName);
  TIniFile ini(AFileName);
  ini.WriteString(kMailerSection, kKeyHost, ASettings.Host);
  ini.WriteInteger(kMailerSection, kKeyPort, ASettings.Port);
  ini.WriteString(kMailerSection, kKeyTLS, TLSChoiceName(ASettings.UseTLS));
  ini.WriteString(kMailerSection, kKeyUserName, ASettings.UserName);
  VrWriteProtectedString(ini, AStore, kMailerSection, kKeyPassword, ASettings.Password);
  ini.WriteString(kMailerSection, kKeyRootCertFile, ASettings.RootCertFile);
}
