/*
 * Builds the certificate set by running openssl commands one after another in a temporary folder.
 * The order matters: both CAs come first, then one server key with its request, then two
 * certificates that the first CA signs from that same request. A failed command does not stop the
 * rest; it adds a line to Failure, and later commands that needed its output add theirs.
 */
#include "tests/support/VrTestCertificates.h"

#include <fstream>
#include <vector>

#include "tests/support/VrTestProcess.h"

namespace vorn::test {

TTestCertificates::TTestCertificates() {
  auto run = [this](std::vector<std::string> AArgs) {
    // Stays non-zero if no exit code is ever stored, so that counts as a failure too.
    int code = -1;
    RunForOutput(AArgs, &code, 30000);
    if (code != 0) Failure += "failed: " + AArgs[1] + " " + AArgs[2] + "\n";
  };
  const std::string d = Dir.Path();
  std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  // As public servers are: certified for the name alone.
  std::ofstream(d + "/name.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  for (const std::string ca : {"ca", "other"})
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/" + ca + ".key", "-out",
         d + "/" + ca + ".pem", "-days", "2", "-subj", "/CN=Vorn Test " + ca, "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // Without -nodes the key is encrypted under the pass phrase; the signing below needs only the
  // request.
  run({"openssl", "req", "-newkey", "rsa:2048", "-keyout", d + "/key.pem", "-passout", "pass:abcd", "-out",
       d + "/server.csr", "-subj", "/CN=localhost"});
  run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/cert.pem", "-days", "2", "-extfile", d + "/ext.cnf"});
  run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/name-only.pem", "-days", "2", "-extfile", d + "/name.cnf"});
}

const TTestCertificates& TestCertificates() {
  static TTestCertificates certificates;
  return certificates;
}

} // namespace vorn::test
