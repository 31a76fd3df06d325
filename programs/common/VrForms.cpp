#include "programs/common/VrForms.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>

#include <cstdio>

#include "programs/common/VrConsole.h"
#include "programs/common/VrProgramContext.h"
#include "vornlib/rtl/VrSysExceptions.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

namespace {

std::string MessageOf(std::exception_ptr AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception.";
  }
}

bool MirrorWanted() { return ProgramContext() != nullptr && ProgramContext()->Headless(); }

// The filters that call a form's handlers from its controls' events; a form being freed
// finds them by this base and takes them off its controls.
class THandlerFilter : public QObject {
public:
  using QObject::QObject;
};

// Sees the keys typed into one control before the control does.
class TKeyPressFilter : public THandlerFilter {
public:
  TKeyPressFilter(QWidget* AControl, TKeyPressEvent AHandler)
      : THandlerFilter(AControl), FHandler(std::move(AHandler)) {}

  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::KeyPress || FTyping) return false;
    auto* key = static_cast<QKeyEvent*>(AEvent);
    int typed = CharOf(*key);
    if (typed < 0) return false;
    char original = static_cast<char>(typed);
    char handled = original;
    bool failed = false;
    try {
      FHandler(handled);
    } catch (...) {
      failed = true;
      VrHandleException(std::current_exception());
    }
    if (failed || handled == 0) return true;
    if (handled == original) return false;
    // The handler chose another character: type that one in place of the key.
    QKeyEvent replacement(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(static_cast<unsigned char>(handled))));
    FTyping = true;
    QCoreApplication::sendEvent(AWatched, &replacement);
    FTyping = false;
    return true;
  }

private:
  static int CharOf(const QKeyEvent& AKey) {
    switch (AKey.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return -1;
    default:
      break;
    }
    QString text = AKey.text();
    if (text.size() != 1 || text.at(0).unicode() > 255) return -1;
    return text.at(0).unicode();
  }

  TKeyPressEvent FHandler;
  bool FTyping = false;
};

class TFocusOutFilter : public THandlerFilter {
public:
  TFocusOutFilter(QWidget* AControl, std::function<void()> AHandler)
      : THandlerFilter(AControl), FHandler(std::move(AHandler)) {}
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::FocusOut) VrGuard(FHandler);
    return false;
  }

private:
  std::function<void()> FHandler;
};

} // namespace

void VrHandleException(std::exception_ptr AError) noexcept {
  if (!AError) return;
  try {
    if (ProgramContext() != nullptr) {
      ProgramContext()->HandleException(AError);
      return;
    }
    ShowDialogMessage({TMsgDlgType::mtError, std::string(), MessageOf(AError), mbOK, true});
  } catch (...) {
    std::fprintf(stderr, "exception display failed\n");
  }
}

std::string VrExceptionMessage(std::exception_ptr AError) { return MessageOf(AError); }

QLabel* VrNewLabel(QWidget* AParent, const char* AName, const char* ACaption, QWidget* ABuddy) {
  QLabel* label = VrNewControl<QLabel>(AParent, AName, QString::fromUtf8(ACaption));
  if (ABuddy != nullptr) label->setBuddy(ABuddy);
  return label;
}

void VrOnKeyPress(QWidget* AControl, TKeyPressEvent AHandler) {
  AControl->installEventFilter(new TKeyPressFilter(AControl, std::move(AHandler)));
}

void VrOnExit(QWidget* AControl, std::function<void()> AHandler) {
  AControl->installEventFilter(new TFocusOutFilter(AControl, std::move(AHandler)));
}

void RaiseWindow(QWidget* AWindow) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) AWindow->raise();
  AWindow->activateWindow();
}

// --- TVrLabel ---

void TVrLabel::SetCaption(const std::string& ACaption) {
  setText(VrToQ(ACaption));
  if (OnCaptionChange) OnCaptionChange(ACaption);
}

// --- TVrForm ---

// The form's component root: components created with it as owner while the form is being
// constructed start in the loading state, as if they were read from a stored form.
class TVrForm::TRoot : public TComponent {
public:
  TRoot() : TComponent(nullptr) { BeginLoading(); }
  void FinishLoading() {
    ExcludeState(csReading);
    ExcludeState(csLoading);
  }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    // Called from the new component's base constructor: only its TComponent part exists yet.
    if (AOperation == TOperation::opInsert && IsLoading() && AComponent->Owner() == this) AComponent->BeginLoading();
  }
};

TVrForm::TVrForm(QWidget* AParent) : QWidget(AParent), FRoot(std::make_unique<TRoot>()) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

TComponent* TVrForm::Root() const { return FRoot.get(); }

TVrForm::~TVrForm() {
  // Normally Release ran already (TVrFormDeleter). Otherwise the components still go before
  // the widgets, though without OnDestroy: the derived form is gone by now, and so must be
  // every way its handlers could still be reached.
  DetachHandlers();
  FRoot.reset();
}

void TVrForm::DetachHandlers() noexcept {
  // The controls go after the form's own parts: a focused edit losing its focus, a list
  // emptied or a text cleared as they are torn down would otherwise call a handler of a form
  // that is half gone.
  const QList<QObject*> parts = findChildren<QObject*>();
  for (QObject* part : parts) {
    if (auto* filter = dynamic_cast<THandlerFilter*>(part)) {
      if (part->parent() != nullptr) part->parent()->removeEventFilter(filter);
    }
    QObject::disconnect(part, nullptr, this, nullptr);
  }
}

