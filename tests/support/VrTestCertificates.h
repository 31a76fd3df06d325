#pragma once
// Throw-away certificates for the TLS tests, made once per test process with the openssl
// command: a CA, a server certificate for localhost and 127.0.0.1 signed by it (its key under
// the pass phrase "abcd"), the same key certified for the name localhost alone, and a second
// CA that signed nothing of ours.

#include <string>

#include "tests/support/VrTempDir.h"

namespace vorn::test {

class TTestCertificates {
public:
  TTestCertificates();
  /// A file of the set: "ca.pem", "other.pem", "cert.pem", "name-only.pem", "key.pem".
  std::string Path(const std::string& AName) const { return Dir / AName; }

  TTempDir Dir;
  /// Empty when every file was made; else what failed.
  std::string Failure;
};

/// The process's one set, made on first use.
const TTestCertificates& TestCertificates();

} // namespace vorn::test
