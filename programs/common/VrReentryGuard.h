#pragma once
// A handler that sets controls, whose change events call handlers again, runs its work once:
// the guard raises a flag for its lifetime and puts back the value the flag had, also when
// the work raises.
//
//   const TVrReentryGuard busy(Updating);
//   if (busy.Reentered()) return;

namespace vorn {

class TVrReentryGuard {
public:
  /// Sets AFlag, which must outlive the guard; the destructor restores its value.
  explicit TVrReentryGuard(bool& AFlag) noexcept : FFlag(AFlag), FWasSet(AFlag) { AFlag = true; }
  ~TVrReentryGuard() { FFlag = FWasSet; }
  TVrReentryGuard(const TVrReentryGuard&) = delete;
  TVrReentryGuard& operator=(const TVrReentryGuard&) = delete;

  /// True when the flag was set already: the caller runs inside a guarded call.
  bool Reentered() const noexcept { return FWasSet; }

private:
  bool& FFlag;
  const bool FWasSet;
};

} // namespace vorn
