// Header decoding on arbitrary bytes: never reads past the end, never grows the text, leaves
// a text without encoded words as it is, and gives back what the encoder wrote for any text
// without line breaks or encoded-word markers of its own, at any starting column.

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
  const std::string decoded = vorn::DecodeHeaderText(input);
  Check(decoded.size() <= input.size());
  if (input.find("=?") == std::string::npos) Check(decoded == input);

  if (input.find("=?") != std::string::npos || input.find_first_of("\r\n") != std::string::npos) return 0;
  // Only UTF-8 with 8-bit bytes, or the Latin family's charset, is read back.
  bool has8Bit;
  const bool utf8 = vorn::IsWellFormedUtf8(input, has8Bit) && has8Bit;
  for (int family : {4, 0}) {
    if (family != 4 && !utf8) continue;
    vorn::TVrTransferMode transfer;
    char encoding;
    std::string charset;
    vorn::SelectHeaderCharsetForFamily(family, transfer, encoding, charset);
    for (size_t column : {size_t{0}, size_t{9}}) {
      const std::string encoded = vorn::EncodeHeaderText(input, vorn::AddressSpecials(), encoding, transfer, charset,
                                                         column);
      // Folds are CR LF and a blank; a header list unfolds them before decoding.
      std::string unfolded;
      for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r') {
          Check(i + 2 < encoded.size() && encoded[i + 1] == '\n' && (encoded[i + 2] == ' ' || encoded[i + 2] == '\t'));
          ++i;
          continue;
        }
        Check(encoded[i] != '\n');
        unfolded += encoded[i];
      }
      Check(vorn::DecodeHeaderText(unfolded) == input);
    }
  }
  return 0;
}
