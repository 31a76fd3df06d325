#include "vornlib/core/VrThreadMgr.h"

#include <mutex>

#include "vornlib/core/VrException.h"

namespace vorn {

TVrThreadMgr::TVrThreadMgr(TComponent* AOwner) : TVrBaseComponent(AOwner) {}

TVrThreadMgr::~TVrThreadMgr() = default;

std::unique_ptr<TVrThread> TVrThreadMgr::MakeThread() {
  if (!FThreadClass) throw EVrThreadClassNotSpecified(RSThreadClassNotSpecified);
  return FThreadClass(true);
}

size_t TVrThreadMgr::ActiveThreadCount() {
  std::lock_guard<TCriticalSection> g(FManagerLock);
  return FActiveThreads.size();
}

} // namespace vorn
