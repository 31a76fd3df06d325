#pragma once
// An SMTP server with TLS for the mail tests: tests/support/vorn_smtpd.py (aiosmtpd)
// on 127.0.0.1 with the test certificates (TestCertificates()), user bob / password secret,
// keeping every mail and its envelope; its mode and faults are the script's options.

#include <string>
#include <vector>

#include "tests/support/VrTestDaemon.h"

namespace vorn::test {

class TTestTLSSmtpd : public TTestDaemon {
public:
  /// AOptions: the script's, e.g. {"--mode", "starttls"} or {"--strip-starttls"}.
  explicit TTestTLSSmtpd(std::vector<std::string> AOptions);
  /// The mails taken so far.
  int Count() const;
  /// Mail AIndex (from 1): "eml" as its data came, dots unstuffed, or "json", its envelope
  /// with "tls" (the version, or null), "authenticated" and "logins". "" when there is none.
  std::string Stored(int AIndex, const char* AExt) const;
  /// What the server logged: one "auth {...}" line per login tried.
  std::string Log() const;
};

} // namespace vorn::test
