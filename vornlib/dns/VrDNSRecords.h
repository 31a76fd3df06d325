#pragma once
// The resource records of a DNS reply: the decoded data of the record types with fixed
// layouts, one record, and the list of a reply's section.

#include <array>
#include <cstdint>
#include <string>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

// The decoded data of the record types with fixed layouts. Names here are short strings:
// a longer decoded name is cut to 255 characters.
struct THInfo {
  std::string CPU;
  std::string OS;
};
struct TMInfo {
  std::string EMailBox;
  std::string RMailBox;
};
struct TMX {
  std::string Exchange;
  uint16_t Preference = 0;
};
struct TSOA {
  uint32_t Expire = 0;
  uint32_t Minimum = 0;
  std::string MName;
  uint32_t Refresh = 0;
  uint32_t Retry = 0;
  std::string RName;
  uint32_t Serial = 0;
};
struct TSRV {
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  uint16_t Port = 0;
  /// "" for the root ("."), which says the service is not offered there.
  std::string Target;
};
struct TWKS {
  uint32_t Address = 0;
  /// The first eight bytes of the service bit map (zero beyond the record's own bytes).
  std::array<uint8_t, 8> Bitmap{};
  uint8_t Protocol = 0;
};

/// The decoded data of one record; only the members of the record's own type are filled.
struct TRdata {
  std::string DomainName; // NS, NAME (CNAME), MB, MG, MR, PTR
  THInfo HInfo;
  TMInfo MInfo;
  TMX MX;
  TSOA SOA;
  TWKS WKS;
  TSRV SRV;
  std::string AddressText; // A dotted; AAAA in the short form (RFC 5952: "::1", "2001:db8::7")
};

/// One decoded resource record.
class TVrDNSResourceItem : public TCollectionItem {
public:
  explicit TVrDNSResourceItem(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}
  void Assign(const TPersistent* ASource) override;

  uint16_t RRType() const { return FRRType; }
  void SetRRType(uint16_t AValue) { FRRType = AValue; }
  uint16_t RRClass() const { return FRRClass; }
  void SetRRClass(uint16_t AValue) { FRRClass = AValue; }
  const std::string& RRName() const { return FRRName; }
  void SetRRName(std::string AValue) { FRRName = std::move(AValue); }
  const TRdata& RData() const { return FRData; }
  TRdata& RData() { return FRData; }
  uint16_t RDLength() const { return FRDLength; }
  void SetRDLength(uint16_t AValue) { FRDLength = AValue; }
  /// Seconds.
  uint32_t TTL() const { return FTTL; }
  void SetTTL(uint32_t AValue) { FTTL = AValue; }
  /// The record data bytes as received, for NULL, TXT, AXFR, "*", OPT (its options) and
  /// every type without a layout of its own here (for TXT with the length byte in front of
  /// each character-string).
  const std::string& RawData() const { return FRawData; }
  void SetRawData(std::string AValue) { FRawData = std::move(AValue); }

private:
  uint16_t FRRType = 0;
  uint16_t FRRClass = 0;
  std::string FRRName;
  TRdata FRData;
  uint16_t FRDLength = 0;
  uint32_t FTTL = 0;
  std::string FRawData;
};

/// A section of decoded records; owns its items.
class TVrDNSResourceList : public TCollection {
public:
  TVrDNSResourceList();
  /// Appends a new empty record, owned by the list.
  TVrDNSResourceItem* Add();
  /// The item at a zero-based index; raises EListError outside the list.
  TVrDNSResourceItem* GetItem(int AIndex) const;
  TVrDNSResourceItem* Items(int AIndex) const { return GetItem(AIndex); }
  /// DomainName of the item, or "" when AIndex is outside 0..Count-1.
  std::string GetDNSRDataDomainName(int AIndex) const;
  /// The item's MX preference right-aligned in five characters, a blank and the exchange
  /// ("   10 mail.example.com"), or "" when AIndex is outside 0..Count-1.
  std::string GetDNSMxExchangeNameEx(int AIndex) const;
};

} // namespace vorn
