#include "vornlib/dns/VrDNSResolver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <string>

#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPClient.h"
#include "vornlib/dns/VrDNSResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

void AppendLength(std::string& AText, size_t ALength) {
  AText.push_back(static_cast<char>(ALength >> 8 & 0xFF));
  AText.push_back(static_cast<char>(ALength & 0xFF));
}

} // namespace

std::vector<TVrMailExchanger> MailExchangersOf(const TVrDNSResourceList& AAnswers) {
  std::vector<TVrMailExchanger> found;
  for (int i = 0; i < AAnswers.Count(); ++i) {
    const TVrDNSResourceItem& item = *AAnswers.Items(i);
    if (item.RRType() != qtMX) {
      continue;
    }
    found.push_back({item.RData().MX.Preference, item.RData().MX.Exchange});
  }
  // Stable, so that the server's own order stands among equal preferences.
  std::stable_sort(found.begin(), found.end(),
                   [](const TVrMailExchanger& A, const TVrMailExchanger& B) { return A.Preference < B.Preference; });
  std::vector<TVrMailExchanger> ordered;
  for (TVrMailExchanger& exchanger : found) {
    const bool known = std::any_of(ordered.begin(), ordered.end(),
                                   [&](const TVrMailExchanger& A) { return SameText(A.Host, exchanger.Host); });
    if (!known) {
      ordered.push_back(std::move(exchanger));
    }
  }
  return ordered;
}

std::string FirstNameServer(std::string_view AResolvConf) {
  const auto blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v'; };
  while (!AResolvConf.empty()) {
    const size_t end = AResolvConf.find('\n');
    std::string_view line = AResolvConf.substr(0, end);
    AResolvConf = end == std::string_view::npos ? std::string_view() : AResolvConf.substr(end + 1);
    size_t p = 0;
    while (p < line.size() && blank(line[p])) ++p;
    constexpr std::string_view keyword = "nameserver";
    if (line.substr(p, keyword.size()) != keyword) continue;
    p += keyword.size();
    if (p >= line.size() || !blank(line[p])) continue;
    while (p < line.size() && blank(line[p])) ++p;
    size_t stop = p;
    while (stop < line.size() && !blank(line[stop]) && line[stop] != '#' && line[stop] != ';') ++stop;
    const std::string address(line.substr(p, stop - p));
    in_addr bytes{};
    // An IPv6 server, a name or garbage is passed over: the next line may name one to use.
    if (address.size() > 15 || address.find('\0') != std::string::npos ||
        inet_pton(AF_INET, address.c_str(), &bytes) != 1)
      continue;
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &bytes, text, sizeof text);
  }
  return std::string();
}

TVrDNSResolver::TVrDNSResolver(TComponent* AOwner)
    : TVrUDPClient(AOwner),
      FAnswers(std::make_unique<TVrDNSResourceList>()),
      FAdditional(std::make_unique<TVrDNSResourceList>()),
      FDNSHeader(std::make_unique<TVrDNSHeader>()),
      FQuestions(std::make_unique<TVrDNSQuestionList>()),
      FAuthority(std::make_unique<TVrDNSResourceList>()),
      FDomainAnswers(std::make_unique<TVrDNSResourceList>()) {
  SetPort(53);
  SetReceiveTimeout(4000);
}

TVrDNSResolver::~TVrDNSResolver() = default;

void TVrDNSResolver::ResetQuery() {
  FDNSHeader->Clear();
  FQuestions->Clear();
  FAnswers->Clear();
  FAuthority->Clear();
  FAdditional->Clear();
}

void TVrDNSResolver::CreateQuery() {
  FQueryPacket.clear();
  FQueryLength = 0;
  FQueryPacket = BuildDNSQuery(*FDNSHeader, *FQuestions, FUseEDNS ? kDNSEdnsUDPSize : 0);
  FQueryLength = static_cast<int32_t>(FQueryPacket.size());
  FQueryHasOpt = FUseEDNS;
}

void TVrDNSResolver::ParseAnswers() {
  ResetQuery();
  FReplyEdns = TVrDNSEdns();
  FPacketLength = static_cast<int32_t>(FAnswerPacket.size());
  // A server without EDNS answers without the OPT record: the reply need only be as long as
  // the header and questions sent.
  const int32_t asked = FQueryHasOpt ? FQueryLength - kDNSOptRecordLength : FQueryLength;
  FPacketLength = ParseDNSReply(FAnswerPacket, asked,
                                {*FDNSHeader, *FQuestions, *FAnswers, *FAuthority, *FAdditional, &FReplyEdns});
}

