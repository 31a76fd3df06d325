/*
 * Runs the Python mail server as a daemon and learns what it did only from files under Dir(): the
 * constructor's callback builds the command line, and the queries read the disk afresh at each
 * call.
 */
#include "tests/support/VrTestSmtpd.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/VrTestCertificates.h"

namespace vorn::test {

namespace {

// Binary mode keeps a mail's CRLF line ends as stored. A file that cannot be opened gives "", the
// same as an empty one.
std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace

// The callback holds its own copy of AOptions, so it does not depend on the parameter's lifetime.
TTestTLSSmtpd::TTestTLSSmtpd(std::vector<std::string> AOptions)
    : TTestDaemon("python3", [AOptions](const TTempDir& ADir, int APort) {
        ::mkdir((ADir / "out").c_str(), 0700);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         VORN_TEST_SUPPORT_DIR "/vorn_smtpd.py",
                                         "--port",
                                         std::to_string(APort),
                                         "--host",
                                         "127.0.0.1",
                                         "--cert",
                                         TestCertificates().Path("cert.pem"),
                                         "--key",
                                         TestCertificates().Path("key.pem"),
                                         "--key-password",
                                         "abcd",
                                         "--user",
                                         "bob",
                                         "--password",
                                         "secret",
                                         "--dir",
                                         ADir / "out"};
        args.insert(args.end(), AOptions.begin(), AOptions.end());
        return args;
      }) {}

// Counts only the envelopes, so 001.eml with 001.json is one mail. A directory that cannot be
// opened counts as 0.
int TTestTLSSmtpd::Count() const {
  int n = 0;
  if (DIR* dir = ::opendir((Dir() / "out").c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).ends_with(".json")) ++n;
    ::closedir(dir);
  }
  return n;
}

// The index is padded to three digits: 1 with "eml" reads out/001.eml.
std::string TTestTLSSmtpd::Stored(int AIndex, const char* AExt) const {
  char name[32];
  std::snprintf(name, sizeof name, "out/%03d.%s", AIndex, AExt);
  return ReadAll(Dir() / name);
}

std::string TTestTLSSmtpd::Log() const { return ReadAll(Dir() / "python3.out"); }

} // namespace vorn::test
