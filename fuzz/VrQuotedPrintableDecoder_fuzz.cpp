// The quoted-printable decoder on arbitrary bytes, cut into two pieces and fed through a
// small block, decodes the same way however the input is cut. The encoder's output of the
// same bytes is well-formed (lines of at most 76 printable characters) and decodes back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/VrCoderFuzz.h"
#include "vornlib/mail/VrCoderText.h"

namespace {
using vorn::fuzz::Check;
using vorn::fuzz::Feed;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TCutInput cut;
  if (!vorn::fuzz::TCutInput::Read(AData, ASize, cut)) return 0;
  const std::string_view input = cut.Text;
  const int32_t blockSize = cut.BlockSize;

  vorn::TVrQuotedPrintableDecoder whole(nullptr);
  const std::string expected = Feed(whole, input, {});
  Check(expected.size() <= input.size());
  vorn::TVrQuotedPrintableDecoder pieces(nullptr);
  pieces.SetBufferSize(blockSize);
  Check(Feed(pieces, cut.First(), cut.Second()) == expected);

  vorn::TVrQuotedPrintableEncoder encoder(nullptr);
  encoder.SetBufferSize(blockSize);
  const std::string encoded = Feed(encoder, cut.First(), cut.Second());
  size_t lineLength = 0;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '\r') {
      Check(i + 1 < encoded.size() && encoded[i + 1] == '\n');
      ++i;
      lineLength = 0;
      continue;
    }
    Check(c >= 32 && c <= 126);
    Check(++lineLength <= 76);
  }
  vorn::TVrQuotedPrintableDecoder back(nullptr);
  Check(Feed(back, encoded, {}) == std::string(input));
  return 0;
}
