#pragma once
// A stub resolver over UDP: the component that sends one query datagram to a DNS server and
// decodes one reply with the message codec (VrDNSMessage).

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

/// The first IPv4 nameserver a resolv.conf text names: the address after "nameserver" at
/// the start of a line (blanks before and after allowed; "#" and ";" start comments).
/// Lines naming an IPv6 server or no valid dotted address are skipped; "" when none is left.
std::string FirstNameServer(std::string_view AResolvConf);

/// The resolver component. Set Host to a DNS server (Port is 53), fill the question list
/// and the header flags, and call ResolveDNS: one query datagram out, one reply in, decoded
/// into the header, the question list and the three record lists, which the resolver owns.
/// With Host empty and UseResolvConf the server is the first IPv4 nameserver of
/// ResolvConfFile.
///
/// A reply with TC set (truncated) is asked again over TCP to the same server and port
/// (RFC 7766: each message behind a two-byte length): the same query, the same reply
/// matching, the whole exchange within ReceiveTimeout. With UseEDNS the query carries an
/// OPT record offering replies of kDNSEdnsUDPSize bytes over UDP; ReplyEdns tells what the
/// reply's OPT record said.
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
  /// time-out, raises "Received Packet is too small. Less than 4 bytes 28". With Host empty,
  /// UseResolvConf and no IPv4 nameserver in ResolvConfFile nothing is sent, cleared or
  /// decoded, and that is the error raised. A truncated reply is asked again over TCP: a
  /// failure there (no connection, no answering message within ReceiveTimeout, the close)
  /// is raised after the truncated reply has been decoded. Blocks for at most ReceiveTimeout
  /// (plus the name lookup of Host), twice that and the system's connect when the TCP retry
  /// runs. Throws EVrDnsResolverError, and the socket's errors of the TCP retry.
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
  /// Decodes AnswerPacket (after ResetQuery, ReplyEdns cleared too) as the reply to the last query. Throws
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
  /// Whether queries carry an EDNS OPT record (default false, so that a query is the plain
  /// one of old unless asked for).
  bool UseEDNS() const { return FUseEDNS; }
  void SetUseEDNS(bool AValue) { FUseEDNS = AValue; }
  /// The OPT record of the last reply decoded; Present false when it had none.
  const TVrDNSEdns& ReplyEdns() const { return FReplyEdns; }
  /// Whether the last reply decoded came over TCP, after a truncated one over UDP.
  bool ReplyOverTCP() const { return FReplyOverTCP; }
  /// Whether an empty Host means the system's server, the first IPv4 nameserver of
  /// ResolvConfFile (default false: an empty Host stays the failure it always was, which
  /// programs that pass on an empty server field rely on).
  bool UseResolvConf() const { return FUseResolvConf; }
  void SetUseResolvConf(bool AValue) { FUseResolvConf = AValue; }
  /// The file whose first IPv4 nameserver is asked when Host is empty (default
  /// "/etc/resolv.conf"; only its first 64 KiB are read).
  const std::string& ResolvConfFile() const { return FResolvConfFile; }
  void SetResolvConfFile(const std::string& AValue) { FResolvConfFile = AValue; }

private:
  // The first datagram from AServerIP:AServerPort that answers QueryPacket (IsDNSReplyTo),
  // within ReceiveTimeout; "" on time-out.
  std::string ReceiveReply(const std::string& AServerIP, int AServerPort);
  // QueryPacket over TCP to AServerIP:AServerPort, and the first message back that answers it,
  // all within ReceiveTimeout. Throws EVrDnsResolverError when none comes, the socket's own
  // errors when the connection fails.
  std::string ExchangeOverTCP(const std::string& AServerIP, int AServerPort);
  // Host, or with UseResolvConf the nameserver of ResolvConfFile when Host is empty.
  std::string ServerHost() const;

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
  bool FUseEDNS = false;
  // Whether QueryPacket ends with the OPT record.
  bool FQueryHasOpt = false;
  TVrDNSEdns FReplyEdns;
  bool FReplyOverTCP = false;
  std::string FResolvConfFile = "/etc/resolv.conf";
  bool FUseResolvConf = false;
};

} // namespace vorn
