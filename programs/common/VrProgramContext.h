#pragma once
// What the forms, message boxes and hand-overs ask of the running program, without knowing
// the application object that answers: whether it runs headless, its title and main form,
// the port given with --port, how it ends. The application implements it and installs
// itself for its lifetime; the layer's other units depend on this alone.

#include <exception>
#include <string>

namespace vorn {

class TVrForm;

class IVrProgramContext {
public:
  /// Started with --headless: no window, mirrored lines on standard output.
  virtual bool Headless() const = 0;
  /// The port given with --port, else AFormPort (the port the form was designed with).
  virtual int Port(int AFormPort) const = 0;
  /// The caption of message boxes and the exception display.
  virtual const std::string& Title() const = 0;
  virtual TVrForm* MainForm() const = 0;
  /// Ends the event loop with AExitCode; from another thread it is handed to the main one.
  virtual void Terminate(int AExitCode = 0) = 0;
  virtual bool Terminated() const = 0;
  /// Shows the exception in the exception display.
  virtual void HandleException(std::exception_ptr AError) noexcept = 0;

protected:
  ~IVrProgramContext() = default;
};

/// The running program, or null when none runs (a unit under test without one).
IVrProgramContext* ProgramContext();
/// Installs AContext (null: none); the application does, on the main thread, as it is made
/// and destroyed.
void SetProgramContext(IVrProgramContext* AContext);

} // namespace vorn
