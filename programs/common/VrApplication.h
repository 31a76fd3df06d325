#pragma once
// The application object of a program: Qt's application with the title, the forms and the
// main form, the exception display, Synchronize into Qt's event loop, and the options every
// program accepts:
//   --screenshot FILE  show the main window, let it settle, save it as PNG, exit with 0;
//   --headless         no window: the main form runs its handlers, mirrored lines go to stdout;
//   --port N           servers listen on N in place of their fixed port (0: any free port);
// and the options with a value that a program declares for itself (--root DIR, say).

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "programs/common/VrForms.h"
#include "programs/common/VrProgramContext.h"

class QApplication;

namespace vorn {

/// An option of a program's own that takes a value, given as "--root DIR" or "--root=DIR".
struct TVrProgramOption {
  /// With its dashes: "--root".
  std::string Name;
  /// What the usage text calls the value: "DIR". Empty for a switch without a value
  /// ("--auth"), whose value reads "1" when given.
  std::string ValueName;
  /// One line of help for the usage text.
  std::string Help;
};

/// The options of the command line that the layer handles itself.
struct TVrCommandLine {
  bool Headless = false;
  std::string ScreenshotFile;
  std::optional<int> Port;
  /// The values of the program's own options that were given, by name ("--root"); the last
  /// one given counts.
  std::map<std::string, std::string> Values;
};

/// Reads and removes the layer's options and AOptions from argc/argv. Raises Exception with a
/// usage text for a missing or bad value, for --headless together with --screenshot, and,
/// when the program declares options of its own, for any other argument beginning with
/// "--" (what begins with one dash is left for Qt).
TVrCommandLine ParseVrCommandLine(int& AArgc, char** AArgv, const std::vector<TVrProgramOption>& AOptions = {});

/// The one application object of a program, created first in main on the main thread, and
/// destroyed last (it frees the forms it still holds). While it exists, Synchronize and
/// TThread::Queue from other threads run on Qt's event loop, and exceptions from queued
/// methods go to the exception display.
///
///   int main(int argc, char** argv) {
///     vorn::TVrApplication app(argc, argv, "echo-probe");
///     app.SetTitle("Echo Test");
///     app.CreateForm<TformEchoTest>();
///     return app.Run();
///   }
///
/// A bad command line prints the usage text on standard error; Run then returns 2.
class TVrApplication : public IVrProgramContext {
public:
  /// AProgramName is the program's folder name: Qt's application name and the folder of its
  /// settings. AOptions are the program's own options with a value. argc and argv must
  /// outlive the object.
  TVrApplication(int& AArgc, char** AArgv, std::string AProgramName, std::vector<TVrProgramOption> AOptions = {});
  virtual ~TVrApplication();
  TVrApplication(const TVrApplication&) = delete;
  TVrApplication& operator=(const TVrApplication&) = delete;

  /// The application's title: the caption of its message boxes and exception display.
  const std::string& Title() const override { return FTitle; }
  void SetTitle(std::string ATitle) { FTitle = std::move(ATitle); }
  const std::string& ProgramName() const { return FProgramName; }

  const TVrCommandLine& CommandLine() const { return FCommandLine; }
  /// Replaces the options (tests drive forms in-process with other options).
  void SetCommandLine(TVrCommandLine ACommandLine) { FCommandLine = std::move(ACommandLine); }
  bool Headless() const override { return FCommandLine.Headless; }
  /// The port given with --port, else AFormPort (the port the form was designed with).
  int Port(int AFormPort) const override { return FCommandLine.Port.value_or(AFormPort); }
  /// The value given for the program's own option AName ("--root"), else ADefault.
  std::string Option(const std::string& AName, const std::string& ADefault = std::string()) const;

  /// Creates a form (see VrCreateForm) and keeps it until the application ends; the first
  /// form created is the main form. A failure is shown by the exception display, ends the
  /// application with exit code 1 and returns null. After a bad command line nothing is
  /// created (null).
  template <class T, class... A>
  T* CreateForm(A&&... AArgs) {
    if (!FUsageError.empty()) return nullptr;
    try {
      TVrFormPtr<T> form = VrCreateForm<T>(std::forward<A>(AArgs)...);
      T* result = form.get();
      AddForm(TVrFormPtr<TVrForm>(form.release()));
      return result;
    } catch (...) {
      VrHandleException(std::current_exception());
      Terminate(1);
      return nullptr;
    }
  }
  TVrForm* MainForm() const override { return FForms.empty() ? nullptr : FForms.front().get(); }

  /// Shows the main form (or starts it headless, or takes its screenshot) and runs the event
  /// loop until the main form closes or Terminate is called; then frees the forms. Returns
  /// the exit code. SIGINT and SIGTERM end it in order, with exit code 0.
  int Run();
  /// Ends the event loop (also every nested one) with AExitCode; before Run, Run returns at
  /// once. From another thread it is handed to the main thread and returns at once.
  void Terminate(int AExitCode = 0) override;
  bool Terminated() const override { return FTerminated; }
  int ExitCode() const { return FExitCode; }

  /// Lets Qt handle the pending events once (this also runs pending Synchronize calls).
  /// Does nothing on another thread than the main one.
  void ProcessMessages();

  /// Shows the exception in the exception display: its message, the title as caption.
  void HandleException(std::exception_ptr AError) noexcept override;
  void ShowException(const std::string& AMessage) noexcept;

  /// Full name of a settings file of this program: UserConfigFolder() ($XDG_CONFIG_HOME or
  /// ~/.config), then the program name, then AFileName. Creates the folder when it is missing.
  std::string ConfigFileName(const std::string& AFileName) const;

  QApplication& Qt();

private:
  class TQtApplication;
  void AddForm(TVrFormPtr<TVrForm> AForm);
  void FreeForms() noexcept;
  void TakeScreenshot();
  void InstallSignalHandlers();

  std::string FProgramName;
  std::string FTitle;
  TVrCommandLine FCommandLine;
  std::string FUsageError;
  std::unique_ptr<TQtApplication> FQt;
  std::vector<TVrFormPtr<TVrForm>> FForms;
  bool FTerminated = false;
  bool FRunning = false;
  bool FSignalled = false;
  int FExitCode = 0;
};

/// The application object, or null when none exists.
TVrApplication* Application();

} // namespace vorn
