#include "tests/support/VrTestNsd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/VrTestPeer.h"

namespace vorn::test {

namespace {

const char* const kVornZone = R"($ORIGIN vorn.test.
$TTL 3600
@       IN SOA   ns1.vorn.test. hostmaster.vorn.test. ( 2024010101 7200 3600 1209600 300 )
@       IN NS    ns1.vorn.test.
@       IN MX    10 mail.vorn.test.
@       IN MX    20 mail2.vorn.test.
ns1     IN A     127.0.0.1
www     IN A     127.0.0.10
www     IN A     127.0.0.11
mail    IN A     127.0.0.25
alias   IN CNAME www.vorn.test.
mbox    IN MB    ns1.vorn.test.
mgrp    IN MG    mbox.vorn.test.
mren    IN MR    mbox.vorn.test.
null    IN TYPE10 \# 3 010203
wks     IN WKS   127.0.0.1 TCP ( smtp domain )
host    IN HINFO "x86-64" "Linux"
list    IN MINFO owner.vorn.test. errors.vorn.test.
txt     IN TXT   "hello world" "second"
v6      IN AAAA  ::1
v6      IN AAAA  2001:db8::53
dual    IN A     127.0.0.12
dual    IN AAAA  fe80::1:0:0:2
srvhost IN A     127.0.0.26
srvhost IN AAAA  ::1
_smtp._tcp IN SRV 10 60 2525 srvhost.vorn.test.
_smtp._tcp IN SRV 10 20 2526 srvhost.vorn.test.
_smtp._tcp IN SRV 20 0  2527 mail.vorn.test.
_none._tcp IN SRV 0  0  0    .
unknown IN TYPE65280 \# 3 ABCDEF
)";

// Sixty A records under one name: 992 bytes of answer, truncated in a 512-byte datagram
// without EDNS, whole within EDNS's 1232.
std::string ManyRecords() {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "many    IN A     127.0.1." + std::to_string(i) + "\n";
  return text;
}

const char* const kReverseZone = R"($ORIGIN 0.0.127.in-addr.arpa.
$TTL 3600
@       IN SOA   ns1.vorn.test. hostmaster.vorn.test. ( 1 7200 3600 1209600 300 )
@       IN NS    ns1.vorn.test.
10      IN PTR   www.vorn.test.
)";

const char* const kBlockZone = R"($ORIGIN bl.test.
$TTL 600
@                IN SOA ns1.vorn.test. hostmaster.vorn.test. ( 1 7200 3600 1209600 300 )
@                IN NS  ns1.vorn.test.
2.0.0.127.rbl    IN A   127.0.0.2
2.0.0.127.rbl    IN TXT "Blocked: see http://rbl.bl.test/127.0.0.2"
2.0.0.127.dul    IN A   127.0.0.2
2.0.0.127.dul    IN TXT "Dial-up: see http://dul.bl.test/127.0.0.2"
3.0.0.127.dul    IN A   127.0.0.3
3.0.0.127.dul    IN TXT "Dial-up: see http://dul.bl.test/127.0.0.3"
127.0.0.2.rss    IN A   127.0.0.2
127.0.0.2.rss    IN TXT "Relay: see http://rss.bl.test/127.0.0.2"
2.0.0.127.orbs   IN A   127.0.0.2
)";

// Mail exchangers on loopback addresses: their preferences sort otherwise as text ("100"
// before "20") and as host names, equal preferences keep the order written, a host listed
// twice counts once, and a CNAME leads to exchangers of its own.
const char* const kMailZone = R"($ORIGIN mail.test.
$TTL 3600
@       IN SOA   ns1.vorn.test. hostmaster.vorn.test. ( 1 7200 3600 1209600 300 )
@       IN NS    ns1.vorn.test.
order   IN MX    100 127.0.0.100.
order   IN MX    20  127.0.0.20.
order   IN MX    5   127.0.0.5.
order   IN MX    10  127.0.0.10.
ties    IN MX    10  127.0.0.12.
ties    IN MX    10  127.0.0.11.
ties    IN MX    5   127.0.0.13.
ties    IN MX    30  127.0.0.12.
alias   IN CNAME ties.mail.test.
silent  IN MX    10  127.0.0.30.
nomx    IN A     127.0.0.1
)";

bool WriteFile(const std::string& AName, const std::string& AText) {
  std::ofstream out(AName, std::ios::binary | std::ios::trunc);
  out << AText;
  return static_cast<bool>(out);
}

// A query for vorn.test SOA: enough to see the server answer.
const unsigned char kProbe[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0, 0, 0, 0, 4, 'v',
                                'o',  'r',  'n',  4,    't', 'e', 's', 't', 0, 0, 6, 0, 1};

} // namespace

TTestNsd::TTestNsd() {
  if (FindProgram("nsd").empty()) {
    FFailure = "nsd is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  if (!WriteFile(FDir / "vorn.test.zone", kVornZone + ManyRecords()) ||
      !WriteFile(FDir / "reverse.zone", kReverseZone) || !WriteFile(FDir / "bl.test.zone", kBlockZone) ||
      !WriteFile(FDir / "mail.test.zone", kMailZone)) {
    FFailure = "cannot write the zone files";
    return;
  }
  // The port was free a moment ago; another process may take it first, so try a few.
  for (int attempt = 0; attempt < 5 && !FReady; ++attempt) {
    FReady = StartOn(FreePort());
  }
}

