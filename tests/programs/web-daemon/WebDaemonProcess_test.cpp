// web-daemon run as a program, headless, asked by curl: its folder, authentication from its
// settings file, sessions with their page, and TLS with the certificates made at build time.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/rtl/VrFileUtils.h"

namespace vorn {
namespace {

// Each test starts its own daemon with the options it needs, then sends requests with Curl and
// takes the answer apart with Status. Start must succeed before Curl is used, because it sets
// Port.
class WebDaemonProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::mkdir((Site / "sub").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // daemon starts.
    std::ofstream(Site / "index.html") << "<p>home</p>";
    std::ofstream(Site / "data.bin") << std::string(70000, 'd');
    std::ofstream(Config / "outside.txt") << "outside";
    // The program's settings go to a folder of this test's own.
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
  }
  bool Start(std::vector<std::string> AArgs) {
    // Port 0 leaves the choice of a free port to the system; the number in use is then read from
    // the daemon's output.
    AArgs.insert(AArgs.begin(), {"--headless", "--port", "0", "--root", Site.Path()});
    Daemon = std::make_unique<test::TProgramProcess>(VORN_PROGRAM_FILE, AArgs);
    Port = Daemon->WaitForListeningPort();
    if (Port <= 0) ADD_FAILURE() << "web-daemon did not start: " << Daemon->Errors();
    return Port > 0;
  }
  // curl's status code, then what it wrote, for APath with AExtra options.
  std::string Curl(const std::string& APath, std::vector<std::string> AExtra = {}, const std::string& AScheme = "http",
                   const std::string& AHost = "127.0.0.1") {
    // Without --path-as-is curl would itself resolve "/../" and the daemon would never see it. The
    // -w format puts a bar and the status after the body, as in "<p>home</p>|200".
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "--path-as-is", "-w", "|%{http_code}"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    args.push_back(AScheme + "://" + AHost + ":" + std::to_string(Port) + APath);
    // The exit code is not looked at: when no answer comes, curl reports status 000, which matches
    // no expected status. Its 10 second limit ends it before the 20 second one here.
    int code = -1;
    return test::RunForOutput(args, &code, 20000);
  }
  // The last bar is the one from -w, so bars in the body do no harm. With no bar at all, npos + 1
  // wraps to 0 and the whole text is returned.
  static std::string Status(const std::string& AOut) { return AOut.substr(AOut.rfind('|') + 1); }
  static std::string Body(const std::string& AOut) { return AOut.substr(0, AOut.rfind('|')); }

  test::TTempDir Site;
  test::TTempDir Config;
  // Declared after the folders and so destroyed before them: the daemon has been stopped by the
  // time they go.
  std::unique_ptr<test::TProgramProcess> Daemon;
  int Port = 0;
};

TEST_F(WebDaemonProcessTest, ServesTheFolderAndRefusesEverythingOutside) {
  ASSERT_TRUE(Start({}));
  EXPECT_EQ(Curl("/"), "<p>home</p>|200");
  EXPECT_EQ(Status(Curl("/missing.html")), "404");
  // The same escape written plainly, percent-encoded, and through an existing subfolder, where the
  // first ".." returns to the root and the second leaves it. A 403 tells refusal from a mere
  // missing file, which gives 404.
  for (const char* outside : {"/../outside.txt", "/%2e%2e/outside.txt", "/sub/../../outside.txt"})
    EXPECT_EQ(Status(Curl(outside)), "403") << outside;
  // With -I curl sends HEAD and prints the headers, so the length of the 70000 byte file is found
  // in the output.
  const std::string head = Curl("/data.bin", {"-I"});
  EXPECT_NE(head.find("Content-Length: 70000"), std::string::npos) << head;
  EXPECT_EQ(Status(Curl("/", {"-X", "DELETE"})), "501");
  EXPECT_TRUE(Daemon->WaitForLine("Serving file "));
  // Zero means the daemon handled SIGTERM and exited by itself; killed by the signal, it would
  // give 128 + 15 = 143.
  EXPECT_EQ(Daemon->Terminate(), 0);
}

TEST_F(WebDaemonProcessTest, AuthenticationTakesTheSettingsFileAndNamesItOnly) {
  ASSERT_TRUE(Start({"--auth"}));
  const std::string refused = Curl("/");
  EXPECT_EQ(Status(refused), "401");
  const std::string settings = Config / "web-daemon/web-daemon.ini";
  EXPECT_NE(refused.find(settings), std::string::npos) << refused;
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Status(Curl("/", {"-u", "Vorn:wrong"})), "401");
  EXPECT_EQ(Curl("/", {"-u", "Vorn:vornd"}), "<p>home</p>|200");
}

TEST_F(WebDaemonProcessTest, SessionsCountViewsAndEndWithTheirDuration) {
  ASSERT_TRUE(Start({"--sessions"}));
  const std::string jar = Config / "jar";
  // The jar carries the session cookie from one curl run to the next. This view is the first and
  // the page below the second, hence the 2 it must show.
  Curl("/", {"-c", jar, "-b", jar});
  // The parameters decode to <b> and <script>; the page must return the latter as escaped text.
  const std::string page = Curl("/sessions?ParamName=%3Cb%3E&Param=%3Cscript%3E", {"-c", jar, "-b", jar});
  EXPECT_NE(page.find("<td>Number of page requested during this session</td><td>2</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos) << page;
  EXPECT_NE(Curl("/sessions?action=close", {"-c", jar, "-b", jar}).find("Session cleared"), std::string::npos);
  EXPECT_TRUE(Daemon->WaitForLine("Session duration was: "));
}

TEST_F(WebDaemonProcessTest, ServesOverTLSWithItsCertificates) {
  const std::string built = std::string(VORN_PROGRAM_FILE).substr(0, std::string(VORN_PROGRAM_FILE).rfind('/')) +
                            "/cert";
  ASSERT_TRUE(FileExists(built + "/WSSkey.pem")) << "the build makes " << built;
  ASSERT_TRUE(Start({"--ssl-port", "0", "--cert", built}));
  // The server's certificate is verified against the built CA, and curl also compares its name
  // with the host in the URL, hence localhost instead of the default address.
  EXPECT_EQ(Curl("/", {"--cacert", built + "/CAcert.pem"}, "https", "localhost"), "<p>home</p>|200");
}

// A real browser: logs in with the settings file's credentials, posts a session variable
// that holds markup through the session page's form, and finds it back as text.
TEST_F(WebDaemonProcessTest, ABrowserLogsInAndReadsBackAnEscapedValue) {
  const std::string driver = std::string(VORN_BROWSER_DIR) + "/node_modules/playwright-core";
  if (test::FindProgram("chromium").empty() || test::FindProgram("node").empty() || !DirectoryExists(driver)) {
    VR_MISSING_PEER("chromium, node or the browser driver is missing (scripts/install-deps.sh installs them)");
  }
  ASSERT_TRUE(Start({"--auth", "--sessions"}));
  // The settings file is written with its defaults when the server starts.
  int code = -1;
  // Kept in Config, outside the folder being served.
  const std::string shot = Config / "page.png";
  const std::string out = test::RunForOutput({"node", std::string(VORN_BROWSER_DIR) + "/session.js",
                                              "http://127.0.0.1:" + std::to_string(Port), "Vorn", "vornd", shot},
                                             &code, 90000);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("variable=shown as text"), std::string::npos) << out;
  EXPECT_NE(out.find("markup=0"), std::string::npos) << out;
  EXPECT_NE(out.find("cookie=1"), std::string::npos) << out;
  EXPECT_TRUE(FileExists(shot));
}

} // namespace
} // namespace vorn
