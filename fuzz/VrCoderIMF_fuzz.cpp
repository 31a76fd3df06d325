// The message decoder on arbitrary text: fed whole through the default block and cut in two
// through a small block, it gives the same notifications and data, or refuses both times
// with the library's exception; it never reads past its input or grows without bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/VrCoderFuzz.h"
#include "vornlib/mail/VrCoderIMF.h"

namespace {

using vorn::fuzz::Check;

std::optional<std::vector<std::string>> Transcript(std::string_view AFirst, std::string_view ASecond, int32_t ABlock) {
  vorn::TVrIMFDecoder decoder(nullptr);
  decoder.SetBufferSize(ABlock);
  std::vector<std::string> entries;
  std::string out;
  auto take = [&] {
    for (; !out.empty(); decoder.TakeOutput(out)) {
      if (out.compare(0, 2, "0;") == 0 && !entries.empty() && entries.back().compare(0, 2, "0;") == 0)
        entries.back().append(out, 2, std::string::npos);
      else entries.push_back(out);
    }
  };
  try {
    decoder.CodeString(AFirst, out);
    take();
    decoder.CodeString(ASecond, out);
    take();
    decoder.Complete(out);
    take();
  } catch (const vorn::EVrException&) {
    return std::nullopt;
  }
  return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TCutInput cut;
  if (!vorn::fuzz::TCutInput::Read(AData, ASize, cut)) return 0;
  const auto whole = Transcript(cut.Text, {}, 4096);
  const auto pieces = Transcript(cut.First(), cut.Second(), cut.BlockSize);
  Check(whole.has_value() == pieces.has_value());
  if (whole) Check(*whole == *pieces);
  return 0;
}
