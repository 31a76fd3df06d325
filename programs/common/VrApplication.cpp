#include "programs/common/VrApplication.h"

#include <QApplication>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

#include "programs/common/VrConsole.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

namespace {

TVrApplication* gApplication = nullptr;

// How long the output may take the last lines after SIGINT or SIGTERM.
constexpr int kSignalFlushMs = 500;

// How long a window may settle (layouts, first paint) before its screenshot is taken.
constexpr int kScreenshotSettleMs = 300;

constexpr const char* kUsage =
    "Options: --screenshot FILE (save the main window as PNG and exit), --headless (no window;\n"
    "status and log lines on standard output), --port N (listen on N in place of the fixed port)";

// The hand-off from library threads into Qt's event loop. The wake hook runs on the queuing
// thread and only writes to an eventfd that the main thread's event loop watches; the main
// thread then runs the runtime layer's Synchronize queue. No memory passes through Qt's own
// (futex-based, so uninstrumented for ThreadSanitizer) event queue: the entries travel under
// the runtime layer's mutex. Kept for the whole process, so a late worker never sees it freed.
struct TPump {
  std::mutex Lock;
  int Fd = -1;
  std::atomic<bool> Posted{false};
};

TPump& Pump() {
  static TPump* pump = new TPump;
  return *pump;
}

void RunPump() {
  TPump& pump = Pump();
  {
    std::lock_guard<std::mutex> g(pump.Lock);
    uint64_t count = 0;
    if (pump.Fd >= 0) {
      ssize_t ignored = read(pump.Fd, &count, sizeof count);
      (void)ignored;
    }
  }
  pump.Posted.store(false);
  VrGuard([] { CheckSynchronize(0); });
}

void WakeQt() {
  TPump& pump = Pump();
  if (pump.Posted.exchange(true)) return; // a run is already on its way and will see the entry
  std::lock_guard<std::mutex> g(pump.Lock);
  if (pump.Fd < 0) {
    pump.Posted.store(false);
    return;
  }
  uint64_t one = 1;
  ssize_t ignored = write(pump.Fd, &one, sizeof one);
  (void)ignored;
}

// SIGINT and SIGTERM end the application in order: the handler only writes to a pipe that
// the event loop watches.
int gSignalPipe[2] = {-1, -1};
struct sigaction gOldInt, gOldTerm;

void OnSignal(int) {
  char c = 1;
  int saved = errno;
  ssize_t ignored = write(gSignalPipe[1], &c, 1);
  (void)ignored;
  errno = saved;
}

bool ReadInt(const char* AText, int& AValue) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(AText, &end, 10);
  if (errno != 0 || end == AText || *end != '\0' || v < 0 || v > 65535) return false;
  AValue = static_cast<int>(v);
  return true;
}

} // namespace

TVrApplication* Application() { return gApplication; }

namespace {

// The usage text: the layer's options, then the program's own.
std::string UsageText(const std::vector<TVrProgramOption>& AOptions) {
  std::string usage = kUsage;
  for (const TVrProgramOption& option : AOptions)
    usage += "\n  " + option.Name + (option.ValueName.empty() ? "" : " " + option.ValueName) + "  " + option.Help;
  return usage;
}

} // namespace

