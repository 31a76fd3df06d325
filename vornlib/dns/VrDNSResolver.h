#pragma once
// A stub resolver over UDP: the component that sends one query datagram to a DNS server and
// decodes one reply with the message codec (VrDNSMessage).

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vornlib/dns/VrDNSMessage.h"
#include "vornlib/dns/VrUDPClient.h"

namespace vorn {

/// The set of query type numbers 0..255 that ResolveDomain asks for.
using TVrQueryRecords = std::bitset<256>;

/// One mail exchanger of a domain: its MX preference and host name.
struct TVrMailExchanger {
  uint16_t Preference = 0;
  std::string Host;
};

/// The exchangers that the MX records among AAnswers name, in the order to try them: by
/// numeric preference (lowest first), equal preferences in answer order, a host listed more
/// than once (names compared without regard to ASCII case) only at its first place. Records
/// of other types (the CNAME that led to the exchangers, say) are left out.
std::vector<TVrMailExchanger> MailExchangersOf(const TVrDNSResourceList& AAnswers);

/// The resolver component. Set Host to a DNS server (Port is 53), fill the question list
/// and the header flags, and call ResolveDNS: one query datagram out, one reply in, decoded
/// into the header, the question list and the three record lists, which the resolver owns.
///
/// Every query goes out on a new socket (so from a fresh random port). Only a datagram from
/// the server itself (Host resolved, Port) that answers the query (the same identifier,
/// QR set, the same opcode and questions) is taken as the reply; others are dropped and the
/// wait goes on within ReceiveTimeout (default 4000 ms). A reply that comes after its
/// query timed out reaches the old socket, never the next query.
/// Threads: serves one caller at a time on the calling thread; ResolveDNS blocks it for at
/// most the receive time-out.
class TVrDNSResolver : public TVrUDPClient {
public:
  explicit TVrDNSResolver(TComponent* AOwner);
  ~TVrDNSResolver() override;

  /// One complete exchange: builds the query, sends it, waits for the reply and decodes it.
  /// The reply is decoded even when building, sending or receiving failed, and a decoding
  /// error is the one raised. Nothing has been received after such a failure, so it, like a
  /// time-out, raises "Received Packet is too small. Less than 4 bytes 28". Blocks for at
  /// most ReceiveTimeout (plus the name lookup of Host). Throws EVrDnsResolverError.
  void ResolveDNS();
  /// One question: AName of type AType and class AClass, with the recursion-desired bit as
  /// ARecursionDesired and every other header bit clear. Returns the reply's answer section
  /// (Answers); Authority and Additional hold the other sections. Blocks and throws as
  /// ResolveDNS.
  const TVrDNSResourceList& Query(const std::string& AName, uint16_t AType, uint16_t AClass = 1,
                                  bool ARecursionDesired = true);
  /// The mail exchangers of ADomain (one MX query, class IN, recursion desired) in the
  /// order MailExchangersOf gives; empty when the reply names none. Blocks and throws as
  /// ResolveDNS.
  std::vector<TVrMailExchanger> ResolveMailExchangers(const std::string& ADomain);
  /// Asks for ADomain (class IN, recursion desired) once for each type in QueryRecords and
  /// leaves one entry per answer record in DomainAnswers; Answers then holds the same
  /// records. Throws as ResolveDNS (EVrDnsResolverError also when QueryRecords is empty).
  void ResolveDomain(const std::string& ADomain);
  /// Clears the header (keeping its ID) and the question and record lists.
  virtual void ResetQuery();
  /// Builds QueryPacket and QueryLength from DNSHeader and Questions (a fresh ID each time).
  /// Throws EVrDnsResolverError.
  void CreateQuery();
  /// Decodes AnswerPacket (after ResetQuery) as the reply to the last query. Throws
  /// EVrDnsResolverError; records decoded before the error stay in their lists.
  void ParseAnswers();

  TVrDNSResourceList& Answers() const { return *FAnswers; }
  TVrDNSResourceList& Additional() const { return *FAdditional; }
  /// The header to send; after a reply, the reply's header.
  TVrDNSHeader& DNSHeader() const { return *FDNSHeader; }
  /// The questions to send; after a reply, the reply's question section.
  TVrDNSQuestionList& Questions() const { return *FQuestions; }
  TVrDNSResourceList& Authority() const { return *FAuthority; }
  /// The records ResolveDomain reports; ResolveDNS neither fills nor clears it.
  TVrDNSResourceList& DomainAnswers() const { return *FDomainAnswers; }

  const std::string& QueryPacket() const { return FQueryPacket; }
  int32_t QueryLength() const { return FQueryLength; }
  /// The datagram received; may be set to decode a reply obtained elsewhere.
  const std::string& AnswerPacket() const { return FAnswerPacket; }
  void SetAnswerPacket(std::string AValue) { FAnswerPacket = std::move(AValue); }
  /// While decoding, the length of AnswerPacket; afterwards the 1-based position after the
  /// last decoded byte.
  int32_t PacketLength() const { return FPacketLength; }
  const TVrQueryRecords& QueryRecords() const { return FQueryRecords; }
  void SetQueryRecords(const TVrQueryRecords& AValue) { FQueryRecords = AValue; }

private:
  // The first datagram from AServerIP:AServerPort that answers QueryPacket (IsDNSReplyTo),
  // within ReceiveTimeout; "" on time-out.
  std::string ReceiveReply(const std::string& AServerIP, int AServerPort);

  std::unique_ptr<TVrDNSResourceList> FAnswers;
  std::unique_ptr<TVrDNSResourceList> FAdditional;
  std::unique_ptr<TVrDNSHeader> FDNSHeader;
  std::unique_ptr<TVrDNSQuestionList> FQuestions;
  std::unique_ptr<TVrDNSResourceList> FAuthority;
  std::string FQueryPacket;
  std::string FAnswerPacket;
  int32_t FQueryLength = 0;
  TVrQueryRecords FQueryRecords;
  int32_t FPacketLength = 0;
  std::unique_ptr<TVrDNSResourceList> FDomainAnswers;
};

} // namespace vorn
