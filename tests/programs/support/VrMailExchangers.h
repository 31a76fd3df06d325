#pragma once
// Mail exchangers for the mail programs' tests: real SMTP servers (Debian's aiosmtpd) on
// loopback addresses of their own (127.0.0.5, 127.0.0.20, ...), all on one free port, so
// that MX records naming those addresses reach them with a client's one SMTP port. Each one
// accepts, refuses, or says nothing; all run in one child process, stopped by the destructor.

#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

enum class TExchangerKind {
  /// Takes every mail and keeps it.
  Accepts,
  /// Greets with "554 5.3.2 <address> takes no mail".
  Greets554,
  /// Answers every RCPT with "550 5.7.1 <recipient>: Relaying denied at <address>".
  RefusesRecipients,
  /// Accepts the connection and never says a word.
  Silent,
  /// Offers STARTTLS (the test certificates' server certificate, TestCertificates()), takes
  /// no mail before it, and then takes every mail as Accepts does.
  StartTLS,
  /// Offers STARTTLS but answers it "454 4.7.0 TLS not available due to temporary reason",
  /// and takes every mail in clear.
  StartTLS454,
};

struct TExchanger {
  std::string Address;
  TExchangerKind Kind;
};

class TTestMailExchangers {
public:
  /// Starts the servers and waits (bounded) until they all listen. Never throws: see Ready().
  explicit TTestMailExchangers(std::vector<TExchanger> AExchangers);
  ~TTestMailExchangers() { FProcess.Stop(); }
  TTestMailExchangers(const TTestMailExchangers&) = delete;
  TTestMailExchangers& operator=(const TTestMailExchangers&) = delete;

  bool Ready() const { return FReady; }
  /// Why they are not ready: aiosmtpd missing, a port taken, no answer in time.
  const std::string& Failure() const { return FFailure; }
  /// The SMTP port of every exchanger.
  int Port() const { return FPort; }
  /// The mails the exchanger at AAddress took, each as its data came (dots unstuffed).
  std::vector<std::string> Mails(const std::string& AAddress) const;
  /// Their envelopes, one JSON object per mail ("mail_from", "rcpt_tos", "tls": the TLS
  /// version or null).
  std::vector<std::string> Envelopes(const std::string& AAddress) const;

private:
  bool StartOn(int APort, const std::vector<TExchanger>& AExchangers);
  std::vector<std::string> Stored(const std::string& AAddress, const char* AExtension) const;

  TTempDir FDir;
  TTestProcess FProcess;
  int FPort = 0;
  bool FReady = false;
  std::string FFailure;
};

} // namespace vorn::test