std::string TVrDNSResolver::ServerHost() const {
  if (!Host().empty() || !FUseResolvConf) {
    return Host();
  }
  // Bounded: a resolv.conf is a few lines, and a huge or endless file (a device, say) must not
  // be read whole.
  constexpr size_t kMaxResolvConf = 64 * 1024;
  std::string text(kMaxResolvConf, '\0');
  std::ifstream in(FResolvConfFile, std::ios::binary);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(in ? text.size() : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  std::string server = FirstNameServer(text);
  if (server.empty()) {
    throw EVrDnsResolverError(RSDNSNoNameServer, {FResolvConfFile});
  }
  return server;
}

std::string TVrDNSResolver::ExchangeOverTCP(const std::string& AServerIP, int AServerPort) {
  using TClock = std::chrono::steady_clock;
  const int timeout = ReceiveTimeout();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(timeout, 0));
  // The wait left before the deadline; -1 once it has passed.
  const auto left = [&]() -> int {
    if (timeout < 0) return WaitForever;
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return rest > 0 ? static_cast<int>(rest) : -1;
  };
  TVrTCPClient tcp(nullptr);
  tcp.SetHost(AServerIP);
  tcp.SetPort(AServerPort);
  tcp.Connect();
  std::string framed;
  AppendLength(framed, FQueryPacket.size());
  framed += FQueryPacket;
  tcp.SendBytes(framed.data(), static_cast<int>(framed.size()));
  // Until ACount bytes are buffered; false on the close or the deadline.
  const auto fill = [&](int ACount) {
    while (tcp.InputSize() < ACount) {
      const int wait = left();
      if (wait == -1 && timeout >= 0) return false;
      if (tcp.ReceiveFromSocket(false, wait, nullptr, true) == 0 && (tcp.PeerClosed() || !tcp.IsConnected())) {
        return false;
      }
    }
    return true;
  };
  // A message is at most 65535 bytes (its length field), and a server that sends message after
  // message none of which answers is given up on after a few, as it is at the deadline.
  constexpr int kMaxMessages = 16;
  for (int i = 0; i < kMaxMessages && fill(2); ++i) {
    const std::string prefix = tcp.TakeInput(2);
    const int length = static_cast<uint8_t>(prefix[0]) << 8 | static_cast<uint8_t>(prefix[1]);
    if (!fill(length)) break;
    std::string message = tcp.TakeInput(length);
    if (IsDNSReplyTo(message, FQueryPacket)) {
      return message;
    }
    // As over UDP: another identifier or question is not the reply, whoever sent it.
  }
  throw EVrDnsResolverError(RSDNSNoTCPReply, {timeout});
}

std::string TVrDNSResolver::ReceiveReply(const std::string& AServerIP, int AServerPort) {
  using TClock = std::chrono::steady_clock;
  const int timeout = ReceiveTimeout();
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(timeout, 0));
  TVrSocketHandle& binding = GetBinding();
  std::string datagram(static_cast<size_t>(std::max(BufferSize(), 0)), '\0');
  for (;;) {
    int wait = WaitForever;
    if (timeout >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
      wait = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    if (!binding.WaitReadable(wait)) {
      return std::string();
    }
    std::string ip;
    int port = 0;
    int count = binding.ReceiveFrom(datagram.data(), static_cast<int>(datagram.size()), 0, ip, port);
    GlobalStack()->CheckResult(count);
    const std::string_view received(datagram.data(), static_cast<size_t>(count));
    if (ip == AServerIP && port == AServerPort && IsDNSReplyTo(received, FQueryPacket)) {
      return std::string(received);
    }
    // Not from the server asked, or not an answer to this very query (another identifier,
    // a query, another opcode or question): dropped, and the wait goes on, so that neither
    // an off-path sender nor a stray datagram can end the lookup or answer for the server.
  }
}

void TVrDNSResolver::ResolveDNS() {
  // Before anything is sent or cleared: with no server to ask there is no exchange whose
  // reply could be decoded, and this error, not that of an empty reply, is the one to see.
  const std::string serverHost = ServerHost();
  std::exception_ptr failure;
  // A stale reply is never decoded as the answer to a query that was not sent.
  FAnswerPacket.clear();
  FReplyOverTCP = false;
  try {
    CreateQuery();
    // A socket of its own for every query: the system gives it a fresh random port, so an
    // off-path sender must guess the port as well as the identifier, and a reply that came
    // after an earlier query had timed out stays on the old socket.
    CloseBinding();
    TVrStack* stack = GlobalStack();
    // In the form the system reports senders in ("127.0.0.001" is sent to as 127.0.0.1, an
    // IPv6 server in its compressed lower-case form), so that the server's own reply is not
    // taken for a stranger's.
    std::string server = stack->ResolveHostAddress(serverHost);
    if (stack->AddressFamily(server) != Vr_AF_INET6) {
      TVrInAddrBytes bytes;
      stack->ParseDottedAddress(server, bytes);
      server = stack->InAddrToText(bytes);
    }
    Send(server, Port(), FQueryPacket);
    FAnswerPacket = ReceiveReply(server, Port());
    if (FAnswerPacket.size() > 2 && (static_cast<uint8_t>(FAnswerPacket[2]) & 0x02) != 0) {
      // Truncated: the whole reply comes over TCP. Should that fail, the truncated one is
      // still decoded, and the failure raised.
      FAnswerPacket = ExchangeOverTCP(server, Port());
      FReplyOverTCP = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ParseAnswers();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

const TVrDNSResourceList& TVrDNSResolver::Query(const std::string& AName, uint16_t AType, uint16_t AClass,
                                                bool ARecursionDesired) {
  ResetQuery();
  FDNSHeader->SetRD(ARecursionDesired);
  TQuestionItem* question = FQuestions->Add();
  question->SetQName(AName);
  question->SetQType(AType);
  question->SetQClass(AClass);
  ResolveDNS();
  return *FAnswers;
}

std::vector<TVrMailExchanger> TVrDNSResolver::ResolveMailExchangers(const std::string& ADomain) {
  return MailExchangersOf(Query(ADomain, qtMX));
}

void TVrDNSResolver::ResolveDomain(const std::string& ADomain) {
  FDomainAnswers->Clear();
  int exchanges = 0;
  for (size_t type = 0; type < FQueryRecords.size(); ++type) {
    if (!FQueryRecords.test(type)) {
      continue;
    }
    Query(ADomain, static_cast<uint16_t>(type));
    for (int i = 0; i < FAnswers->Count(); ++i) {
      FDomainAnswers->Add()->Assign(FAnswers->Items(i));
    }
    ++exchanges;
  }
  if (exchanges == 0) {
    throw EVrDnsResolverError(RSDNSInvalidQueryCount, {1});
  }
  if (exchanges > 1) {
    FAnswers->Assign(FDomainAnswers.get());
  }
}

} // namespace vorn
