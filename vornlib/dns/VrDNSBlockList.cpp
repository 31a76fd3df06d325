#include "vornlib/dns/VrDNSBlockList.h"

#include <exception>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

std::string ReverseIPv4Octets(const std::string& AAddress) {
  std::string rest = AAddress;
  const std::string first = Fetch(rest, ".");
  const std::string second = Fetch(rest, ".");
  const std::string third = Fetch(rest, ".");
  const std::string fourth = Fetch(rest, " ");
  return fourth + "." + third + "." + second + "." + first;
}

std::string BlockListQueryName(const std::string& AAddress, const TVrBlockList& AList) {
  return (AList.Reversed ? ReverseIPv4Octets(AAddress) : AAddress) + "." + AList.Zone;
}

namespace {

int CountOfType(const TVrDNSResourceList& AList, uint16_t AType) {
  int count = 0;
  for (int i = 0; i < AList.Count(); ++i) {
    if (AList.Items(i)->RRType() == AType) {
      ++count;
    }
  }
  return count;
}

} // namespace

TVrBlockListAnswer CheckBlockList(TVrDNSResolver& AResolver, const std::string& AAddress, const TVrBlockList& AList) {
  TVrBlockListAnswer answer;
  const std::string name = BlockListQueryName(AAddress, AList);
  try {
    answer.Addresses = CountOfType(AResolver.Query(name, qtA), qtA);
    if (AList.AskText) {
      const TVrDNSResourceList& texts = AResolver.Query(name, qtTXT);
      for (int i = 0; i < texts.Count(); ++i) {
        if (texts.Items(i)->RRType() == qtTXT) {
          answer.Texts.push_back(texts.Items(i)->RawData());
        }
      }
    }
  } catch (const std::exception& e) {
    // A name the list does not hold comes back as a name error; any other failure to ask
    // counts the same for the caller, who learns which it was from the message.
    answer.Failed = true;
    answer.Failure = e.what();
  }
  return answer;
}

} // namespace vorn
