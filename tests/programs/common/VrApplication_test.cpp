/*
 * Tests the application layer at two levels. In-process tests let worker threads hand methods to
 * the GUI thread through Synchronize and Queue, and call the command line parser on hand-built
 * argv arrays. The last group starts the demo program as a child process and judges it by exit
 * code, stdout lines and stderr text. The command line and the environment are shared by the whole
 * process, so tests that change them put the old values back.
 */
#include "programs/common/VrApplication.h"

#include <QImage>
#include <QLabel>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "vornlib/rtl/VrSysExceptions.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {
namespace {

using test::ProcessUntil;
using test::TProgramProcess;

class VrApplicationTest : public test::TVrFormTest {};

// --- Synchronize and Queue from library threads run on Qt's event loop ---

TEST_F(VrApplicationTest, SynchronizeFromAWorkerRunsOnTheGuiThread) {
  QLabel label;
  std::atomic<bool> done{false};
  // Needs no atomic: it is written before done is set and read only after the worker has been
  // joined.
  TThreadID ranOn{};
  std::thread worker([&] {
    TThread::Synchronize([&] {
      label.setText("from worker");
      ranOn = CurrentThreadID();
    });
    done = true;
  });
  // Only Qt's own event processing runs the queue here: nothing calls CheckSynchronize.
  EXPECT_TRUE(ProcessUntil([&] { return done.load(); }));
  // Joining is only possible once done is set. An earlier join would block the GUI thread while
  // the worker waits in Synchronize for that same thread, and neither would go on.
  worker.join();
  EXPECT_EQ(ranOn, MainThreadID());
  EXPECT_EQ(label.text(), "from worker");
}

TEST_F(VrApplicationTest, WaitForOnTheGuiThreadServesAWorkerBlockedInSynchronize) {
  class TWorker : public TThread {
  public:
    // The thread starts suspended, so Execute cannot run before the object and its Steps are fully
    // built; Start() lets it go.
    TWorker() : TThread(true) {}
    std::vector<int> Steps;

  protected:
    void Execute() override {
      for (int i = 0; i < 3; ++i) Synchronize([this, i] { Steps.push_back(i); });
    }
  };
  TWorker worker;
  worker.Start();
  worker.WaitFor(); // would never return if the blocked Synchronize calls were not served
  EXPECT_EQ(worker.Steps, (std::vector<int>{0, 1, 2}));
}

TEST_F(VrApplicationTest, QueuedMethodsRunInOrderAndTheirExceptionsAreShown) {
  std::vector<int> ran;
  std::thread worker([&] {
    TThread::Queue([&] { ran.push_back(1); });
    TThread::Queue([] { throw Exception("queued failure"); });
    TThread::Queue([&] { ran.push_back(2); });
  });
  // Queue does not wait for its method, so the worker can be joined before anything has run.
  // Afterwards all three methods are pending, and the GUI thread alone touches ran. The exception
  // of the second one must not keep the third from running.
  worker.join();
  EXPECT_TRUE(ProcessUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "queued failure");
  EXPECT_TRUE(shown[0].IsException);
}

// --- the command line ---

TEST(VrCommandLineTest, OptionsAreTakenOutOfArgv) {
  struct TCase {
    std::vector<std::string> Args;
    bool Headless;
    std::string Screenshot;
    int Port; // -1: not given
    std::vector<std::string> Left;
  };
  // Port 0 is a valid value and must stay distinct from an absent option, which is why the table
  // uses -1 for "not given". Options the parser does not know, such as -platform, stay in argv
  // with their values.
  const TCase cases[] = {
      {{}, false, "", -1, {}},
      {{"--headless", "--port", "7007"}, true, "", 7007, {}},
      {{"--port=0", "other", "--screenshot", "a.png"}, false, "a.png", 0, {"other"}},
      {{"--screenshot=b.png", "-platform", "offscreen"}, false, "b.png", -1, {"-platform", "offscreen"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args[0]);
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), c.Args.begin(), c.Args.end());
    // The pointers refer to the strings in storage, which therefore must not change or grow until
    // the checks are done. The closing nullptr matches the argv that main receives.
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    TVrCommandLine line = ParseVrCommandLine(argc, argv.data());
    EXPECT_EQ(line.Headless, c.Headless);
    EXPECT_EQ(line.ScreenshotFile, c.Screenshot);
    EXPECT_EQ(line.Port.value_or(-1), c.Port);
    // The parser shortens argv in place and lowers argc. In the third case argc goes from 5 to 2,
    // leaving "prog" and "other" with the nullptr moved up behind them.
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(argv[static_cast<size_t>(argc)], nullptr);
  }
  // Covers a missing or empty value, a port above 65535, a negative one, one with trailing text,
  // and --headless combined with --screenshot, which exclude each other.
  const std::vector<std::vector<std::string>> bad = {{"--port"},
                                                     {"--port", "70000"},
                                                     {"--port", "-1"},
                                                     {"--port", "7x"},
                                                     {"--screenshot"},
                                                     {"--screenshot="},
                                                     {"--headless", "--screenshot", "a.png"}};
  for (const auto& args : bad) {
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    EXPECT_THROW(ParseVrCommandLine(argc, argv.data()), Exception) << storage.back();
  }
}

