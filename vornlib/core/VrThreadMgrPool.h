#pragma once
// A thread manager that keeps the threads given back to it and hands them out again, so that
// a server's connections do not each cost the making and the ending of a system thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "vornlib/core/VrThreadMgr.h"

namespace vorn {

/// Hands out a pooled thread that waits for work when there is one, a new thread otherwise.
///
/// The threads it makes pause when stopped (StopBehavior sbPause). A thread that gives itself
/// back (ReturnThread on its own thread) joins the pool while fewer than PoolSize are pooled,
/// and is handed out again once it has paused: the new caller's Start begins its next round
/// (BeforeRun again). What was hung on the thread (AttachedObject, OnFailure) stays with it.
/// A thread given back when the pool is full ends after its round and frees itself; one given
/// back by another thread is ended and freed at once, as the default manager does.
///
/// A thread gives itself back when its work is done (a TCP server's peer thread does so at
/// the very end of serving its peer): what it still runs until it pauses must not block.
/// EndIdleThreads and the destructor end the pooled threads and wait for them, so neither
/// is to be called by a thread of this manager.
class TVrThreadMgrPool : public TVrThreadMgr {
public:
  explicit TVrThreadMgrPool(TComponent* AOwner);
  /// Ends every pooled thread and waits for it; threads handed out are left alone.
  ~TVrThreadMgrPool() override;

  /// The most threads kept for reuse (default 32); 0 keeps none. Lowering it takes effect as
  /// threads are given back.
  int PoolSize();
  void SetPoolSize(int AValue);
  /// The threads in the pool now: waiting for work, or about to.
  size_t PooledThreadCount();
  /// The pooled threads waiting for work now (the ones AcquireThread can hand out).
  size_t IdleThreadCount();

  /// A paused pooled thread, or a new suspended one of ThreadClass; the caller starts it.
  /// Throws EVrThreadClassNotSpecified when it must make one and there is no class.
  TVrThread* AcquireThread() override;
  /// Called by AThread itself: pools it (or, with the pool full, marks it to end after its
  /// round and free itself); returns at once. Called by another thread: ends AThread, blocks
  /// until it has ended and frees it. Either way AThread leaves ActiveThreads.
  void ReturnThread(TVrThread* AThread) override;
  /// Ends every pooled thread, blocks until they have ended and frees them. Threads handed
  /// out are left alone.
  void EndIdleThreads() override;

private:
  // Ends and frees threads taken out of the pool.
  static void Free(std::vector<std::unique_ptr<TVrThread>>& AThreads);

  int FPoolSize = 32;                            // under ManagerLock
  std::vector<std::unique_ptr<TVrThread>> FPool; // under ManagerLock
};

} // namespace vorn
