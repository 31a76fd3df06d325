#pragma once
// The source of a TCP server's peer threads: a component that hands out a thread for each
// accepted connection and takes it back when the connection ends.

#include <functional>
#include <memory>
#include <vector>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/core/VrThread.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

/// A thread class: makes a new thread of some TVrThread subclass, suspended or not.
using TVrThreadClass = std::function<std::unique_ptr<TVrThread>(bool ACreateSuspended)>;

/// The thread class of T, for ThreadClass properties.
template <class T>
TVrThreadClass VrThreadClassOf() {
  return [](bool ACreateSuspended) -> std::unique_ptr<TVrThread> { return std::make_unique<T>(ACreateSuspended); };
}

/// Hands out threads and takes them back. A thread handed out by AcquireThread belongs to
/// the manager until ReturnThread; it is listed in ActiveThreads meanwhile. A manager must
/// outlive the threads it handed out: destroying it leaves running threads alone.
class TVrThreadMgr : public TVrBaseComponent {
public:
  explicit TVrThreadMgr(TComponent* AOwner);
  ~TVrThreadMgr() override;

  /// A new thread made with ThreadClass, suspended; the caller owns it. Throws
  /// EVrThreadClassNotSpecified ("Thread Class Not Specified.") when there is no class.
  virtual std::unique_ptr<TVrThread> MakeThread();
  /// A suspended thread for the caller to start. Any thread may call it.
  virtual TVrThread* AcquireThread() = 0;
  /// Takes back a thread that AcquireThread handed out. Any thread may call it, the
  /// returned thread itself included.
  virtual void ReturnThread(TVrThread* AThread) = 0;
  /// Ends the threads the manager keeps waiting for work, if it keeps any (this one keeps
  /// none); threads handed out are left alone. The TCP server calls it when it deactivates.
  virtual void EndIdleThreads() {}

  /// Threads handed out and not yet returned. Read or change it only under ManagerLock.
  std::vector<TVrThread*>& ActiveThreads() { return FActiveThreads; }
  TCriticalSection& ManagerLock() { return FManagerLock; }
  /// The number of ActiveThreads, read under ManagerLock.
  size_t ActiveThreadCount();

  /// Set before threads are acquired (the TCP server sets it on activation); not to be
  /// changed while another thread acquires.
  const TVrThreadClass& ThreadClass() const { return FThreadClass; }
  void SetThreadClass(TVrThreadClass AClass) { FThreadClass = std::move(AClass); }

private:
  std::vector<TVrThread*> FActiveThreads;
  TCriticalSection FManagerLock;
  TVrThreadClass FThreadClass;
};

} // namespace vorn
