// Test main of the program suites: one application object for the whole run, on the
// offscreen platform, with every message box recorded instead of shown.

#include <gtest/gtest.h>

#include <cstdlib>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"

#if defined(__SANITIZE_THREAD__)
#define VORN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_THREAD_SANITIZER 1
#endif
#endif

#if defined(VORN_THREAD_SANITIZER)
// Qt's raster engine fills the spans of wide widgets (a text viewer's scroll bars, say) on
// the threads of Qt's global pool, handing the work over through synchronisation inside Qt
// that ThreadSanitizer cannot see. Those allocations are Qt's own business: the checker
// looks at memory calls made from instrumented code only, while every access of the
// programs, the layer and the library stays checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no application, and so no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vorn::TVrApplication app(argc, argv, "vorn-program-tests");
  vorn::SetMessageSink(
      [](const vorn::TVrDialogMessage& AMessage) { return vorn::test::TShownMessages::Get().Record(AMessage); });
  return RUN_ALL_TESTS();
}
