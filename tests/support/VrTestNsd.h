#pragma once
// A real authoritative DNS server for the resolver tests: Debian's nsd, started on
// 127.0.0.1 with a free port in a temporary folder and stopped by the destructor. It serves
//  - vorn.test: SOA, NS, A, CNAME, MB, MG, MR, NULL, WKS, HINFO, MINFO, MX and TXT records;
//  - 0.0.127.in-addr.arpa: PTR 127.0.0.10 -> www.vorn.test;
//  - bl.test: block-list zones rbl, dul, rss and orbs below it with test entries for
//    127.0.0.2 (every list) and 127.0.0.3 (dul only), each with an A and a TXT record
//    (orbs: A only), the rss entries under the address as written, the others reversed;
//  - mail.test: MX records naming loopback addresses (order, ties, silent), a CNAME to
//    ties (alias) and a name without MX records (nomx).

#include <memory>
#include <string>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

class TTestNsd {
public:
  /// Starts nsd and waits (bounded) until it answers. Never throws: check Ready().
  TTestNsd();
  /// One server for the whole test process, started on first use and stopped at its exit.
  static TTestNsd& Shared();
  ~TTestNsd();
  TTestNsd(const TTestNsd&) = delete;
  TTestNsd& operator=(const TTestNsd&) = delete;

  bool Ready() const { return FReady; }
  /// Why the server is not ready (nsd missing, did not start, did not answer).
  const std::string& Failure() const { return FFailure; }
  int Port() const { return FPort; }

  /// dig's reading of the reply to "AName AType" asked of this server the way the resolver
  /// asks (no EDNS, recursion desired): the status ("NOERROR", "NXDOMAIN", ...) and the
  /// header flags as dig names them ("NOERROR qr aa rd") on the first line, then one line per record of the answer,
  /// authority and additional sections in order, each "section<TAB>owner<TAB>ttl<TAB>class<TAB>type<TAB>data" with the
  /// section as "answer", "authority" or "additional".
  std::string Dig(const std::string& AName, const std::string& AType) const;

private:
  bool StartOn(int APort);
  bool Answers(int ATimeoutMs);

  TTempDir FDir;
  TTestProcess FProcess;
  int FPort = 0;
  bool FReady = false;
  std::string FFailure;
};

} // namespace vorn::test
