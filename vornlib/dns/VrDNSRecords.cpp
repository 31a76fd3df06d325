/*
 * Copies decoded DNS records from item to item and reads a section's records by index, with two
 * text lookups that answer a bad index with an empty string instead of an error.
 */
#include "vornlib/dns/VrDNSRecords.h"

namespace vorn {

// --- resource records ---

void TVrDNSResourceItem::Assign(const TPersistent* ASource) {
  // The cast gives null for a null source as well as for another class, so both go to the base
  // Assign.
  if (const auto* source = dynamic_cast<const TVrDNSResourceItem*>(ASource)) {
    FRRType = source->FRRType;
    FRRClass = source->FRRClass;
    FRRName = source->FRRName;
    FRData = source->FRData;
    FRDLength = source->FRDLength;
    FTTL = source->FTTL;
    FRawData = source->FRawData;
    return;
  }
  TCollectionItem::Assign(ASource);
}

// The factory makes record items, which the static casts in Add and GetItem depend on.
TVrDNSResourceList::TVrDNSResourceList()
    : TCollection([](TCollection* ACollection) { return new TVrDNSResourceItem(ACollection); }) {}

TVrDNSResourceItem* TVrDNSResourceList::Add() { return static_cast<TVrDNSResourceItem*>(TCollection::Add()); }

TVrDNSResourceItem* TVrDNSResourceList::GetItem(int AIndex) const {
  return static_cast<TVrDNSResourceItem*>(TCollection::Items(AIndex));
}

std::string TVrDNSResourceList::GetDNSRDataDomainName(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    return std::string();
  }
  return GetItem(AIndex)->RData().DomainName;
}

std::string TVrDNSResourceList::GetDNSMxExchangeNameEx(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    return std::string();
  }
  const TMX& mx = GetItem(AIndex)->RData().MX;
  std::string preference = std::to_string(mx.Preference);
  // A 16-bit preference has at most five digits (65535), so it always fits; 10 gets three blanks.
  if (preference.size() < 5) {
    preference.insert(0, 5 - preference.size(), ' ');
  }
  return preference + ' ' + mx.Exchange;
}

} // namespace vorn
