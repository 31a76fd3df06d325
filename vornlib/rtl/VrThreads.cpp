#include "vornlib/rtl/VrThreads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn {

namespace {

struct TSyncEntry {
  std::function<void()> Method;
  bool Wait = false;
  bool Done = false;
  std::exception_ptr Error;
};

// One queue for the process. Never destroyed, so that threads still running while the
// process exits never touch a destroyed mutex.
struct TSyncState {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<TSyncEntry>> Queue;
  std::function<void()> Wake;
  std::atomic<TThreadID> Main{std::this_thread::get_id()};
};

TSyncState& Sync() {
  static TSyncState* state = new TSyncState;
  return *state;
}

// The main thread is the one that runs static initialisation.
const bool kMainThreadCaptured = (Sync(), true);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers multiply stack use; give their builds room.
constexpr size_t kInitialStackSize = 8u * 1024 * 1024;
#else
// Peer threads are many and shallow: a deliberate, modest stack.
constexpr size_t kInitialStackSize = 256u * 1024;
#endif
std::atomic<size_t> gDefaultStackSize{kInitialStackSize};

void WakeMain() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> g(Sync().Lock);
    wake = Sync().Wake;
  }
  if (wake) wake();
}

// Joins and frees threads that free themselves, so that no thread is ever detached.
class TReaper {
public:
  ~TReaper() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    if (FWorker.joinable()) FWorker.join();
    for (TThread* t : FQueue) delete t;
  }

  void Add(TThread* AThread) {
    std::lock_guard<std::mutex> g(FLock);
    if (FStop) return; // the process is ending; the thread's memory goes with it
    FQueue.push_back(AThread);
    if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
    FChanged.notify_all();
  }

private:
  void Work() {
    std::unique_lock<std::mutex> l(FLock);
    while (true) {
      FChanged.wait(l, [this] { return FStop || !FQueue.empty(); });
      if (FQueue.empty()) return;
      TThread* t = FQueue.front();
      FQueue.pop_front();
      l.unlock();
      delete t;
      l.lock();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TThread*> FQueue;
  std::thread FWorker;
  bool FStop = false;
};

TReaper& Reaper() {
  static TReaper reaper;
  return reaper;
}

int NiceOf(TThreadPriority APriority) {
  switch (APriority) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 10;
    case TThreadPriority::tpLower: return 5;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -20;
  }
  return 0;
}

} // namespace

TThreadID MainThreadID() {
  (void)kMainThreadCaptured;
  return Sync().Main.load();
}

void SetMainThreadID(TThreadID AID) { Sync().Main.store(AID); }
TThreadID CurrentThreadID() { return std::this_thread::get_id(); }

void SetWakeMainThread(std::function<void()> AWake) {
  std::lock_guard<std::mutex> g(Sync().Lock);
  Sync().Wake = std::move(AWake);
}

bool CheckSynchronize(int ATimeoutMs) {
  TSyncState& s = Sync();
  std::deque<std::shared_ptr<TSyncEntry>> batch;
  {
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.Queue.empty() && ATimeoutMs != 0) {
      auto ready = [&] { return !s.Queue.empty(); };
      if (ATimeoutMs < 0) s.Changed.wait(l, ready);
      else s.Changed.wait_for(l, std::chrono::milliseconds(ATimeoutMs), ready);
    }
    batch.swap(s.Queue);
  }
  if (batch.empty()) return false;
  std::exception_ptr queuedError;
  for (auto& entry : batch) {
    std::exception_ptr error;
    try {
      entry->Method();
    } catch (...) {
      error = std::current_exception();
    }
    if (!entry->Wait && error && !queuedError) queuedError = error;
    {
      std::lock_guard<std::mutex> g(s.Lock);
      entry->Error = error;
      entry->Done = true;
    }
    s.Changed.notify_all();
  }
  // A queued method has no caller waiting for it: its failure belongs to the main thread.
  if (queuedError) std::rethrow_exception(queuedError);
  return true;
}

