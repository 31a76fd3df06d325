#pragma once
// The networking component base: the status event, the work (progress) counters, and the
// lifetime of the process's socket stack, which lives exactly as long as at least one
// TVrComponent does.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/rtl/VrFormat.h"

namespace vorn {

enum class TVrStatus : uint8_t {
  stResolving,
  stConnecting,
  stConnected,
  stDisconnecting,
  stDisconnected,
  stStatusText
};
enum class TWorkMode : uint8_t { workRead, workWrite };

using TVrStatusEvent = std::function<void(TObject* axSender, TVrStatus axStatus, const std::string& asStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode)>;

/// Base of every networking component. Components may be created and destroyed on any
/// thread; the first one alive creates GlobalStack() and the last one frees it. Events run
/// on the thread that performs the operation.
class TVrComponent : public TVrBaseComponent {
public:
  /// Creates the global stack when this is the only live component; a failure to create
  /// it propagates (and the component is not counted).
  explicit TVrComponent(TComponent* AOwner);
  ~TVrComponent() override;

  /// Formats the status text of AStatus with AArgs (arguments the text does not use are
  /// ignored) and fires OnStatus; nothing when OnStatus is not assigned.
  void ReportStatus(TVrStatus AStatus, TVarRecs AArgs);

  /// Opens a work span of AWorkMode; the outermost one fires OnWorkBegin, nested ones only
  /// count.
  virtual void StartWork(TWorkMode AWorkMode, int64_t ACountMax);
  /// Adds ACount to the running total of an open span and fires OnWork with the total.
  virtual void AddWork(TWorkMode AWorkMode, int64_t ACount);
  /// Closes a span; closing the outermost one fires OnWorkEnd. Unbalanced calls are ignored.
  virtual void FinishWork(TWorkMode AWorkMode);
  /// Whether a span of AWorkMode is open (AddWork counts nothing otherwise), so that a
  /// caller adding work in small pieces can skip the call.
  bool WorkSpanOpen(TWorkMode AWorkMode) const { return FWork[static_cast<size_t>(AWorkMode)].Level > 0; }

  /// The local host name, from the global stack.
  std::string LocalHostName() const;

  /// The number of live components.
  static int32_t LiveComponentCount();

  TVrStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

private:
  struct TWorkState {
    int64_t Count = 0;
    int64_t CountMax = 0;
    int32_t Level = 0;
  };
  std::array<TWorkState, 2> FWork;
};

/// A work span of a component that is closed on every way out of a scope (also when an
/// exception leaves it). An exception from an OnWorkEnd handler reaches the caller when the
/// scope ends normally; while another exception is already leaving the scope, the handler's
/// is dropped so that the first one arrives (two at once would end the process).
class TVrWorkSpan {
public:
  TVrWorkSpan(TVrComponent& AComponent, TWorkMode AMode, int64_t ACountMax)
      : FComponent(AComponent), FMode(AMode), FUncaught(std::uncaught_exceptions()) {
    FComponent.StartWork(FMode, ACountMax);
  }
  ~TVrWorkSpan() noexcept(false) {
    if (std::uncaught_exceptions() == FUncaught) {
      FComponent.FinishWork(FMode);
      return;
    }
    try {
      FComponent.FinishWork(FMode);
    } catch (...) {
    }
  }
  TVrWorkSpan(const TVrWorkSpan&) = delete;
  TVrWorkSpan& operator=(const TVrWorkSpan&) = delete;

private:
  TVrComponent& FComponent;
  TWorkMode FMode;
  int FUncaught;
};

} // namespace vorn
