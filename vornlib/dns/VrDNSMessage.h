#pragma once
// DNS messages as bytes: the header and question classes, the names of types, classes and
// response codes, and the codec that builds a query and decodes a reply into resource
// records (VrDNSRecords).
// Plain code over bytes, with no socket, so tests and fuzzing reach it directly.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vornlib/core/VrException.h"
#include "vornlib/dns/VrDNSRecords.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// Every resolver failure: building a query, a reply that does not decode, an error code
/// from the server, a refused record type. The message comes from the message table.
VR_DECLARE_EXCEPTION(EVrDnsResolverError, EVrException);

/// The fixed header of a DNS message. Flags holds the second word as on the wire (bit 15 QR,
/// 14-11 OPCODE, 10 AA, 9 TC, 8 RD, 7 RA, 6-4 Z, 3-0 RCODE).
class TVrDNSHeader : public TObject {
public:
  /// Starts with an identifier from 0 to 9999 drawn from the system's entropy source.
  TVrDNSHeader();

  /// Sets Flags and the four counts to 0; keeps ID.
  virtual void Clear();

  uint16_t ANCount() const { return FANCount; }
  void SetANCount(uint16_t AValue) { FANCount = AValue; }
  uint16_t ARCount() const { return FARCount; }
  void SetARCount(uint16_t AValue) { FARCount = AValue; }
  uint16_t Flags() const { return FFlags; }
  void SetFlags(uint16_t AValue) { FFlags = AValue; }
  uint16_t ID() const { return FID; }
  void SetID(uint16_t AValue) { FID = AValue; }
  uint16_t QDCount() const { return FQDCount; }
  void SetQDCount(uint16_t AValue) { FQDCount = AValue; }
  uint16_t NSCount() const { return FNSCount; }
  void SetNSCount(uint16_t AValue) { FNSCount = AValue; }

  void SetQr(bool AValue);
  /// Stores the low four bits of AValue as OPCODE; the other bits stay.
  void SetOpCode(uint16_t AValue);
  void SetRD(bool AValue);
  uint16_t RCode() const { return FFlags & 0x000F; }

private:
  uint16_t FANCount = 0;
  uint16_t FARCount = 0;
  uint16_t FFlags = 0;
  uint16_t FID = 0;
  uint16_t FQDCount = 0;
  uint16_t FNSCount = 0;
};

