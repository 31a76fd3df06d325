// Shift_JIS to ISO-2022-JP on arbitrary bytes: never reads past the end (a lead byte or a
// half-width kana cut by the end), writes 7-bit text only, always returns to ASCII mode, and
// converts back to the input when the input holds only ASCII and well-formed kanji pairs.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vornlib/mail/VrHeaderCoder.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string input(reinterpret_cast<const char*>(AData), ASize);
  const std::string jis = vorn::LocalToJis(input);
  bool kanji = false;
  for (size_t i = 0; i < jis.size(); ++i) {
    Check(static_cast<unsigned char>(jis[i]) < 0x80);
    if (jis[i] == '\x1B') {
      Check(i + 2 < jis.size());
      kanji = jis[i + 1] == '$';
      i += 2;
    }
  }
  Check(!kanji);

  bool convertible = true;
  for (size_t i = 0; i < input.size() && convertible; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == 0x1B) convertible = false;
    else if (IsLead(c)) convertible = i + 1 < input.size() && IsTrail(static_cast<unsigned char>(input[++i]));
    else convertible = c < 0x80;
  }
  if (convertible) Check(vorn::JisToLocal(jis) == input);
  return 0;
}
