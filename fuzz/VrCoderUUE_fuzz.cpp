// The UU and XX decoders on arbitrary text, whole and cut in two: each either refuses the
// input with EVrTableNotFound or decodes it, the same way however the input is cut, and
// never reads past a line. What one decodes, encoded again, decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/VrCoderFuzz.h"
#include "vornlib/mail/VrCoderXXE.h"

namespace {

using vorn::fuzz::Check;

// The data of every queued entry; notifications are skipped.
std::optional<std::string> Feed(vorn::TVrCoder& ACoder, std::string_view AFirst, std::string_view ASecond) {
  std::string all, out;
  auto take = [&] {
    for (; !out.empty(); ACoder.TakeOutput(out))
      if (out.compare(0, 2, "0;") == 0) all.append(out, 2, std::string::npos);
  };
  try {
    ACoder.CodeString(AFirst, out);
    take();
    ACoder.CodeString(ASecond, out);
    take();
    ACoder.Complete(out);
    take();
  } catch (const vorn::EVrTableNotFound&) {
    return std::nullopt;
  }
  return all;
}

template <class TEncoder, class TDecoder>
void Run(const vorn::fuzz::TCutInput& ACut) {
  TDecoder whole(nullptr);
  const std::optional<std::string> expected = Feed(whole, ACut.Text, {});
  TDecoder pieces(nullptr);
  const std::optional<std::string> got = Feed(pieces, ACut.First(), ACut.Second());
  Check(expected == got);
  if (!expected) return;
  TEncoder encoder(nullptr);
  encoder.SetTargetName("f");
  const std::optional<std::string> encoded = Feed(encoder, *expected, {});
  Check(encoded.has_value());
  TDecoder again(nullptr);
  Check(Feed(again, *encoded, {}) == expected);
  Check(!again.HasErrors());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TCutInput cut;
  if (!vorn::fuzz::TCutInput::Read(AData, ASize, cut)) return 0;
  Run<vorn::TVrUUEncoder, vorn::TVrUUDecoder>(cut);
  Run<vorn::TVrXXEncoder, vorn::TVrXXDecoder>(cut);
  return 0;
}
