#include "vornlib/core/VrAntiFreezeBase.h"

#include <mutex>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"

namespace vorn {

namespace {
// Guards the pointer against a worker reading the properties of an anti-freeze that the
// main thread is destroying. Process itself runs without the lock.
std::mutex GAntiFreezeLock;
TVrAntiFreezeBase* GAntiFreeze = nullptr;
} // namespace

TVrAntiFreezeBase* GlobalAntiFreeze() {
  std::lock_guard<std::mutex> g(GAntiFreezeLock);
  return GAntiFreeze;
}

TVrAntiFreezeBase::TVrAntiFreezeBase(TComponent* AOwner) : TVrBaseComponent(AOwner) {
  // A component placed on a designing owner is being designed too.
  const bool designing = IsDesigning() || (AOwner != nullptr && AOwner->IsDesigning());
  std::lock_guard<std::mutex> g(GAntiFreezeLock);
  if (designing) {
    if (GAntiFreeze != nullptr) throw EVrMoreThanOneTVrAntiFreeze(RSOnlyOneAntiFreeze);
  } else {
    GAntiFreeze = this;
  }
}

TVrAntiFreezeBase::~TVrAntiFreezeBase() {
  std::lock_guard<std::mutex> g(GAntiFreezeLock);
  // An earlier instance replaced by a later one leaves the later one in place.
  if (GAntiFreeze == this) GAntiFreeze = nullptr;
}

void TVrAntiFreezeBase::DoProcess(bool AIdle, bool AOverride) {
  if (!IsMainThread()) return;
  TVrAntiFreezeBase* af;
  {
    std::lock_guard<std::mutex> g(GAntiFreezeLock);
    af = GAntiFreeze;
    if (af == nullptr) return;
    if (!((AIdle || !af->OnlyWhenIdle() || AOverride) && af->Active())) return;
  }
  af->Process();
}

bool TVrAntiFreezeBase::ActiveIdleTimeOut(int& AIdleTimeOut) {
  std::lock_guard<std::mutex> g(GAntiFreezeLock);
  if (GAntiFreeze == nullptr || !GAntiFreeze->Active()) return false;
  AIdleTimeOut = GAntiFreeze->IdleTimeOut();
  return true;
}

} // namespace vorn
