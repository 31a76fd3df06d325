#pragma once
// The default thread manager: a new thread for every connection, freed when it ends.

#include "vornlib/core/VrThreadMgr.h"

namespace vorn {

/// Makes a new thread for every AcquireThread and frees it on ReturnThread.
class TVrThreadMgrDefault : public TVrThreadMgr {
public:
  explicit TVrThreadMgrDefault(TComponent* AOwner);

  /// A new suspended thread of ThreadClass, listed in ActiveThreads; the caller starts it.
  /// Throws EVrThreadClassNotSpecified when there is no class.
  TVrThread* AcquireThread() override;
  /// Called by AThread itself: marks it to free itself when its body returns (the call
  /// returns at once). Called by another thread: terminates AThread, blocks until it has
  /// ended and frees it. Either way AThread leaves ActiveThreads.
  void ReturnThread(TVrThread* AThread) override;
};

} // namespace vorn
