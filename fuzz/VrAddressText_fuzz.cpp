// The stack's address text on arbitrary bytes, as it comes from users, URLs and peers: the
// family test never fails, an IPv6 address comes back in one canonical text that is itself
// an IPv6 address (or, for an IPv4-mapped one, a dotted address) and stays the same when
// taken again, every other text fails with the conversion error only, and a host and port
// put together carry brackets exactly round an IPv6 address.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using vorn::TVrStack;
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  const int family = TVrStack::AddressFamily(input);
  Check(family == 0 || family == vorn::Vr_AF_INET || family == vorn::Vr_AF_INET6);
  const std::string bare = TVrStack::Unbracketed(input);
  Check(bare.size() <= input.size());
  try {
    const std::string canonical = TVrStack::CanonicalIPv6(input);
    Check(family == vorn::Vr_AF_INET6);
    const int canonicalFamily = TVrStack::AddressFamily(canonical);
    Check(canonicalFamily != 0);
    if (canonicalFamily == vorn::Vr_AF_INET6) {
      Check(TVrStack::CanonicalIPv6(canonical) == canonical);
      for (char c : canonical) Check(!(c >= 'A' && c <= 'Z'));
      Check(TVrStack::HostPortText(canonical, 80) == "[" + canonical + "]:80");
    }
    vorn::TVrIn6AddrBytes bytes;
    TVrStack::ParseIPv6Address(input, bytes);
    Check(TVrStack::In6AddrToText(bytes).size() < 46);
  } catch (const vorn::EConvertError&) {
    Check(family != vorn::Vr_AF_INET6);
  }
  if (family != vorn::Vr_AF_INET6) Check(TVrStack::UrlHost(input) == input);
  return 0;
}
