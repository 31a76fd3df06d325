// The Base64 decoder on arbitrary bytes, cut into two pieces and fed through a small block:
// it either refuses the input with EVrTableNotFound or decodes it, the same way however the
// input is cut, into six bits a character in whole bytes. Encoding the decoded bytes and
// decoding again gives them back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/VrCoderFuzz.h"
#include "vornlib/mail/VrCoder3To4.h"

namespace {

using vorn::fuzz::Check;

std::optional<std::string> Feed(vorn::TVrCoder& ACoder, std::string_view AFirst, std::string_view ASecond) {
  try {
    return vorn::fuzz::Feed(ACoder, AFirst, ASecond);
  } catch (const vorn::EVrTableNotFound&) {
    return std::nullopt;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TCutInput cut;
  if (!vorn::fuzz::TCutInput::Read(AData, ASize, cut)) return 0;
  const std::string_view input = cut.Text;
  const int32_t blockSize = cut.BlockSize;

  vorn::TVrBase64Decoder whole(nullptr);
  const std::optional<std::string> expected = Feed(whole, input, {});
  vorn::TVrBase64Decoder pieces(nullptr);
  pieces.SetBufferSize(blockSize);
  const std::optional<std::string> got = Feed(pieces, cut.First(), cut.Second());
  Check(expected.has_value() == got.has_value());
  if (!expected) return 0;
  Check(*expected == *got);
  Check(expected->size() <= input.size());
  // Six bits a character, whole bytes only: a short last group gives no byte from the
  // unused bits of its last character.
  size_t characters = 0;
  for (char c : input)
    if (c != '=' && c != '\r' && c != '\n') ++characters;
  Check(expected->size() == characters * 6 / 8);

  vorn::TVrBase64Encoder encoder(nullptr);
  encoder.SetBufferSize(blockSize);
  const std::optional<std::string> encoded = Feed(encoder, *expected, {});
  Check(encoded.has_value() && encoded->size() % 4 == 0);
  vorn::TVrBase64Decoder again(nullptr);
  Check(Feed(again, *encoded, {}) == expected);
  return 0;
}
