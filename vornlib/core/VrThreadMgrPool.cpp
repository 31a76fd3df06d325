#include "vornlib/core/VrThreadMgrPool.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

TVrThreadMgrPool::TVrThreadMgrPool(TComponent* AOwner) : TVrThreadMgr(AOwner) {}

TVrThreadMgrPool::~TVrThreadMgrPool() { EndIdleThreads(); }

int TVrThreadMgrPool::PoolSize() {
  std::lock_guard<TCriticalSection> g(ManagerLock());
  return FPoolSize;
}

void TVrThreadMgrPool::SetPoolSize(int AValue) {
  std::lock_guard<TCriticalSection> g(ManagerLock());
  FPoolSize = std::max(AValue, 0);
}

size_t TVrThreadMgrPool::PooledThreadCount() {
  std::lock_guard<TCriticalSection> g(ManagerLock());
  return FPool.size();
}

size_t TVrThreadMgrPool::IdleThreadCount() {
  std::lock_guard<TCriticalSection> g(ManagerLock());
  return static_cast<size_t>(
      std::count_if(FPool.begin(), FPool.end(), [](const std::unique_ptr<TVrThread>& t) { return t->IsPaused(); }));
}

TVrThread* TVrThreadMgrPool::AcquireThread() {
  TVrThread* found = nullptr;
  std::vector<std::unique_ptr<TVrThread>> ended;
  {
    std::lock_guard<TCriticalSection> g(ManagerLock());
    // The most recently pooled first: its stack and data are the likeliest still in cache.
    for (size_t i = FPool.size(); i-- > 0;) {
      TVrThread* t = FPool[i].get();
      const bool take = found == nullptr && t->IsPaused() && !t->Terminated();
      if (!take && !t->Finished()) continue;     // still finishing its round
      if (take) found = FPool[i].release();      // listed below: pooled or freed when it comes back
      else ended.push_back(std::move(FPool[i])); // ended while pooled (told to end by someone else)
      FPool.erase(FPool.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (found != nullptr) ActiveThreads().push_back(found);
  }
  Free(ended); // their bodies have returned: joining them does not wait
  if (found != nullptr) return found;
  std::unique_ptr<TVrThread> thread = MakeThread();
  thread->SetStopBehavior(TVrStopBehavior::sbPause);
  std::lock_guard<TCriticalSection> g(ManagerLock());
  ActiveThreads().push_back(thread.get());
  return thread.release(); // listed: pooled or freed when it comes back
}

void TVrThreadMgrPool::ReturnThread(TVrThread* AThread) {
  if (AThread == nullptr) return;
  const bool itself = IsCurrentThread(AThread);
  {
    std::lock_guard<TCriticalSection> g(ManagerLock());
    auto& list = ActiveThreads();
    list.erase(std::remove(list.begin(), list.end(), AThread), list.end());
    // Only a thread that gives itself back is known to be between two rounds; it is handed
    // out again once it has paused.
    if (itself && !AThread->Terminated() && AThread->StopBehavior() == TVrStopBehavior::sbPause &&
        FPool.size() < static_cast<size_t>(FPoolSize)) {
      FPool.emplace_back(AThread);
      return;
    }
  }
  if (itself) {
    // A thread cannot wait for itself: it ends after this round and frees itself.
    AThread->SetFreeOnTerminate(true);
    AThread->Terminate();
  } else {
    AThread->TerminateAndWaitFor();
    delete AThread;
  }
}

void TVrThreadMgrPool::EndIdleThreads() {
  std::vector<std::unique_ptr<TVrThread>> pooled;
  {
    std::lock_guard<TCriticalSection> g(ManagerLock());
    pooled.swap(FPool);
  }
  Free(pooled);
}

void TVrThreadMgrPool::Free(std::vector<std::unique_ptr<TVrThread>>& AThreads) {
  // All told to end before any is waited for, so that they end side by side.
  for (const std::unique_ptr<TVrThread>& t : AThreads) t->Terminate();
  for (std::unique_ptr<TVrThread>& t : AThreads) {
    t->TerminateAndWaitFor();
    t.reset();
  }
  AThreads.clear();
}

} // namespace vorn
