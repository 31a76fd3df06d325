#include "tests/programs/support/VrMailExchangers.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestPeer.h"

namespace vorn::test {

namespace {

// A file that does not exist yet gives an empty string, so StartOn can poll the output from the
// first moment.
std::string ReadAll(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* KindName(TExchangerKind AKind) {
  switch (AKind) {
  case TExchangerKind::Accepts:
    return "accepts";
  case TExchangerKind::Greets554:
    return "greets554";
  case TExchangerKind::RefusesRecipients:
    return "refuses";
  case TExchangerKind::StartTLS:
    return "starttls";
  case TExchangerKind::StartTLS454:
    return "starttls454";
  case TExchangerKind::Silent:
    break;
  }
  return "silent";
}

} // namespace

TTestMailExchangers::TTestMailExchangers(std::vector<TExchanger> AExchangers) {
  if (FindProgram("python3").empty() || ::access("/usr/lib/python3/dist-packages/aiosmtpd", F_OK) != 0) {
    FFailure = "aiosmtpd is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  // The port was free on 127.0.0.1 a moment ago; on another address, or by then, it may not be.
  for (int attempt = 0; attempt < 4 && !FReady; ++attempt) FReady = StartOn(FreePort(), AExchangers);
}

bool TTestMailExchangers::StartOn(int APort, const std::vector<TExchanger>& AExchangers) {
  FPort = APort;
  const std::string output = FDir / ("exchangers-" + std::to_string(APort) + ".out");
  std::vector<std::string> args{"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_mail_exchangers.py",
                                std::to_string(APort), FDir.Path()};
  for (const TExchanger& exchanger : AExchangers)
    if (exchanger.Kind == TExchangerKind::StartTLS || exchanger.Kind == TExchangerKind::StartTLS454) {
      args.insert(args.end(), {"--cert=" + TestCertificates().Path("cert.pem"),
                               "--key=" + TestCertificates().Path("key.pem"), "--key-password=abcd"});
      break;
    }
  for (const TExchanger& exchanger : AExchangers) args.push_back(exchanger.Address + "=" + KindName(exchanger.Kind));
  if (!FProcess.Start(args, output)) {
    FFailure = FProcess.Failure();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
    if (ReadAll(output).find("ready") != std::string::npos) return true;
    // Not listening yet: look again shortly (the wait as a whole is bounded above).
    poll(nullptr, 0, 10);
  }
  FProcess.Stop();
  FFailure = "the mail exchangers did not start on port " + std::to_string(APort) + ": " + ReadAll(output);
  return false;
}

// Counts up from 001 until a file is missing. With 001.eml and 002.eml present, the stat of
// 003.eml fails and two texts are returned in order of arrival. An address without mails gives an
// empty vector.
std::vector<std::string> TTestMailExchangers::Stored(const std::string& AAddress, const char* AExtension) const {
  std::vector<std::string> stored;
  for (int i = 1;; ++i) {
    char name[32];
    // The same %03d as in the script: a minimum width, so both sides still agree on 1000 and
    // above.
    std::snprintf(name, sizeof name, "/%03d.%s", i, AExtension);
    const std::string file = FDir / (AAddress + name);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) break;
    stored.push_back(ReadAll(file));
  }
  return stored;
}

// The content as the client sent it, before any decoding. The script answers 250 after both files
// are closed, so a mail is here once its sender has that reply.
std::vector<std::string> TTestMailExchangers::Mails(const std::string& AAddress) const {
  return Stored(AAddress, "eml");
}

// JSON texts with mail_from and rcpt_tos, left for the caller to parse. Entry i belongs to entry i
// of Mails, as one counter names both files.
std::vector<std::string> TTestMailExchangers::Envelopes(const std::string& AAddress) const {
  return Stored(AAddress, "json");
}

} // namespace vorn::test