// The body runs before the members are destroyed, so nsd has been stopped by the time its folder
// FDir goes away.
TTestNsd::~TTestNsd() { FProcess.Stop(); }

// The static local is constructed by the first call, even if threads race for it, and destroyed at
// normal process exit.
TTestNsd& TTestNsd::Shared() {
  static TTestNsd server;
  return server;
}

bool TTestNsd::StartOn(int APort) {
  FPort = APort;
  std::ostringstream conf;
  conf << "server:\n"
       << "  ip-address: 127.0.0.1@" << APort << "\n"
       << "  ip-address: ::1@" << APort << "\n"
       << "  username: \"\"\n"
       << "  zonesdir: \"" << FDir.Path() << "\"\n"
       << "  database: \"\"\n"
       << "  pidfile: \"" << (FDir / "nsd.pid") << "\"\n"
       << "  xfrdfile: \"" << (FDir / "xfrd.state") << "\"\n"
       << "  zonelistfile: \"" << (FDir / "zone.list") << "\"\n"
       << "  logfile: \"" << (FDir / "nsd.log") << "\"\n"
       << "  server-count: 1\n"
       << "  verbosity: 0\n"
       << "remote-control:\n"
       << "  control-enable: no\n";
  for (const char* zone : {"vorn.test", "bl.test", "mail.test"}) {
    conf << "zone:\n  name: " << zone << "\n  zonefile: " << zone << ".zone\n";
  }
  conf << "zone:\n  name: 0.0.127.in-addr.arpa\n  zonefile: reverse.zone\n";
  if (!WriteFile(FDir / "nsd.conf", conf.str())) {
    FFailure = "cannot write nsd.conf";
    return false;
  }
  if (!FProcess.Start({"nsd", "-d", "-c", FDir / "nsd.conf"}, FDir / "nsd.out")) {
    FFailure = FProcess.Failure();
    return false;
  }
  if (Answers(10000)) {
    return true;
  }
  FProcess.Stop();
  std::ifstream log(FDir / "nsd.log");
  std::ostringstream text;
  text << log.rdbuf();
  FFailure = "nsd did not answer on port " + std::to_string(APort) + ": " + text.str();
  return false;
}

// Sends the probe every 100 ms until a reply arrives, nsd exits, or ATimeoutMs passes.
bool TTestNsd::Answers(int ATimeoutMs) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(FPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  bool answered = false;
  // Checking Running() ends the wait at once when nsd exits, instead of using up the whole
  // timeout.
  while (!answered && std::chrono::steady_clock::now() < deadline && FProcess.Running()) {
    // A datagram sent before nsd listens is lost, hence the repetition: with 100 ms per round, a
    // timeout of 10000 makes about 100 probes.
    sendto(fd, kProbe, sizeof kProbe, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char reply[512];
      // Any reply that is not empty counts; its content is not examined.
      answered = recv(fd, reply, sizeof reply, 0) > 0;
    }
  }
  close(fd);
  return answered;
}

std::string TTestNsd::Dig(const std::string& AName, const std::string& AType, int AEdnsSize) const {
  std::vector<std::string> args = {"dig", "+noedns"};
  if (AEdnsSize > 0) args = {"dig", "+edns=0", "+bufsize=" + std::to_string(AEdnsSize)};
  for (const std::string& arg :
       {std::string("+nocookie"), std::string("+tries=1"), std::string("+time=5"), std::string("-p"),
        std::to_string(FPort), std::string("@127.0.0.1"), AName, AType, std::string("+noall"), std::string("+comments"),
        std::string("+answer"), std::string("+authority"), std::string("+additional")}) {
    args.push_back(arg);
  }
  std::string text = RunForOutput(args);
  std::istringstream in(text);
  std::string line, status, flags, section, records, edns;
  while (std::getline(in, line)) {
    size_t at = line.find("status: ");
    if (at != std::string::npos) {
      status = line.substr(at + 8, line.find(',', at) - at - 8);
    } else if (line.rfind("; EDNS: ", 0) == 0 && line.find("udp: ") != std::string::npos) {
      edns = "edns\tudp " + line.substr(line.find("udp: ") + 5) + "\n";
    } else if (line.rfind(";; flags: ", 0) == 0) {
      flags = line.substr(10, line.find(';', 10) - 10);
    } else if (line.rfind(";; ANSWER SECTION", 0) == 0) {
      section = "answer";
    } else if (line.rfind(";; AUTHORITY SECTION", 0) == 0) {
      section = "authority";
    } else if (line.rfind(";; ADDITIONAL SECTION", 0) == 0) {
      section = "additional";
    } else if (!line.empty() && line[0] != ';' && !section.empty()) {
      // owner ttl class type data..., separated by tabs and blanks; the data keeps its blanks.
      std::istringstream fields(line);
      std::string owner, ttl, cls, type;
      fields >> owner >> ttl >> cls >> type;
      std::string data;
      std::getline(fields >> std::ws, data);
      records += section + "\t" + owner + "\t" + ttl + "\t" + cls + "\t" + type + "\t" + data + "\n";
    }
  }
  return status + (flags.empty() ? "" : " " + flags) + "\n" + edns + records;
}

} // namespace vorn::test
