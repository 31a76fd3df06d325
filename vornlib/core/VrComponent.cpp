#include "vornlib/core/VrComponent.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrStack.h"

namespace vorn {

namespace {

// The stack and the count of live components change together under one lock, so that a
// stack is created once for the first component and freed only after the last, however
// many threads create and destroy components at the same time. Readers of the stack take
// the pointer without the lock: it cannot change while they hold a live component.
std::mutex& StackLock() {
  static std::mutex* lock = new std::mutex; // outlives components freed by static destructors
  return *lock;
}
std::atomic<int32_t> GLiveComponentCount{0};
std::atomic<TVrStack*> GGlobalStack{nullptr};

const TVrResourceString& StatusText(TVrStatus AStatus) {
  switch (AStatus) {
  case TVrStatus::stResolving:
    return RSStatusResolving;
  case TVrStatus::stConnecting:
    return RSStatusConnecting;
  case TVrStatus::stConnected:
    return RSStatusConnected;
  case TVrStatus::stDisconnecting:
    return RSStatusDisconnecting;
  case TVrStatus::stDisconnected:
    return RSStatusDisconnected;
  case TVrStatus::stStatusText:
    break;
  }
  return RSStatusText;
}

} // namespace

TVrStack* GlobalStack() { return GGlobalStack.load(std::memory_order_acquire); }

TVrComponent::TVrComponent(TComponent* AOwner) : TVrBaseComponent(AOwner) {
  std::lock_guard<std::mutex> g(StackLock());
  if (GGlobalStack.load(std::memory_order_relaxed) == nullptr)
    GGlobalStack.store(TVrStack::CreateDefaultStack().release(), std::memory_order_release);
  GLiveComponentCount.fetch_add(1, std::memory_order_relaxed);
}

TVrComponent::~TVrComponent() {
  std::lock_guard<std::mutex> g(StackLock());
  if (GLiveComponentCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
    std::unique_ptr<TVrStack> stack(GGlobalStack.exchange(nullptr, std::memory_order_acq_rel));
  }
}

int32_t TVrComponent::LiveComponentCount() { return GLiveComponentCount.load(); }

void TVrComponent::ReportStatus(TVrStatus AStatus, TVarRecs AArgs) {
  if (!OnStatus) return;
  OnStatus(this, AStatus, Format(LoadResString(StatusText(AStatus)), AArgs));
}

void TVrComponent::StartWork(TWorkMode AWorkMode, int64_t ACountMax) {
  TWorkState& w = FWork[static_cast<size_t>(AWorkMode)];
  if (++w.Level == 1) {
    w.CountMax = ACountMax;
    w.Count = 0;
    if (OnWorkBegin) OnWorkBegin(this, AWorkMode, ACountMax);
  }
}

void TVrComponent::AddWork(TWorkMode AWorkMode, int64_t ACount) {
  TWorkState& w = FWork[static_cast<size_t>(AWorkMode)];
  if (w.Level <= 0) return;
  w.Count += ACount;
  if (OnWork) OnWork(this, AWorkMode, w.Count);
}

void TVrComponent::FinishWork(TWorkMode AWorkMode) {
  TWorkState& w = FWork[static_cast<size_t>(AWorkMode)];
  if (w.Level <= 0) return;
  // Counted down first, so that a handler that throws cannot leave the span open.
  if (--w.Level == 0 && OnWorkEnd) OnWorkEnd(this, AWorkMode);
}

std::string TVrComponent::LocalHostName() const { return GlobalStack()->HostName(); }

} // namespace vorn
