// The resolver's reply decoding (ParseAnswers) on arbitrary packets. The query identifier is
// taken from the packet so that the fuzzer gets past the identifier check; every input must
// end (decoded or with the resolver's error) without reading outside the packet.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/dns/VrDNSResolver.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

vorn::TVrDNSResolver& Resolver() {
  static vorn::TVrDNSResolver* resolver = [] {
    auto* r = new vorn::TVrDNSResolver(nullptr);
    // A one-question query of 17 bytes, so that QueryLength takes part in the checks.
    r->Questions().Add()->SetQType(vorn::qtA);
    r->CreateQuery();
    return r;
  }();
  return *resolver;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::TVrDNSResolver& resolver = Resolver();
  std::string packet(reinterpret_cast<const char*>(AData), ASize);
  if (ASize >= 2) {
    resolver.DNSHeader().SetID(static_cast<uint16_t>(AData[0] << 8 | AData[1]));
  }
  resolver.SetAnswerPacket(packet);
  try {
    resolver.ParseAnswers();
    Check(resolver.PacketLength() <= static_cast<int>(ASize) + 1);
    const vorn::TVrDNSResourceList* sections[] = {&resolver.Answers(), &resolver.Authority(), &resolver.Additional()};
    for (const vorn::TVrDNSResourceList* list : sections) {
      for (int i = 0; i < list->Count(); ++i) {
        const vorn::TVrDNSResourceItem& item = *list->Items(i);
        Check(item.RawData().size() <= item.RDLength());
        Check(item.RData().MX.Exchange.size() <= 255 && item.RData().SOA.MName.size() <= 255);
        Check(item.RRName().size() <= ASize * 64);
      }
    }
  } catch (const vorn::EVrDnsResolverError&) {
  }
  return 0;
}
