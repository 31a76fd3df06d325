#pragma once
// The windowed anti-freeze: while a library call blocks the main thread, Qt handles the
// pending events between the slices of every socket wait, so the window keeps repainting
// and answering (and Synchronize calls from library threads keep running).

#include "vornlib/core/VrAntiFreezeBase.h"

namespace vorn {

/// Place one on a form (owner: the form's Root()); the latest one created is the global one.
/// Create, use and destroy it on the main thread.
class TVrAntiFreeze : public TVrAntiFreezeBase {
public:
  explicit TVrAntiFreeze(TComponent* AOwner) : TVrAntiFreezeBase(AOwner) {}

protected:
  /// Lets Qt handle the pending events once: all of them when ApplicationHasPriority, else
  /// for at most kSliceMs, so that the blocked library call resumes soon.
  void Process() override;

public:
  static constexpr int kSliceMs = 10;
};

} // namespace vorn