void TThread::Synchronize(const std::function<void()>& AMethod) {
  if (CurrentThreadID() == MainThreadID()) {
    AMethod();
    return;
  }
  TSyncState& s = Sync();
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = AMethod;
  entry->Wait = true;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Queue.push_back(entry);
  }
  s.Changed.notify_all();
  WakeMain();
  std::unique_lock<std::mutex> l(s.Lock);
  s.Changed.wait(l, [&] { return entry->Done; });
  if (entry->Error) std::rethrow_exception(entry->Error);
}

void TThread::Queue(std::function<void()> AMethod) {
  TSyncState& s = Sync();
  auto entry = std::make_shared<TSyncEntry>();
  entry->Method = std::move(AMethod);
  {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Queue.push_back(entry);
  }
  s.Changed.notify_all();
  WakeMain();
}

size_t TThread::DefaultStackSize() { return gDefaultStackSize.load(); }
void TThread::SetDefaultStackSize(size_t ABytes) { gDefaultStackSize.store(ABytes); }

TThread::TThread(bool /*ACreateSuspended*/) {
  // The system thread starts on Start(): a base class cannot start a thread that calls a
  // virtual Execute before the derived constructor has finished.
}

TThread::~TThread() {
  if (FStarted.load() && !FJoined.load()) {
    if (pthread_equal(FHandle, pthread_self())) {
      // Never reached through the library: a thread is never deleted by itself.
      std::terminate();
    }
    Terminate();
    WaitFor();
    pthread_join(FHandle, nullptr);
    FJoined.store(true);
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> g(FStartLock);
  if (FStarted.load()) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t stack = FStackSize ? FStackSize : DefaultStackSize();
  stack = std::max<size_t>(stack, static_cast<size_t>(PTHREAD_STACK_MIN));
  pthread_attr_setstacksize(&attr, stack);
  FStarted.store(true);
  int rc = pthread_create(&FHandle, &attr, &TThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    FStarted.store(false);
    throw Exception(std::string("Thread creation error: ") + std::strerror(rc));
  }
}

void* TThread::ThreadProc(void* AArg) {
  static_cast<TThread*>(AArg)->Run();
  return nullptr;
}

void TThread::Run() {
  FThreadID.store(std::this_thread::get_id());
  if (FPriority != TThreadPriority::tpNormal)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceOf(FPriority));
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  bool freeItself = FFreeOnTerminate.load();
  {
    std::lock_guard<std::mutex> g(Sync().Lock);
    FFinished.store(true);
  }
  Sync().Changed.notify_all();
  // From here on another thread may delete this object, unless it frees itself.
  if (freeItself) Reaper().Add(this);
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int TThread::WaitFor() {
  if (FStarted.load() && pthread_equal(FHandle, pthread_self()))
    throw Exception("Thread cannot wait for itself");
  {
    std::lock_guard<std::mutex> g(FStartLock);
    if (!FStarted.load()) return FReturnValue; // never started: it will not run
  }
  TSyncState& s = Sync();
  if (CurrentThreadID() == MainThreadID()) {
    // Keep serving Synchronize while waiting, or a thread blocked in it would never end.
    while (true) {
      CheckSynchronize(0);
      std::unique_lock<std::mutex> l(s.Lock);
      if (FFinished.load()) break;
      s.Changed.wait(l, [&] { return FFinished.load() || !s.Queue.empty(); });
      if (FFinished.load() && s.Queue.empty()) break;
    }
    CheckSynchronize(0);
  } else {
    std::unique_lock<std::mutex> l(s.Lock);
    s.Changed.wait(l, [&] { return FFinished.load(); });
  }
  return FReturnValue;
}

void TThread::SetPriority(TThreadPriority APriority) { FPriority = APriority; }

// --- TEvent ---

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = true;
  }
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(int ATimeoutMs) {
  std::unique_lock<std::mutex> l(FMutex);
  auto ready = [&] { return FSignaled; };
  if (ATimeoutMs < 0) {
    FCond.wait(l, ready);
  } else if (!FCond.wait_for(l, std::chrono::milliseconds(ATimeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

} // namespace vorn