TEST(VrCommandLineTest, AProgramsOwnOptionsTakeAValueEitherWay) {
  const std::vector<TVrProgramOption> options = {{"--root", "DIR", "the folder"}, {"--host", "NAME", "the host"}};
  struct TCase {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Values;
    std::vector<std::string> Left;
  };
  // The option name ends at the first "=", so "--root=/srv/x=y" is still --root. When an option is
  // repeated the last value wins, here "/last". An empty value after "=" is accepted for these
  // options, unlike for --screenshot.
  const TCase cases[] = {
      {{}, {}, {}},
      {{"--root", "/srv/a b", "--port", "0"}, {{"--root", "/srv/a b"}}, {}},
      {{"--root=/srv/x=y", "--host=h", "--root", "/last"}, {{"--root", "/last"}, {"--host", "h"}}, {}},
      {{"--root=", "-platform", "offscreen"}, {{"--root", ""}}, {"-platform", "offscreen"}},
  };
  // Takes the arguments by value because argv needs writable strings that live until the call
  // returns. What is left is copied to ALeft before they go away.
  const auto parse = [&](std::vector<std::string> AArgs, std::vector<std::string>* ALeft) {
    AArgs.insert(AArgs.begin(), "prog");
    std::vector<char*> argv;
    for (auto& s : AArgs) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(AArgs.size());
    TVrCommandLine line = ParseVrCommandLine(argc, argv.data(), options);
    if (ALeft != nullptr) *ALeft = std::vector<std::string>(argv.begin() + 1, argv.begin() + argc);
    return line;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? std::string("(none)") : c.Args[0]);
    std::vector<std::string> left;
    EXPECT_EQ(parse(c.Args, &left).Values, c.Values);
    EXPECT_EQ(left, c.Left);
  }
  // Once a program declares options, an unknown name with two dashes is an error. Names must match
  // in full: "--rootx" is not taken for "--root".
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--root"}, {"--bogus"}, {"--rootx=1"}, {"--host", "h", "--bogus=1"}}) {
    SCOPED_TRACE(bad.back());
    EXPECT_THROW(parse(bad, nullptr), Exception);
  }
  // Without options of its own, a program leaves what it does not know to Qt, as before.
  int argc = 2;
  std::string unknown = "--bogus";
  // The same string serves as program name and as argument, which is enough here: argc staying 2
  // shows that nothing was taken out.
  char* argv[] = {unknown.data(), unknown.data(), nullptr};
  EXPECT_NO_THROW(ParseVrCommandLine(argc, argv));
  EXPECT_EQ(argc, 2);
}

