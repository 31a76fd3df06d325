#pragma once
// A real authoritative DNS server for the resolver tests: Debian's nsd, started on
// 127.0.0.1 with a free port in a temporary folder and stopped by the destructor. It serves
//  - vorn.test: SOA, NS, A, CNAME, MB, MG, MR, NULL, WKS, HINFO, MINFO, MX, TXT, AAAA (v6,
//    dual, srvhost) and SRV (_smtp._tcp, _none._tcp) records, a record of type 65280 (unknown), and "many": 60 A
//    records, too many for a 512-byte datagram, so that UDP without EDNS gets a truncated reply;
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
  /// asks (no EDNS unless AEdnsSize is above 0, recursion desired; a truncated reply asked
  /// again over TCP): the status ("NOERROR", "NXDOMAIN", ...) and the header flags as dig
  /// names them ("NOERROR qr aa rd") on the first line, with EDNS the server's OPT record as
  /// "edns<TAB>udp 1232" on the second, then one line per record of the answer, authority
  /// and additional sections in order, each "section<TAB>owner<TAB>ttl<TAB>class<TAB>type<TAB>data" with the
  /// section as "answer", "authority" or "additional".
  std::string Dig(const std::string& AName, const std::string& AType, int AEdnsSize = 0) const;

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
