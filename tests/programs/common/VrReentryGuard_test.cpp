#include "programs/common/VrReentryGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

// A handler that calls itself again through the change it makes, as a control's change
// event does; the guard lets the work run once per outer call.
struct TReentrant {
  bool Updating = false;
  int Runs = 0;
  void Handler(int ADepth) {
    const TVrReentryGuard busy(Updating);
    if (busy.Reentered()) return;
    ++Runs;
    if (ADepth > 0) Handler(ADepth - 1);
    if (ADepth < 0) throw std::runtime_error("failed");
  }
};

TEST(VrReentryGuard, TheWorkRunsOnceAndTheFlagComesBackAlsoAfterAnException) {
  TReentrant form;
  form.Handler(3);
  EXPECT_EQ(form.Runs, 1);
  EXPECT_FALSE(form.Updating);
  EXPECT_THROW(form.Handler(-1), std::runtime_error);
  EXPECT_FALSE(form.Updating);
  EXPECT_EQ(form.Runs, 2);
  // A refresh that runs inside a guarded change leaves the flag raised for its caller.
  {
    const TVrReentryGuard outer(form.Updating);
    {
      const TVrReentryGuard inner(form.Updating);
      EXPECT_TRUE(inner.Reentered());
    }
    EXPECT_TRUE(form.Updating);
    EXPECT_FALSE(outer.Reentered());
  }
  EXPECT_FALSE(form.Updating);
}

} // namespace
} // namespace vorn
