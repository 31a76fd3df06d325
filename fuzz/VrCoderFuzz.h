#pragma once
// Helpers shared by the coder fuzz targets.

#include <string>
#include <string_view>

#include "vornlib/mail/VrCoder.h"

namespace vorn::fuzz {

inline void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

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
