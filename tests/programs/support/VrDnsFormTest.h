#pragma once
// The fixture of the DNS programs' form tests: the settings go to a configuration folder of
// the test's own, the answers come from the shared nsd of the test process.

#include <QPlainTextEdit>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestNsd.h"

namespace vorn::test {

/// The lines of a memo; none for an empty one.
inline std::vector<std::string> MemoLines(const QPlainTextEdit* AMemo) {
  std::vector<std::string> lines;
  if (AMemo->toPlainText().isEmpty()) return lines;
  for (const QString& line : AMemo->toPlainText().split('\n')) lines.push_back(VrFromQ(line));
  return lines;
}

/// FForm, when a test made one, is freed before the settings folder goes.
template <class TForm>
class TVrDnsFormTest : public TVrFormTest {
protected:
  static TTestNsd& Server() { return TTestNsd::Shared(); }
  void SetUp() override {
    TVrFormTest::SetUp();
    setenv("XDG_CONFIG_HOME", FConfig.Path().c_str(), 1);
  }
  void TearDown() override {
    FForm.reset();
    unsetenv("XDG_CONFIG_HOME");
    TVrFormTest::TearDown();
  }
  /// False, with a failure that says why, when nsd is not serving.
  bool NeedServer() {
    if (Server().Ready()) return true;
    ADD_FAILURE() << Server().Failure();
    return false;
  }

  TTempDir FConfig;
  TVrFormPtr<TForm> FForm;
};

} // namespace vorn::test
