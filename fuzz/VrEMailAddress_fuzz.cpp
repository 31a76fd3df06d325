// E-mail address parsing on arbitrary bytes: never fails, takes a bare address whole, trims
// what it takes from angle brackets, and a parsed list holds at most one item per comma (or
// group-ending ";") plus one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/mail/VrEMailAddress.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  vorn::TVrEMailAddressItem item;
  item.SetText(input);
  Check(item.Name().size() + item.Address().size() <= input.size());
  if (input.empty() || (input.back() != '>' && input.back() != ')')) {
    Check(item.Address() == input && item.Name().empty());
  } else if (input.back() == '>') {
    Check(item.Address().empty() || static_cast<unsigned char>(item.Address().front()) > ' ');
  }
  const std::string text = item.Text();
  Check(text.size() <= item.Name().size() + item.Address().size() + 3);

  vorn::TVrEMailAddressList list;
  list.SetEMailAddresses(input);
  // The ";" that ends a group separates as a comma does.
  Check(list.Count() <=
        static_cast<int>(std::count(input.begin(), input.end(), ',') + std::count(input.begin(), input.end(), ';')) +
            1);
  for (int i = 0; i < list.Count(); ++i) list[i]->Text();
  return 0;
}
