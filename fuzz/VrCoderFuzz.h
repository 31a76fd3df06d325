#pragma once
// Helpers shared by the coder fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/mail/VrCoder.h"

namespace vorn::fuzz {

inline void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

/// A fuzz input read as: one byte for where to cut the rest in two, one for the coder's
/// block size (1 to 64), then the bytes to code.
struct TCutInput {
  std::string_view Text;
  size_t At = 0;
  int32_t BlockSize = 1;

  static bool Read(const uint8_t* AData, size_t ASize, TCutInput& AInput) {
    if (ASize < 2) return false;
    AInput.Text = std::string_view(reinterpret_cast<const char*>(AData + 2), ASize - 2);
    AInput.At = AData[0] < AInput.Text.size() ? AData[0] : AInput.Text.size();
    AInput.BlockSize = 1 + AData[1] % 64;
    return true;
  }
  std::string_view First() const { return Text.substr(0, At); }
  std::string_view Second() const { return Text.substr(At); }
};

/// Feeds two pieces, completes, and returns the data of every queued entry.
inline std::string Feed(TVrCoder& ACoder, std::string_view AFirst, std::string_view ASecond) {
  std::string all, out;
  auto take = [&] {
    while (!out.empty()) {
      Check(out.compare(0, 2, "0;") == 0);
      all.append(out, 2, std::string::npos);
      ACoder.TakeOutput(out);
    }
  };
  ACoder.CodeString(AFirst, out);
  take();
  ACoder.CodeString(ASecond, out);
  take();
  ACoder.Complete(out);
  take();
  return all;
}

} // namespace vorn::fuzz
