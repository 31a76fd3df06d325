#pragma once
// Helpers shared by the coder tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vornlib/mail/VrCoder.h"

namespace vorn::mailtest {

/// Feeds the pieces in turn, completes, and returns the data of every queued entry.
inline std::string FeedAll(TVrCoder& ACoder, const std::vector<std::string_view>& APieces) {
  std::string all, out;
  auto take = [&] {
    while (!out.empty()) {
      EXPECT_EQ(out.substr(0, 2), "0;");
      all.append(out, 2, std::string::npos);
      ACoder.TakeOutput(out);
    }
  };
  for (std::string_view piece : APieces) {
    ACoder.CodeString(piece, out);
    take();
  }
  ACoder.Complete(out);
  take();
  return all;
}

} // namespace vorn::mailtest
