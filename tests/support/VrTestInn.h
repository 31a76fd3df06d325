#pragma once
// A real news server for the NNTP tests: Debian's INN, a private instance in a temporary
// folder (nothing under /etc/news or /var is used or changed), on free ports of 127.0.0.1,
// stopped by the destructor. It offers four doors to the same groups:
//  - Port():     innd; readers from 127.0.0.1 need no login, posting allowed (MODE READER
//                hands the connection to the reader process, which offers STARTTLS; before
//                it, innd answers STARTTLS with "401 MODE-READER");
//  - AuthPort(): nnrpd, plain, login required (AUTHINFO kUser / kPassword), also in clear;
//                STARTTLS offered;
//  - TlsPort():  nnrpd -S, implicit TLS with a certificate for localhost and 127.0.0.1
//                signed by the fixture's own CA (CAFile()), login required;
//  - StartTlsPort(): nnrpd, STARTTLS offered and the login taken only after it (before TLS
//                AUTHINFO USER gets "483 Encryption required").
// Every TLS door uses the same certificate.
// Groups: local.test (posting y) holding the articles of Articles(), local.empty (y, no
// articles), local.readonly (n), local.moderated (m), kBulkGroups empty groups
// local.bulk.001 to local.bulk.300 (y), and INN's control, control.cancel and junk. INN runs as the user news, so the
// fixture must start as root.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// One article the fixture posts to local.test, numbered from 1 in the order of Articles().
struct TTestInnArticle {
  std::string MessageId; // with its angle brackets
  std::string Subject;   // the Subject header as posted (encoded words not decoded)
  std::string From;
  std::string Date;       // the Date header as posted
  std::string References; // "" for none
  std::string Text;       // the text of its (first) text part, lines ending in CR LF, unstuffed
  std::string Attachment; // the name of its attachment, "" for none
  std::string Wire;       // the article as posted: header, blank line, body, CR LF lines
};

class TTestInn {
public:
  static constexpr const char* kUser = "bob";
  static constexpr const char* kPassword = "secret";
  static constexpr const char* kGroup = "local.test";
  static constexpr const char* kEmptyGroup = "local.empty";
  static constexpr int kBulkGroups = 300;

  /// Builds the instance, starts it, posts Articles() and waits (bounded) until every port
  /// answers. Never throws: check Ready().
  TTestInn();
  /// One server for the whole test process, started on first use and stopped at its exit.
  static TTestInn& Shared();
  /// ctlinnd shutdown for innd (which ignores SIGTERM for long), SIGTERM for the readers,
  /// SIGKILL for what is left after a few seconds.
  ~TTestInn();
  TTestInn(const TTestInn&) = delete;
  TTestInn& operator=(const TTestInn&) = delete;

  bool Ready() const { return FReady; }
  /// Why the server is not ready (INN missing, not root, did not start, a post refused),
  /// with the end of its logs.
  const std::string& Failure() const { return FFailure; }
  int Port() const { return FPort; }
  int AuthPort() const { return FAuthPort; }
  int TlsPort() const { return FTlsPort; }
  int StartTlsPort() const { return FStartTlsPort; }
  /// The PEM file of the CA that signed the TLS port's certificate.
  std::string CAFile() const { return FDir / "ca.pem"; }

  /// The articles in local.test, in the order of their numbers (1, 2, ...).
  static const std::vector<TTestInnArticle>& Articles();
  /// The bytes of the attachment of the article that has one: 0 to 255, four times.
  static std::string AttachmentBytes();

  /// Posts AArticle (header, blank line, body; CR LF lines, not dot-stuffed) through
  /// Port(); true when the server took it (240), else false with its answer in Failure().
  bool Post(const std::string& AArticle);

private:
  bool StartOn(int APort, int AAuthPort, int ATlsPort, int AStartTlsPort);
  void StopAll();
  std::string Logs() const;

  TTempDir FDir;
  TTestProcess FInnd;
  TTestProcess FReaderAuth;
  TTestProcess FReaderTls;
  TTestProcess FReaderStartTls;
  int FPort = 0;
  int FAuthPort = 0;
  int FTlsPort = 0;
  int FStartTlsPort = 0;
  bool FReady = false;
  std::string FFailure;
};

} // namespace vorn::test
