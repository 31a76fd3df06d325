#pragma once
// An anti-freeze for tests: counts its Process calls and can run a hook in each, so a test
// sees when and how often a blocking call gave the window its turn.

#include <functional>

#include "vornlib/core/VrAntiFreezeBase.h"

namespace vorn::test {

class TRecordingAntiFreeze : public TVrAntiFreezeBase {
public:
  explicit TRecordingAntiFreeze(TComponent* AOwner = nullptr) : TVrAntiFreezeBase(AOwner) {}
  int Calls = 0;
  std::function<void()> OnProcess;

protected:
  void Process() override {
    ++Calls;
    if (OnProcess) OnProcess();
  }
};

} // namespace vorn::test
