// The reply decoder (ParseDNSReply) and the reply matcher (IsDNSReplyTo) on arbitrary
// packets, without a resolver or a socket.
// The query identifier is taken from the packet so that the fuzzer gets past the identifier
// check; every input must end (decoded or with the resolver's error) without reading
// outside the packet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/dns/VrDNSMessage.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// A one-question query of 17 bytes, so that the query length takes part in the checks.
constexpr int kQueryLength = 17;

// A real query for the reply matcher to hold each input against.
const std::string& Query() {
  static const std::string query = [] {
    vorn::TVrDNSHeader header;
    vorn::TVrDNSQuestionList questions;
    vorn::TQuestionItem* q = questions.Add();
    q->SetQName("www.vorn.test");
    q->SetQType(vorn::qtA);
    q->SetQClass(1);
    return vorn::BuildDNSQuery(header, questions);
  }();
  return query;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::TVrDNSHeader header;
  vorn::TVrDNSQuestionList questions;
  vorn::TVrDNSResourceList answers, authority, additional;
  vorn::TVrDNSEdns edns;
  if (ASize >= 2) {
    header.SetID(static_cast<uint16_t>(AData[0] << 8 | AData[1]));
  }
  const std::string_view packet(reinterpret_cast<const char*>(AData), ASize);
  (void)vorn::IsDNSReplyTo(packet, Query());
  try {
    const int end = vorn::ParseDNSReply(packet, kQueryLength,
                                        {header, questions, answers, authority, additional, &edns});
    Check(end <= static_cast<int>(ASize) + 1);
    Check(edns.ExtendedRCode == 0 && edns.Options.size() <= ASize);
    const vorn::TVrDNSResourceList* sections[] = {&answers, &authority, &additional};
    for (const vorn::TVrDNSResourceList* list : sections) {
      for (int i = 0; i < list->Count(); ++i) {
        const vorn::TVrDNSResourceItem& item = *list->Items(i);
        Check(item.RawData().size() <= item.RDLength());
        Check(item.RData().MX.Exchange.size() <= 255 && item.RData().SOA.MName.size() <= 255);
        Check(item.RData().SRV.Target.size() <= 255 && item.RData().AddressText.size() < 46);
        Check(item.RRType() != vorn::qtOPT || list == &additional);
        Check(item.RRName().size() <= ASize * 64);
      }
    }
  } catch (const vorn::EVrDnsResolverError&) {
  }
  return 0;
}
