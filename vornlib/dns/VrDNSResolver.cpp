#include "vornlib/dns/VrDNSResolver.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "vornlib/core/VrStack.h"
#include "vornlib/dns/VrDNSResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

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
  FQueryPacket = BuildDNSQuery(*FDNSHeader, *FQuestions);
  FQueryLength = static_cast<int32_t>(FQueryPacket.size());
}

void TVrDNSResolver::ParseAnswers() {
  ResetQuery();
  FPacketLength = static_cast<int32_t>(FAnswerPacket.size());
  FPacketLength = ParseDNSReply(FAnswerPacket, FQueryLength,
                                {*FDNSHeader, *FQuestions, *FAnswers, *FAuthority, *FAdditional});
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
  std::exception_ptr failure;
  // A stale reply is never decoded as the answer to a query that was not sent.
  FAnswerPacket.clear();
  try {
    CreateQuery();
    // A socket of its own for every query: the system gives it a fresh random port, so an
    // off-path sender must guess the port as well as the identifier, and a reply that came
    // after an earlier query had timed out stays on the old socket.
    CloseBinding();
    TVrStack* stack = GlobalStack();
    // In the form the system reports senders in ("127.0.0.001" is sent to as 127.0.0.1),
    // so that the server's own reply is not taken for a stranger's.
    TVrInAddrBytes bytes;
    stack->ParseDottedAddress(stack->ResolveHostAddress(Host()), bytes);
    const std::string server = stack->InAddrToText(bytes);
    Send(server, Port(), FQueryPacket);
    FAnswerPacket = ReceiveReply(server, Port());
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