TVrCommandLine ParseVrCommandLine(int& AArgc, char** AArgv, const std::vector<TVrProgramOption>& AOptions) {
  TVrCommandLine result;
  const std::string usage = UsageText(AOptions);
  int kept = 1;
  for (int i = 1; i < AArgc; ++i) {
    std::string arg = AArgv[i];
    auto named = [&](const std::string& AName) { return arg == AName || arg.rfind(AName + "=", 0) == 0; };
    auto valueOf = [&](const std::string& AName) -> std::string {
      if (arg.size() > AName.size() && arg.compare(0, AName.size() + 1, AName + "=") == 0)
        return arg.substr(AName.size() + 1);
      if (arg != AName || i + 1 >= AArgc) throw Exception(AName + " needs a value.\n" + usage);
      return AArgv[++i];
    };
    const auto own = std::find_if(AOptions.begin(), AOptions.end(),
                                  [&](const TVrProgramOption& AOption) { return named(AOption.Name); });
    if (own != AOptions.end() && own->ValueName.empty()) {
      // A switch: given or not.
      if (arg != own->Name) throw Exception(own->Name + " takes no value.\n" + usage);
      result.Values[own->Name] = "1";
    } else if (own != AOptions.end()) {
      result.Values[own->Name] = valueOf(own->Name);
    } else if (arg == "--headless") {
      result.Headless = true;
    } else if (arg == "--screenshot" || arg.rfind("--screenshot=", 0) == 0) {
      result.ScreenshotFile = valueOf("--screenshot");
      if (result.ScreenshotFile.empty()) throw Exception("--screenshot needs a file name.\n" + usage);
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value = valueOf("--port");
      int port = 0;
      if (!ReadInt(value.c_str(), port))
        throw Exception("--port needs a number from 0 to 65535, not \"" + value + "\".\n" + usage);
      result.Port = port;
    } else if (!AOptions.empty() && arg.rfind("--", 0) == 0) {
      throw Exception("Unknown option " + arg + ".\n" + usage);
    } else {
      AArgv[kept++] = AArgv[i];
    }
  }
  AArgc = kept;
  AArgv[kept] = nullptr;
  if (result.Headless && !result.ScreenshotFile.empty())
    throw Exception("--headless and --screenshot cannot be combined.\n" + usage);
  return result;
}

// Qt's application, catching what an event handler lets escape, so that no exception ever
// unwinds through Qt's event loop.
class TVrApplication::TQtApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    try {
      return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
      VrHandleException(std::current_exception());
      return false;
    }
  }
};

TVrApplication::TVrApplication(int& AArgc, char** AArgv, std::string AProgramName,
                               std::vector<TVrProgramOption> AOptions)
    : FProgramName(std::move(AProgramName)), FTitle(FProgramName) {
  try {
    FCommandLine = ParseVrCommandLine(AArgc, AArgv, AOptions);
  } catch (const Exception& e) {
    FUsageError = e.Message();
    std::fprintf(stderr, "%s: %s\n", FProgramName.c_str(), FUsageError.c_str());
    FTerminated = true;
    FExitCode = 2;
  }
  // Without a window there is no need of a display; a screenshot can do without one too.
  bool noDisplay = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr &&
      (FCommandLine.Headless || (noDisplay && !FCommandLine.ScreenshotFile.empty())))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  FQt = std::make_unique<TQtApplication>(AArgc, AArgv);
  // A program with options of its own takes nothing else: what Qt left is a mistake.
  if (FUsageError.empty() && !AOptions.empty() && AArgc > 1) {
    FUsageError = std::string("Unexpected argument ") + AArgv[1] + ".\n" + UsageText(AOptions);
    std::fprintf(stderr, "%s: %s\n", FProgramName.c_str(), FUsageError.c_str());
    FTerminated = true;
    FExitCode = 2;
  }
  QCoreApplication::setApplicationName(VrToQ(FProgramName));
  // The main form's closing ends the application, not the last window's.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  gApplication = this;
  SetProgramContext(this);

  SetMainThreadID(CurrentThreadID());
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw Exception(std::string("Cannot create the main thread's wake-up: ") + std::strerror(errno));
  {
    std::lock_guard<std::mutex> g(Pump().Lock);
    Pump().Fd = fd;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, FQt.get());
  QObject::connect(notifier, &QSocketNotifier::activated, FQt.get(), &RunPump);
  SetWakeMainThread(&WakeQt);
  // Anything queued before the hook was in place.
  WakeQt();
}

TVrApplication::~TVrApplication() {
  FreeForms();
  SetWakeMainThread(nullptr);
  if (gSignalPipe[0] >= 0) {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
  }
  gApplication = nullptr;
  SetProgramContext(nullptr);
  FQt.reset(); // with it the notifiers, before their descriptors close
  std::lock_guard<std::mutex> g(Pump().Lock);
  if (Pump().Fd >= 0) close(Pump().Fd);
  Pump().Fd = -1;
}

