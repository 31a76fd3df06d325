#pragma once
// Forms of the programs: a QWidget that owns the library components placed on it, loads
// them before its own events run, and calls its handlers so that an exception never
// leaves a handler into Qt's event loop.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Forms mirror their lists and labels to the console when headless.
#include "programs/common/VrConsole.h"
#include "programs/common/VrDialogs.h"
#include "vornlib/rtl/VrClasses.h"

class QEventLoop;
class QListWidget;
class QStatusBar;

namespace vorn {

/// Text of the library (bytes, UTF-8 on this platform) to and from Qt.
inline QString VrToQ(const std::string& AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}
inline std::string VrFromQ(const QString& AText) { return AText.toUtf8().toStdString(); }

/// Shows the exception that is being handled (or AError) in the exception display. Never
/// throws; safe to call with no application object (the caption is then empty).
void VrHandleException(std::exception_ptr AError = std::current_exception()) noexcept;
/// The message of an exception: Exception::Message, what(), or "Unknown exception.".
std::string VrExceptionMessage(std::exception_ptr AError);

/// Runs AHandler and shows any exception that leaves it; nothing escapes. This is the edge
/// of every handler the programs' layer calls.
template <class F>
void VrGuard(F&& AHandler) noexcept {
  try {
    std::forward<F>(AHandler)();
  } catch (...) {
    VrHandleException(std::current_exception());
  }
}

namespace detail {
template <class R, class H, class... A>
void InvokeHandler(R* AReceiver, H AHandler, A&&... AArgs) {
  if constexpr (std::is_member_function_pointer_v<H>) {
    if constexpr (std::is_invocable_v<H, R*, A...>) (AReceiver->*AHandler)(std::forward<A>(AArgs)...);
    else (AReceiver->*AHandler)();
  } else {
    if constexpr (std::is_invocable_v<H, A...>) AHandler(std::forward<A>(AArgs)...);
    else AHandler();
  }
}
} // namespace detail

/// Connects a control's signal to a handler of AReceiver (a member function, or any callable),
/// guarded by VrGuard. The handler takes the signal's arguments or none:
///   VrConnect(btnConnect, &QPushButton::clicked, this, &TformEchoTest::btnConnectClick);
/// The connection ends when the sender or the receiver is destroyed, or the receiver form released.
template <class S, class Signal, class R, class H>
QMetaObject::Connection VrConnect(S* ASender, Signal ASignal, R* AReceiver, H AHandler) {
  return QObject::connect(ASender, ASignal, AReceiver, [AReceiver, AHandler](auto&&... AArgs) {
    VrGuard([&] { detail::InvokeHandler(AReceiver, AHandler, std::forward<decltype(AArgs)>(AArgs)...); });
  });
}

/// Creates a control on AParent named AName (its object name: the form's control name, by
/// which tests find it); AArgs come before the parent, as in QLabel(text, parent).
template <class T, class... A>
T* VrNewControl(QWidget* AParent, const char* AName, A&&... AArgs) {
  T* control = new T(std::forward<A>(AArgs)..., AParent);
  control->setObjectName(QString::fromUtf8(AName));
  return control;
}
/// A label with ACaption (UTF-8; "&" marks the key that focuses ABuddy, when given).
QLabel* VrNewLabel(QWidget* AParent, const char* AName, const char* ACaption, QWidget* ABuddy = nullptr);

/// Key-press handler: AKey is the character typed (13 for Enter, 8 for Backspace, 27 for
/// Escape); setting it to 0 swallows the key, setting it to another character types that one.
using TKeyPressEvent = std::function<void(char& AKey)>;
/// Calls AHandler (guarded) for every character typed into AControl, before the control sees it.
/// Keys that are not one byte of text (arrows, function keys, non-Latin-1 letters) pass unseen.
void VrOnKeyPress(QWidget* AControl, TKeyPressEvent AHandler);
template <class R>
void VrOnKeyPress(QWidget* AControl, R* AReceiver, void (R::*AHandler)(char&)) {
  VrOnKeyPress(AControl, [AReceiver, AHandler](char& AKey) { (AReceiver->*AHandler)(AKey); });
}
/// Calls AHandler (guarded) when the keyboard focus leaves AControl.
void VrOnExit(QWidget* AControl, std::function<void()> AHandler);

/// A label whose caption is set through SetCaption, so that a form can mirror it (see
/// TVrForm::MirrorToStdout). Setting the caption through QLabel::setText is not mirrored.
class TVrLabel : public QLabel {
public:
  explicit TVrLabel(const QString& ACaption = QString(), QWidget* AParent = nullptr) : QLabel(ACaption, AParent) {
    setTextFormat(Qt::PlainText);
  }
  std::string Caption() const { return VrFromQ(text()); }
  void SetCaption(const std::string& ACaption);
  /// Called after every SetCaption with the new caption.
  std::function<void(const std::string& ACaption)> OnCaptionChange;
};

enum class TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

class TVrForm;
/// Deletes a form the way the application does: OnDestroy, then the form's components
/// (servers stop here, while the whole form still exists), then the widgets.
struct TVrFormDeleter {
  void operator()(TVrForm* AForm) const noexcept;
};
template <class T>
using TVrFormPtr = std::unique_ptr<T, TVrFormDeleter>;

/// A window of a program. The library components placed on the form are created in the
/// derived constructor with Root() as their owner: they are in the loading state there, so
/// their stored properties (an Active server, say) take effect only when the constructor has
/// finished and Loaded runs for all of them, in creation order, before OnCreate. Forms are
/// created with VrCreateForm (or TVrApplication::CreateForm) and used on the main thread only.
class TVrForm : public QWidget {
public:
  explicit TVrForm(QWidget* AParent = nullptr);
  ~TVrForm() override;

