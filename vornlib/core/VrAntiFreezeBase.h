#pragma once
// The anti-freeze hook: while a library call blocks the main thread, its socket waits are
// cut into slices and the one anti-freeze of the application gets to handle the pending
// window messages between them.

#include <atomic>
#include <cstdint>

#include "vornlib/core/VrBaseComponent.h"

namespace vorn {

/// Base of the windowed anti-freeze, which implements Process. Create and destroy it on the
/// main thread; the latest one created (outside a designer) is the global one.
class TVrAntiFreezeBase : public TVrBaseComponent {
public:
  /// Throws EVrMoreThanOneTVrAntiFreeze when designing while another one is global.
  explicit TVrAntiFreezeBase(TComponent* AOwner);
  /// Stops being the global anti-freeze when it is.
  ~TVrAntiFreezeBase() override;

  /// On the main thread only, and only while a global anti-freeze exists: runs its Process
  /// when it is Active and (AIdle, AOverride or not OnlyWhenIdle). Elsewhere does nothing.
  static void DoProcess(bool AIdle = false, bool AOverride = false);
  /// For a socket wait on any thread: true when a global anti-freeze exists and is Active,
  /// with its IdleTimeOut in AIdleTimeOut (the longest slice to wait before DoProcess).
  static bool ActiveIdleTimeOut(int& AIdleTimeOut);

  bool Active() const { return FActive.load(); }
  void SetActive(bool AValue) { FActive.store(AValue); }
  bool ApplicationHasPriority() const { return FApplicationHasPriority.load(); }
  void SetApplicationHasPriority(bool AValue) { FApplicationHasPriority.store(AValue); }
  int32_t IdleTimeOut() const { return FIdleTimeOut.load(); }
  void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut.store(AValue); }
  bool OnlyWhenIdle() const { return FOnlyWhenIdle.load(); }
  void SetOnlyWhenIdle(bool AValue) { FOnlyWhenIdle.store(AValue); }

protected:
  /// Lets the application handle its pending window messages once. Main thread only.
  virtual void Process() = 0;

private:
  std::atomic<bool> FActive{true};
  std::atomic<bool> FApplicationHasPriority{true};
  std::atomic<int32_t> FIdleTimeOut{250};
  std::atomic<bool> FOnlyWhenIdle{true};
};

/// The application's anti-freeze, or none. Read it on the main thread only; other threads
/// use TVrAntiFreezeBase::ActiveIdleTimeOut.
TVrAntiFreezeBase* GlobalAntiFreeze();

} // namespace vorn