QApplication& TVrApplication::Qt() { return *FQt; }

std::string TVrApplication::Option(const std::string& AName, const std::string& ADefault) const {
  const auto found = FCommandLine.Values.find(AName);
  return found != FCommandLine.Values.end() ? found->second : ADefault;
}

void TVrApplication::AddForm(TVrFormPtr<TVrForm> AForm) { FForms.push_back(std::move(AForm)); }

void TVrApplication::FreeForms() noexcept {
  // Last created, first freed; the main form goes last.
  while (!FForms.empty()) {
    TVrFormPtr<TVrForm> form = std::move(FForms.back());
    FForms.pop_back();
    form.reset();
  }
}

void TVrApplication::InstallSignalHandlers() {
  if (gSignalPipe[0] < 0) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &gOldInt);
    sigaction(SIGTERM, &sa, &gOldTerm);
  }
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, FQt.get());
  QObject::connect(notifier, &QSocketNotifier::activated, FQt.get(), [this] {
    char buffer[16];
    while (read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    FSignalled = true;
    Terminate(0);
  });
}

int TVrApplication::Run() {
  TVrForm* main = MainForm();
  if (!FTerminated && main != nullptr) {
    InstallSignalHandlers();
    FRunning = true;
    if (FCommandLine.Headless) {
      main->StartHeadless();
    } else {
      main->show();
      RaiseWindow(main);
      if (!FCommandLine.ScreenshotFile.empty())
        QTimer::singleShot(kScreenshotSettleMs, FQt.get(), [this] { TakeScreenshot(); });
    }
    if (!FTerminated) FQt->exec();
    FRunning = false;
  }
  FreeForms();
  // What the forms logged last still goes out, unless standard output stalls; a signal
  // ends the program within its bound whatever standard output does.
  if (FSignalled) VrFlushStdoutLines(kSignalFlushMs, kSignalFlushMs);
  else VrFlushStdoutLines();
  return FExitCode;
}

void TVrApplication::TakeScreenshot() {
  TVrForm* main = MainForm();
  if (main == nullptr) return;
  QCoreApplication::processEvents();
  QPixmap shot = main->grab();
  if (!shot.save(VrToQ(FCommandLine.ScreenshotFile), "PNG")) {
    std::fprintf(stderr, "%s: cannot save the screenshot to %s\n", FProgramName.c_str(),
                 FCommandLine.ScreenshotFile.c_str());
    Terminate(1);
    return;
  }
  Terminate(0);
}

void TVrApplication::Terminate(int AExitCode) {
  if (CurrentThreadID() != MainThreadID()) {
    TThread::Queue([this, AExitCode] { Terminate(AExitCode); });
    return;
  }
  FTerminated = true;
  FExitCode = AExitCode;
  if (FRunning) QCoreApplication::exit(AExitCode);
}

void TVrApplication::ProcessMessages() {
  if (CurrentThreadID() == MainThreadID()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TVrApplication::HandleException(std::exception_ptr AError) noexcept {
  if (!AError) return;
  try {
    ShowException(VrExceptionMessage(AError));
  } catch (...) {
    std::fprintf(stderr, "exception display failed\n");
  }
}

void TVrApplication::ShowException(const std::string& AMessage) noexcept {
  try {
    ShowDialogMessage({TMsgDlgType::mtError, FTitle, AMessage, mbOK, true});
  } catch (...) {
    std::fprintf(stderr, "%s\n", AMessage.c_str());
  }
}

std::string TVrApplication::ConfigFileName(const std::string& AFileName) const {
  namespace fs = std::filesystem;
  // The runtime layer's one notion of the configuration folder, with its fallbacks.
  const fs::path dir = fs::path(UserConfigFolder()) / FProgramName;
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return (dir / AFileName).string();
}

} // namespace vorn
