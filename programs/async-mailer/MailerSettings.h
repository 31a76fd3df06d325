#pragma once
// async-mailer's settings file: the server and how to reach it, kept between runs in the
// section "SMTP" of async-mailer.ini in the user's configuration folder. The file is the
// user's alone (mode 0600), and the password is stored protected, never in clear.

#include <string>

#include "vornlib/mail/VrMessageClient.h"

namespace vorn {
class TVrSecretStore;
}

/// What the settings file holds, with the values a first start uses: those of a program
/// without a settings file (port 25, no TLS, no login).
struct TMailerSettings {
  std::string Host;
  int Port = 25;
  vorn::TVrUseTLS UseTLS = vorn::TVrUseTLS::utNoTLS;
  /// A login is made only with a user name.
  std::string UserName;
  std::string Password;
  /// The roots the server's certificate is checked against; empty: the system's.
  std::string RootCertFile;
};

/// The settings file's section and keys.
inline constexpr const char* kMailerSection = "SMTP";
inline constexpr const char* kKeyHost = "Host_Name";
inline constexpr const char* kKeyPort = "Port";
inline constexpr const char* kKeyTLS = "TLS";
inline constexpr const char* kKeyUserName = "User_Name";
inline constexpr const char* kKeyPassword = "Password";
inline constexpr const char* kKeyRootCertFile = "Root_Cert_File";

/// The word of a TLS choice in the file: "none", "starttls" (STARTTLS, usually port 587) or
/// "implicit" (TLS from the first byte, usually port 465).
std::string TLSChoiceName(vorn::TVrUseTLS AValue);
/// The choice a word names, without regard to case; false when it names none.
bool TLSChoiceFromName(const std::string& AName, vorn::TVrUseTLS& AValue);

/// Reads AFileName into ASettings: a key that is missing keeps the value ASettings has. A
/// password still in clear (a file edited by hand) is rewritten protected. A TLS word that
/// names no choice raises EVrException, a password that cannot be read back
/// EVrSecretStoreError; the other settings are read by then.
void LoadMailerSettings(const std::string& AFileName, vorn::TVrSecretStore& AStore, TMailerSettings& ASettings);
/// Writes every key of ASettings to AFileName, made or kept at mode 0600.
void StoreMailerSettings(const std::string& AFileName, vorn::TVrSecretStore& AStore, const TMailerSettings& ASettings);
