#pragma once
// news-browser's settings file: the server, the account and the TLS choices kept between
// runs, in the section "Server" of news-browser.ini in the user's configuration folder. The
// file is the user's alone (mode 0600), and its secrets, the password and the pass phrase of
// the client key, are stored protected, never in clear.

#include <string>

namespace vorn {
class TVrSecretStore;
}

/// What the settings file holds, with the values a first start uses.
struct TNewsSettings {
  std::string Host = "127.0.0.1";
  int Port = 119;
  std::string UserID;
  std::string Password;
  /// TLS from the first byte (port 563).
  bool UseSSL = false;
  /// STARTTLS on the plain port; only while UseSSL is off.
  bool StartTLS = false;
  /// The client certificate, the root the server's certificate is checked against, and the
  /// client key; by default web-daemon's demonstration files (DefaultCertFolder()).
  std::string Certificate;
  std::string Root;
  std::string Key;
  /// The pass phrase of the client key, by default the one web-daemon's demonstration key
  /// is made with.
  std::string KeyPassPhrase = "abcd";

  /// The settings of a first start, with the certificate files of ACertFolder.
  static TNewsSettings Defaults(const std::string& ACertFolder);
};

/// web-daemon's certificate folder beside this program's: "../web-daemon/cert/".
std::string DefaultCertFolder();

/// The settings file's section and keys.
inline constexpr const char* kNewsSection = "Server";
inline constexpr const char* kKeyHostName = "Host_Name";
inline constexpr const char* kKeyPort = "Port";
inline constexpr const char* kKeyUserID = "User_ID";
inline constexpr const char* kKeyPassword = "Password";
inline constexpr const char* kKeyUseSSL = "Use_SSL";
/// "none", "starttls" or "tls". Use_SSL=1 means TLS from the first byte whatever this key
/// says, as it did before the key came (a program of that time may have written it since).
inline constexpr const char* kKeyTLSMode = "TLS_Mode";
inline constexpr const char* kTLSModeNone = "none";
inline constexpr const char* kTLSModeStartTLS = "starttls";
inline constexpr const char* kTLSModeTLS = "tls";
inline constexpr const char* kKeyCertificate = "Certificate";
inline constexpr const char* kKeyRoot = "Root";
inline constexpr const char* kKeyKey = "Key";
inline constexpr const char* kKeyPassPhrase = "Key_Pass_Phrase";

/// Reads AFileName into ASettings: a key that is missing keeps the value ASettings has. A
/// password or pass phrase still in clear (an older file, or one edited by hand) is
/// rewritten protected. Raises EVrSecretStoreError when a protected value cannot be read
/// back (the other settings are read by then); a file that cannot be read raises EFOpenError.
void LoadNewsSettings(const std::string& AFileName, vorn::TVrSecretStore& AStore, TNewsSettings& ASettings);
/// Writes every key of ASettings to AFileName, made or kept at mode 0600.
void StoreNewsSettings(const std::string& AFileName, vorn::TVrSecretStore& AStore, const TNewsSettings& ASettings);