TEST_F(VrApplicationTest, PortOptionReplacesTheFormsPort) {
  TVrCommandLine saved = Application()->CommandLine();
  EXPECT_EQ(Application()->Port(7), 7);
  TVrCommandLine line;
  // Zero is a given port, so it has to replace the form's 7 and not be read as "no port".
  line.Port = 0;
  Application()->SetCommandLine(line);
  EXPECT_EQ(Application()->Port(7), 0);
  Application()->SetCommandLine(saved);
}

TEST_F(VrApplicationTest, ConfigFileNameFollowsXdgConfigHome) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vorn-config-" + std::to_string(getpid()));
  const char* before = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = before ? before : "";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::string name = Application()->ConfigFileName("Resolve.ini");
  // An unset variable is not the same as an empty one, so it is removed again if it was not there
  // before.
  if (before) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(name, (dir / Application()->ProgramName() / "Resolve.ini").string());
  // Asking for the name also creates the program's folder, so a caller can write the file at once.
  EXPECT_TRUE(fs::is_directory(dir / Application()->ProgramName()));
  fs::remove_all(dir);
}

// --- the options of a real program ---

TEST(VrProgramOptionsTest, ScreenshotSavesTheMainWindowAsPng) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time from sharing a file.
  fs::path file = fs::temp_directory_path() / ("vorn-demo-" + std::to_string(getpid()) + ".png");
  TProgramProcess demo(VORN_DEMO_FILE, {"--screenshot", file.string()});
  EXPECT_EQ(demo.WaitExit(), 0) << demo.Errors();
  QImage image(QString::fromStdString(file.string()), "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(240, 160));
  fs::remove(file);

  TProgramProcess nowhere(VORN_DEMO_FILE, {"--screenshot", "/nonexistent-dir/x.png"});
  EXPECT_EQ(nowhere.WaitExit(), 1);
  EXPECT_NE(nowhere.Errors().find("cannot save the screenshot"), std::string::npos);
}

TEST(VrProgramOptionsTest, HeadlessRunsTheFormAndMirrorsItsLinesToStdout) {
  TProgramProcess demo(VORN_DEMO_FILE, {"--headless", "--port", "7007"});
  // Terminate must wait for this line; otherwise the program could end before its worker has
  // reported, and the list below would be short.
  ASSERT_TRUE(demo.WaitForLine("[ worker done ]")) << demo.Errors();
  EXPECT_EQ(demo.Terminate(), 0) << demo.Errors();
  // "destroyed" as the last line, along with exit code 0, shows that termination still frees the
  // form in the regular way.
  EXPECT_EQ(demo.Lines(), (std::vector<std::string>{"created", "port 7007", "[ worker done ]", "destroyed"}));
}

TEST(VrProgramOptionsTest, HeadlessMessageGoesToStderrAndTerminateSetsTheExitCode) {
  TProgramProcess demo(VORN_DEMO_FILE, {"--fail-on-activate", "--headless"});
  // The message box must not wait for a click in headless mode, or the process would never get to
  // its exit code. The text goes to stderr only, so the stdout lines stay free of it.
  EXPECT_EQ(demo.WaitExit(), 3);
  EXPECT_NE(demo.Errors().find("Demo Program: Demo cannot start\n"), std::string::npos) << demo.Errors();
  EXPECT_EQ(demo.Lines(), (std::vector<std::string>{"created", "destroyed"}));
}

TEST(VrProgramOptionsTest, BadOptionEndsWithUsage) {
  TProgramProcess demo(VORN_DEMO_FILE, {"--port", "none"});
  // A usage error ends with 2, which sets it apart from the 1 of a screenshot that could not be
  // saved.
  EXPECT_EQ(demo.WaitExit(), 2);
  EXPECT_NE(demo.Errors().find("--port needs a number"), std::string::npos);
}

} // namespace
} // namespace vorn
