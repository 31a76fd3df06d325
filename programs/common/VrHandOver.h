#pragma once
// Hand-overs from library threads (a server's peer threads) to the window, which never make
// the handing thread wait for the window: what they hand over is shown on the main thread
// in the order handed, and a flood of it costs the main thread a bounded amount of work per
// turn of its event loop, so that no peer queues behind the window.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "programs/common/VrConsole.h"
#include "programs/common/VrForms.h"
#include "vornlib/rtl/VrThreads.h"

class QListWidget;

namespace vorn {

/// A state that threads hand to the window: a status text, a count, a snapshot of a list.
/// Post never waits for the window. The main thread shows the values in the order posted,
/// one per turn of its event loop; at most ABacklog wait to be shown, and a value posted
/// beyond that replaces the last one waiting (the latest wins). A value equal to the last
/// one waiting is not queued again. Made, flushed and destroyed on the main thread; values
/// still waiting when it is destroyed are not shown.
template <class T>
class TVrStateHandOver {
public:
  using TShow = std::function<void(const T& AValue)>;

  explicit TVrStateHandOver(TShow AShow, size_t ABacklog = 8) : FShared(std::make_shared<TShared>()) {
    FShared->Show = std::move(AShow);
    FShared->Backlog = ABacklog == 0 ? 1 : ABacklog;
  }
  ~TVrStateHandOver() {
    std::lock_guard<std::mutex> g(FShared->Lock);
    FShared->Gone = true;
    FShared->Waiting.clear();
  }
  TVrStateHandOver(const TVrStateHandOver&) = delete;
  TVrStateHandOver& operator=(const TVrStateHandOver&) = delete;

  /// Any thread; returns at once.
  void Post(T AValue) {
    bool schedule = false;
    {
      std::lock_guard<std::mutex> g(FShared->Lock);
      std::deque<T>& waiting = FShared->Waiting;
      if (FShared->Gone || (!waiting.empty() && waiting.back() == AValue)) return;
      if (waiting.size() >= FShared->Backlog) waiting.back() = std::move(AValue);
      else waiting.push_back(std::move(AValue));
      schedule = !FShared->Scheduled;
      FShared->Scheduled = true;
    }
    if (schedule) Schedule(FShared);
  }

  /// Main thread: shows at once, in order, every value still waiting (a program about to
  /// end, or that has just stopped its server, shows the last state).
  void Flush() {
    for (;;) {
      T value;
      {
        std::lock_guard<std::mutex> g(FShared->Lock);
        if (FShared->Waiting.empty()) return;
        value = std::move(FShared->Waiting.front());
        FShared->Waiting.pop_front();
      }
      VrGuard([&] { FShared->Show(value); });
    }
  }

  /// How many values wait to be shown; any thread.
  size_t WaitingCount() const {
    std::lock_guard<std::mutex> g(FShared->Lock);
    return FShared->Waiting.size();
  }

private:
  // Shared with the queued showings, which may run after the hand-over has gone.
  struct TShared {
    mutable std::mutex Lock;
    std::deque<T> Waiting;
    bool Scheduled = false; // a showing is queued on the main thread
    bool Gone = false;
    size_t Backlog = 8;
    TShow Show;
  };

  static void Schedule(std::shared_ptr<TShared> AShared) {
    TThread::Queue([AShared = std::move(AShared)] { ShowNext(AShared); });
  }

  // On the main thread, once per turn: the first value waiting, and the next turn booked
  // while more wait.
  static void ShowNext(const std::shared_ptr<TShared>& AShared) {
    T value;
    bool more;
    {
      std::lock_guard<std::mutex> g(AShared->Lock);
      if (AShared->Gone || AShared->Waiting.empty()) {
        AShared->Scheduled = false;
        return;
      }
      value = std::move(AShared->Waiting.front());
      AShared->Waiting.pop_front();
      more = AShared->Scheduled = !AShared->Waiting.empty();
    }
    if (more) Schedule(AShared); // runs in the next turn, after what is queued now
    VrGuard([&] { AShared->Show(value); });
  }

  std::shared_ptr<TShared> FShared;
};

/// The log list of a server program (a request log): lines from any thread, without
/// waiting for the window. A line costs the same however many came before. In a window the
/// lines reach AList in batches, one batch per turn of the event loop, and the list keeps
/// the latest AMaxLines; when more lines wait than the list would keep, the oldest waiting
/// ones are dropped and the list says how many ("… 1,234 lines not shown"). Headless, every
/// line goes to standard output (VrWriteStdoutLineLater), dropped and counted there only
/// when standard output stops taking them, and the list is left empty. Made, flushed and
/// destroyed on the main thread; lines still waiting when it is destroyed are not shown.
class TVrLineLog {
public:
  explicit TVrLineLog(QListWidget* AList, int AMaxLines = 10000);
  ~TVrLineLog();
  TVrLineLog(const TVrLineLog&) = delete;
  TVrLineLog& operator=(const TVrLineLog&) = delete;

  /// Any thread; returns at once.
  void Add(std::string ALine);
  /// Main thread: shows at once what waits.
  void Flush();
  int MaxLines() const;
  /// How many lines wait to be shown; any thread.
  size_t WaitingCount() const;
  /// The line that stands for ACount dropped lines: "… 1,234 lines not shown".
  static std::string NotShownText(uint64_t ACount);

private:
  struct TShared;
  static void Schedule(std::shared_ptr<TShared> AShared);
  static void ShowWaiting(const std::shared_ptr<TShared>& AShared);
  std::shared_ptr<TShared> FShared;
};

} // namespace vorn
