// The Internet date parser and the URL decoder on arbitrary bytes: neither may fail. A
// parsed date is a finite day count, and one that parses leaves only a trimmed tail; a decoded text is
// never longer than its input and has no "+" left unless the input held "%2B".

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vornlib/core/VrGlobal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);

  std::string rest = input;
  const vorn::TDateTime parsed = vorn::ParseRfcDateTime(rest);
  if (!std::isfinite(parsed)) std::abort();
  if (rest.size() > input.size()) std::abort();
  if (parsed != 0 && !rest.empty() &&
      (static_cast<unsigned char>(rest.front()) <= ' ' || static_cast<unsigned char>(rest.back()) <= ' '))
    std::abort();
  (void)vorn::TextToUtcOffset(rest);

  const std::string decoded = vorn::UrlDecode(input);
  if (decoded.size() > input.size()) std::abort();
  if (decoded.find('+') != std::string::npos && input.find("%2B") == std::string::npos &&
      input.find("%2b") == std::string::npos)
    std::abort();
  return 0;
}