/// One question: a name, a type number and a class number.
class TQuestionItem : public TCollectionItem {
public:
  explicit TQuestionItem(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  uint16_t QClass() const { return FQClass; }
  void SetQClass(uint16_t AValue) { FQClass = AValue; }
  const std::string& QName() const { return FQName; }
  void SetQName(std::string AValue) { FQName = std::move(AValue); }
  uint16_t QType() const { return FQType; }
  void SetQType(uint16_t AValue) { FQType = AValue; }

private:
  uint16_t FQClass = 0;
  std::string FQName;
  uint16_t FQType = 0;
};

/// The question section; owns its items.
class TVrDNSQuestionList : public TCollection {
public:
  TVrDNSQuestionList();
  /// Appends a new empty question, owned by the list.
  TQuestionItem* Add();
  /// The item at a zero-based index; raises EListError outside the list.
  TQuestionItem* Items(int AIndex) const;
};

/// The record type numbers the resolver knows by name.
enum : uint16_t {
  qtA = 1,
  qtNS = 2,
  qtMD = 3,
  qtMF = 4,
  qtName = 5,
  qtSOA = 6,
  qtMB = 7,
  qtMG = 8,
  qtMR = 9,
  qtNull = 10,
  qtWKS = 11,
  qtPTR = 12,
  qtHINFO = 13,
  qtMINFO = 14,
  qtMX = 15,
  qtTXT = 16,
  qtAAAA = 28,
  qtSRV = 33,
  qtOPT = 41,
  qtAXFR = 252,
  qtMAILB = 253,
  qtMAILA = 254,
  qtStar = 255,
};

/// "A", "NS", ..., "NAME" for 5, "*" for 255; the number in decimal for unknown types.
std::string QueryTypeName(uint16_t AType);
/// QueryTypeName, with "AAAA", "SRV" and "OPT" for 28, 33 and 41.
std::string RecordTypeName(uint16_t AType);
/// "IN", "CS", "CH", "HS" for 1 to 4, "MX" for 15, else the number in decimal.
std::string QueryClassName(uint16_t AClass);
/// The message-table text of a response code; "Server Returned Unknown Error" above 5.
std::string ResponseCodeText(uint16_t ACode);
/// The text of error kind 1 to 6 (invalid query count, invalid packet size, too small (4),
/// invalid header id, too small (12), too small) formatted with ANumber; "" for other kinds.
std::string ResolverErrorText(int AKind, int ANumber);

// --- the message codec: plain code over bytes ---

/// A fresh query identifier below 62000, drawn from the system's entropy source on every
/// call so that an off-path sender cannot predict it.
uint16_t NewDNSQueryID();

/// The UDP payload size a query offers with EDNS: small enough that a reply of that size
/// crosses the common links without fragments.
constexpr uint16_t kDNSEdnsUDPSize = 1232;
/// The size of the OPT record BuildDNSQuery appends for EDNS (root owner, no options).
constexpr int kDNSOptRecordLength = 11;

/// Builds a query from AHeader and AQuestions: gives AHeader a fresh ID and sets QDCount.
/// Every name is asked as given (PTR as its in-addr.arpa name). With AEdnsUDPSize above 0
/// an OPT record offering that UDP payload size (EDNS version 0, no flags, no options)
/// follows the questions and ARCount is 1; else ARCount is 0 and there is none.
/// Raises EVrDnsResolverError for an empty question list and for the obsolete types MD,
/// MF and MAILA (no packet is returned then).
std::string BuildDNSQuery(TVrDNSHeader& AHeader, const TVrDNSQuestionList& AQuestions, uint16_t AEdnsUDPSize = 0);

/// What the OPT record of a reply said (RFC 6891). The record itself stays in the additional
/// section as the server sent it.
struct TVrDNSEdns {
  /// A reply carried an OPT record; the other members are 0 / empty when not.
  bool Present = false;
  /// The UDP payload size the server accepts (the record's class).
  uint16_t UDPSize = 0;
  /// The upper eight bits of the twelve-bit response code.
  uint8_t ExtendedRCode = 0;
  uint8_t Version = 0;
  /// The flag word (bit 15: DO).
  uint16_t Flags = 0;
  /// The options, as received.
  std::string Options;
  /// The whole response code: ExtendedRCode above the header's four bits.
  uint16_t FullRCode(uint16_t AHeaderRCode) const {
    return static_cast<uint16_t>(ExtendedRCode << 4 | (AHeaderRCode & 0x0F));
  }
};

/// The sections a reply decodes into. They are not cleared here: decoding appends.
struct TVrDNSReply {
  TVrDNSHeader& Header;
  TVrDNSQuestionList& Questions;
  TVrDNSResourceList& Answers;
  TVrDNSResourceList& Authority;
  TVrDNSResourceList& Additional;
  /// Where the reply's OPT record is read into; none: it is only kept in Additional.
  TVrDNSEdns* Edns = nullptr;
};

/// Decodes APacket, the reply to a query of AQueryLength bytes whose identifier is
/// AReply.Header.ID(), into AReply. Returns the 1-based position after the last decoded
/// byte. Raises EVrDnsResolverError for a short or malformed packet, a foreign identifier,
/// a non-zero response code (the extended one of an OPT record too, raised once every section
/// is decoded), an OPT record outside the additional section or a second one, and refused
/// record types; records decoded before the error stay in their lists. Every read stays inside APacket and compression
/// pointers that loop end with the packet error, so any input ends in bounded time.
int ParseDNSReply(std::string_view APacket, int AQueryLength, TVrDNSReply AReply);

/// Whether the datagram AReply answers AQuery (as BuildDNSQuery made it): the same
/// identifier, the QR bit set, the same opcode and the same questions (names compared
/// without regard to ASCII case, types and classes exactly). An error reply (a non-zero
/// response code) that carries no question counts too, as some servers send them so.
/// Anything else, whatever its sender, is not the reply and must not be decoded as one.
bool IsDNSReplyTo(std::string_view AReply, std::string_view AQuery);

} // namespace vorn
