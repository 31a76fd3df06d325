#include "vornlib/core/VrThreadMgrDefault.h"

#include <algorithm>
#include <mutex>

#include "vornlib/core/VrGlobal.h"

namespace vorn {

TVrThreadMgrDefault::TVrThreadMgrDefault(TComponent* AOwner) : TVrThreadMgr(AOwner) {}

TVrThread* TVrThreadMgrDefault::AcquireThread() {
  std::unique_ptr<TVrThread> thread = MakeThread();
  std::lock_guard<TCriticalSection> g(ManagerLock());
  ActiveThreads().push_back(thread.get());
  return thread.release(); // listed: the manager frees it when it comes back
}

void TVrThreadMgrDefault::ReturnThread(TVrThread* AThread) {
  if (AThread == nullptr) return;
  {
    // Unlisted before it is freed: a thread acquired meanwhile may get the same address.
    std::lock_guard<TCriticalSection> g(ManagerLock());
    auto& list = ActiveThreads();
    list.erase(std::remove(list.begin(), list.end(), AThread), list.end());
  }
  if (IsCurrentThread(AThread)) {
    // A thread cannot wait for itself: it frees itself once its body has returned.
    AThread->SetFreeOnTerminate(true);
  } else {
    AThread->TerminateAndWaitFor();
    delete AThread;
  }
}

} // namespace vorn
