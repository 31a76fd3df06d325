// Test main of the program suites: one application object for the whole run, on the
// offscreen platform, with every message box recorded instead of shown.

#include <gtest/gtest.h>

#include <cstdlib>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no application, and so no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vorn::TVrApplication app(argc, argv, "vorn-program-tests");
  vorn::SetMessageSink([](const vorn::TVrDialogMessage& AMessage) {
    return vorn::test::TShownMessages::Get().Record(AMessage);
  });
  return RUN_ALL_TESTS();
}