void TVrForm::FinishCreate() {
  std::exception_ptr firstError;
  std::vector<TComponent*> placed;
  for (int i = 0; i < FRoot->ComponentCount(); ++i) placed.push_back(FRoot->Components(i));
  for (TComponent* c : placed) {
    try {
      c->EndLoading();
    } catch (...) {
      if (OnLoadError) {
        std::exception_ptr error = std::current_exception();
        VrGuard([&] { OnLoadError(c, error); });
      } else if (!firstError) {
        firstError = std::current_exception();
      }
    }
  }
  FRoot->FinishLoading();
  if (firstError) std::rethrow_exception(firstError);
  if (OnCreate) VrGuard(OnCreate);
}

void TVrForm::Release() noexcept {
  if (FReleased) return;
  FReleased = true;
  if (OnDestroy) VrGuard(OnDestroy);
  // Servers stop here; their peer threads may still hand work to this form meanwhile.
  FRoot->DestroyComponents();
  // Run what library threads queued for the form while it still exists.
  VrGuard([] { CheckSynchronize(0); });
  DetachHandlers();
}

void TVrFormDeleter::operator()(TVrForm* AForm) const noexcept {
  if (AForm == nullptr) return;
  AForm->Release();
  delete AForm;
}

void TVrForm::StartHeadless() {
  if (OnShow) VrGuard(OnShow);
  if (OnActivate) VrGuard(OnActivate);
}

bool TVrForm::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowActivate && OnActivate) VrGuard(OnActivate);
  else if (AEvent->type() == QEvent::WindowDeactivate && OnDeactivate) VrGuard(OnDeactivate);
  return QWidget::event(AEvent);
}

void TVrForm::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous() && OnShow) VrGuard(OnShow);
}

void TVrForm::hideEvent(QHideEvent* AEvent) {
  QWidget::hideEvent(AEvent);
  if (!AEvent->spontaneous() && OnHide) VrGuard(OnHide);
  if (FModalLoop != nullptr) FModalLoop->quit();
}

void TVrForm::closeEvent(QCloseEvent* AEvent) {
  bool canClose = true;
  if (OnCloseQuery) {
    try {
      OnCloseQuery(canClose);
    } catch (...) {
      canClose = false;
      VrHandleException(std::current_exception());
    }
  }
  TCloseAction action = TCloseAction::caHide;
  if (canClose && OnClose) VrGuard([&] { OnClose(action); });
  if (!canClose || action == TCloseAction::caNone) {
    if (FModalLoop != nullptr) FModalResult = mrNone;
    AEvent->ignore();
    return;
  }
  if (action == TCloseAction::caMinimize && FModalLoop == nullptr && ProgramContext() != nullptr &&
      ProgramContext()->MainForm() != this) {
    AEvent->ignore();
    showMinimized();
    return;
  }
  AEvent->accept();
  if (FModalLoop != nullptr) {
    if (FModalResult == mrNone) FModalResult = mrCancel;
  } else if (ProgramContext() != nullptr && ProgramContext()->MainForm() == this) {
    ProgramContext()->Terminate(0);
  }
}

void TVrForm::keyPressEvent(QKeyEvent* AEvent) {
  bool enter = (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
               (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter) {
    // A focused button takes Enter itself; otherwise the default button does.
    QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
    if (target == nullptr) target = FDefaultButton;
    if (target != nullptr && target->isEnabled() && target->isVisible()) {
      target->click();
      AEvent->accept();
      return;
    }
  } else if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier && FCancelButton != nullptr &&
             FCancelButton->isEnabled() && FCancelButton->isVisible()) {
    FCancelButton->click();
    AEvent->accept();
    return;
  }
  QWidget::keyPressEvent(AEvent);
}

TModalResult TVrForm::ShowModal() {
  QEventLoop loop;
  FModalLoop = &loop;
  FModalResult = mrNone;
  Qt::WindowModality before = windowModality();
  setWindowModality(Qt::ApplicationModal);
  show();
  RaiseWindow(this);
  if (isVisible() && !(ProgramContext() != nullptr && ProgramContext()->Terminated())) loop.exec();
  FModalLoop = nullptr;
  if (isVisible()) hide(); // the loop ended for another reason (the application terminates)
  setWindowModality(before);
  if (FModalResult == mrNone) FModalResult = mrCancel;
  return FModalResult;
}

void TVrForm::SetModalResult(TModalResult AResult) {
  FModalResult = AResult;
  if (FModalLoop != nullptr && AResult != mrNone) close();
}

void TVrForm::MirrorToStdout(QListWidget* AList) {
  QObject::connect(AList->model(), &QAbstractItemModel::rowsInserted, this,
                   [AList](const QModelIndex& AParent, int AFirst, int ALast) {
                     if (!MirrorWanted() || AParent.isValid()) return;
                     for (int row = AFirst; row <= ALast; ++row)
                       if (QListWidgetItem* item = AList->item(row)) VrWriteStdoutLine(VrFromQ(item->text()));
                   });
}

void TVrForm::MirrorToStdout(QStatusBar* AStatusBar) {
  QObject::connect(AStatusBar, &QStatusBar::messageChanged, this, [](const QString& AText) {
    if (MirrorWanted() && !AText.isEmpty()) VrWriteStdoutLine(VrFromQ(AText));
  });
}

void TVrForm::MirrorToStdout(TVrLabel* ALabel) {
  auto before = std::move(ALabel->OnCaptionChange);
  // A caption set again to what the label shows changes nothing on the screen, so it
  // writes nothing either.
  ALabel->OnCaptionChange = [before, shown = ALabel->Caption()](const std::string& ACaption) mutable {
    if (before) before(ACaption);
    if (!MirrorWanted() || ACaption == shown) return;
    shown = ACaption;
    VrWriteStdoutLine(ACaption);
  };
}

} // namespace vorn