  /// The owner of the form's library components; freed before the form's widgets.
  TComponent* Root() const;

  std::string Caption() const { return VrFromQ(windowTitle()); }
  void SetCaption(const std::string& ACaption) { setWindowTitle(VrToQ(ACaption)); }

  // Form events, each called guarded (an exception goes to the exception display).
  std::function<void()> OnCreate;
  /// The form becomes visible (in headless mode: once, at the start, without a window).
  std::function<void()> OnShow;
  std::function<void()> OnHide;
  /// The form becomes the active window (in headless mode: once, after OnShow).
  std::function<void()> OnActivate;
  std::function<void()> OnDeactivate;
  /// Asked before the form closes; ACanClose starts true.
  std::function<void(bool& ACanClose)> OnCloseQuery;
  /// The form closes; AAction starts as caHide, caNone keeps it open.
  std::function<void(TCloseAction& AAction)> OnClose;
  std::function<void()> OnDestroy;
  /// A placed component whose Loaded raised. Without a handler the first such failure is
  /// raised from the form's creation (after the other components have loaded).
  std::function<void(TComponent* AComponent, std::exception_ptr AError)> OnLoadError;

  /// Enter pressed in a control that does not use it (an edit, a list) clicks AButton.
  void SetDefaultButton(QPushButton* AButton) { FDefaultButton = AButton; }
  /// Escape pressed in the form clicks AButton.
  void SetCancelButton(QPushButton* AButton) { FCancelButton = AButton; }

  /// Shows the form modally and returns its ModalResult once it closes (mrCancel when closed
  /// otherwise). Blocks the caller while the application's events go on.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  /// A result other than mrNone closes a modal form.
  void SetModalResult(TModalResult AResult);

  /// In headless mode, writes each item added to AList to standard output as one line,
  /// escaped (VrWriteStdoutLine of VrConsole.h); in a window, does nothing. A label's
  /// caption is written when it changes what the label shows.
  void MirrorToStdout(QListWidget* AList);
  void MirrorToStdout(QStatusBar* AStatusBar);
  void MirrorToStdout(TVrLabel* ALabel);

  /// Runs the loading of the placed components and OnCreate; called by VrCreateForm.
  void FinishCreate();
  /// Runs OnDestroy, frees the placed components, runs what threads queued, then takes the
  /// handlers off the controls (VrOnKeyPress, VrOnExit, and VrConnect or any connection made
  /// with the form as receiver), so that none runs while the widgets are torn down. Called by
  /// TVrFormDeleter. Idempotent.
  void Release() noexcept;
  /// Fires OnShow and OnActivate without showing the window (headless start).
  void StartHeadless();

protected:
  bool event(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  // Removes the handler filters of the controls and every connection from a control to the form.
  void DetachHandlers() noexcept;

  class TRoot;
  std::unique_ptr<TRoot> FRoot;
  QPointer<QPushButton> FDefaultButton;
  QPointer<QPushButton> FCancelButton;
  TModalResult FModalResult = mrNone;
  QEventLoop* FModalLoop = nullptr;
  bool FReleased = false;
};

/// Creates a form: its constructor (with the placed components loading), then Loaded for
/// them, then OnCreate. Raises what the constructor raises, or the first failed Loaded.
template <class T, class... A>
TVrFormPtr<T> VrCreateForm(A&&... AArgs) {
  static_assert(std::is_base_of_v<TVrForm, T>, "forms derive from TVrForm");
  TVrFormPtr<T> form(new T(std::forward<A>(AArgs)...));
  form->FinishCreate();
  return form;
}

/// Brings a shown window to the front and activates it (the offscreen platform cannot raise).
void RaiseWindow(QWidget* AWindow);

} // namespace vorn
