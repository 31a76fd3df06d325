// ISO-2022-JP to Shift_JIS on arbitrary bytes: never reads past the end (an escape, or a kanji
// byte, cut by the end), never grows the text, and leaves text without escapes as it is.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/mail/VrHeaderCoder.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  const std::string local = vorn::JisToLocal(input);
  Check(local.size() <= input.size());
  if (input.find('\x1B') == std::string::npos) Check(local == input);
  // What comes back converts again without fault and ends in ASCII mode.
  const std::string jis = vorn::LocalToJis(local);
  const size_t lastEscape = jis.rfind('\x1B');
  Check(lastEscape == std::string::npos || jis.compare(lastEscape, 3, "\x1B(B") == 0);
  return 0;
}
