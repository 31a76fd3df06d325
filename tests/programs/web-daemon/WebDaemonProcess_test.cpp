// web-daemon run as a program, headless, asked by curl: its folder, authentication from its
// settings file, sessions with their page, and TLS with the certificates made at build time.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

class WebDaemonProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::mkdir((Site / "sub").c_str(), 0755);
    std::ofstream(Site / "index.html") << "<p>home</p>";
    std::ofstream(Site / "data.bin") << std::string(70000, 'd');
    std::ofstream(Config / "outside.txt") << "outside";
    // The program's settings go to a folder of this test's own.
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
  }
  // --port 0 comes first unless AArgs name a port: --port is plain HTTP, and --ssl-port
  // alone serves TLS only.
  bool Start(std::vector<std::string> AArgs) {
    if (std::find(AArgs.begin(), AArgs.end(), "--port") == AArgs.end() &&
        std::find(AArgs.begin(), AArgs.end(), "--ssl-port") == AArgs.end())
      AArgs.insert(AArgs.begin(), {"--port", "0"});
    AArgs.insert(AArgs.begin(), {"--headless", "--root", Site.Path()});
    Daemon = std::make_unique<test::TProgramProcess>(VORN_PROGRAM_FILE, AArgs);
    Port = Daemon->WaitForListeningPort();
    if (Port <= 0) ADD_FAILURE() << "web-daemon did not start: " << Daemon->Errors();
    return Port > 0;
  }
  // curl's status code, then what it wrote, for APath with AExtra options.
  std::string Curl(const std::string& APath, std::vector<std::string> AExtra = {}, const std::string& AScheme = "http",
                   const std::string& AHost = "127.0.0.1") {
    return CurlURL(AScheme + "://" + AHost + ":" + std::to_string(Port) + APath, std::move(AExtra));
  }
  static std::string CurlURL(const std::string& AURL, std::vector<std::string> AExtra = {}) {
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "--path-as-is", "-w", "|%{http_code}"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    args.push_back(AURL);
    int code = -1;
    return test::RunForOutput(args, &code, 20000);
  }
  // The folder of the certificates made at build time.
  static std::string BuiltCerts() {
    const std::string program = VORN_PROGRAM_FILE;
    return program.substr(0, program.rfind('/')) + "/cert";
  }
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

TEST_F(WebDaemonProcessTest, ServesBothFamiliesByDefault) {
  ASSERT_TRUE(Start({}));
  EXPECT_EQ(Curl("/", {"-6"}, "http", "[::1]"), "<p>home</p>|200");
  EXPECT_EQ(Curl("/", {"-4"}), "<p>home</p>|200");
  // The URL it prints works too.
  ASSERT_TRUE(Daemon->WaitForLines("Open ", 1));
  std::string url;
  for (const std::string& line : Daemon->Lines())
    if (line.rfind("Open ", 0) == 0) url = line.substr(5);
  EXPECT_EQ(CurlURL(url), "<p>home</p>|200") << url;
}

// Persistent connections by default: curl asks for two files over one connection, an
// HTTP/1.0 client gets one only when it asks, and --no-keep-alive closes after each answer.
TEST_F(WebDaemonProcessTest, KeepsConnectionsOpenUnlessToldNotTo) {
  ASSERT_TRUE(Start({}));
  auto twice = [&](std::vector<std::string> AExtra) {
    const std::string base = "http://127.0.0.1:" + std::to_string(Port);
    std::vector<std::string> args = {"sh", "-c", ""};
    std::string command = "curl -sv --max-time 10";
    for (const std::string& option : AExtra) command += " '" + option + "'";
    command += " -o /dev/null -o /dev/null " + base + "/ " + base + "/data.bin 2>&1";
    args[2] = command;
    int code = -1;
    return test::RunForOutput(args, &code, 20000);
  };
  const std::string kept = twice({});
  EXPECT_NE(kept.find("Re-using existing connection"), std::string::npos) << kept;
  EXPECT_NE(kept.find("< Connection: keep-alive"), std::string::npos) << kept;
  const std::string old = twice({"-0"});
  EXPECT_EQ(old.find("Re-using existing connection"), std::string::npos) << old;
  EXPECT_NE(old.find("< Connection: close"), std::string::npos) << old;
  const std::string asking = twice({"-0", "-H", "Connection: keep-alive"});
  EXPECT_NE(asking.find("< Connection: keep-alive"), std::string::npos) << asking;
  EXPECT_EQ(asking.find("< Connection: close"), std::string::npos) << asking;
  EXPECT_EQ(Daemon->Terminate(), 0);

  ASSERT_TRUE(Start({"--no-keep-alive"}));
  const std::string closed = twice({});
  EXPECT_EQ(closed.find("Re-using existing connection"), std::string::npos) << closed;
  EXPECT_NE(closed.find("< Connection: close"), std::string::npos) << closed;
}

// The folder's files with their validators and ranges, as curl asks for them.
TEST_F(WebDaemonProcessTest, FilesComeInPartsAndNotAgainWhenCurrent) {
  ASSERT_TRUE(Start({}));
  EXPECT_EQ(Curl("/data.bin", {"-r", "69990-"}), std::string(10, 'd') + "|206");
  EXPECT_EQ(Status(Curl("/data.bin", {"-r", "70000-"})), "416");
  EXPECT_EQ(Status(Curl("/data.bin", {"--etag-save", Config / "etag"})), "200");
  EXPECT_EQ(Curl("/data.bin", {"--etag-compare", Config / "etag"}), "|304");
  EXPECT_EQ(Curl("/data.bin", {"-z", "Sun, 06 Nov 1994 08:49:37 GMT", "-o", "/dev/null"}), "|200");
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

// Each port serves what the URL printed for it says: --port plain HTTP, --ssl-port TLS, both
// side by side when both are given; the other scheme gets nothing on either.
TEST_F(WebDaemonProcessTest, EachPortServesWhatItsPrintedURLSays) {
  const std::string certs = BuiltCerts();
  ASSERT_TRUE(FileExists(certs + "/WSSkey.pem")) << "the build makes " << certs;
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Schemes;
  };
  const TCase cases[] = {
      {"--port alone", {"--port", "0"}, {"http"}},
      {"--ssl-port alone", {"--ssl-port", "0", "--cert", certs}, {"https"}},
      {"both", {"--port", "0", "--ssl-port", "0", "--cert", certs}, {"http", "https"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Start(c.Args));
    ASSERT_TRUE(Daemon->WaitForLines("Open ", c.Schemes.size()));
    std::vector<int> listening;
    std::vector<std::string> urls;
    for (const std::string& line : Daemon->Lines()) {
      if (line.rfind("Listening on port ", 0) == 0) listening.push_back(std::atoi(line.c_str() + 18));
      if (line.rfind("Open ", 0) == 0) urls.push_back(line.substr(5));
    }
    ASSERT_EQ(urls.size(), c.Schemes.size());
    ASSERT_EQ(listening.size(), c.Schemes.size());
    EXPECT_EQ(listening.front(), Port);
    for (size_t i = 0; i < urls.size(); ++i) {
      const std::string port = std::to_string(listening[i]);
      EXPECT_EQ(urls[i], c.Schemes[i] + "://127.0.0.1:" + port + "/");
      EXPECT_EQ(CurlURL(urls[i], {"--cacert", certs + "/CAcert.pem"}), "<p>home</p>|200") << urls[i];
      const std::string other = c.Schemes[i] == "http" ? "https" : "http";
      EXPECT_EQ(Status(CurlURL(other + "://127.0.0.1:" + port + "/", {"--cacert", certs + "/CAcert.pem"})), "000")
          << other << " on " << port;
    }
    Daemon->Terminate();
  }
}

// The challenge carries no session: clients without credentials cannot push out the
// sessions of those who logged in.
TEST_F(WebDaemonProcessTest, TheChallengeCarriesNoSession) {
  ASSERT_TRUE(Start({"--auth", "--sessions"}));
  const std::string refused = Curl("/", {"-i"});
  EXPECT_EQ(Status(refused), "401");
  EXPECT_EQ(refused.find("Set-Cookie"), std::string::npos) << refused;
  const std::string admitted = Curl("/", {"-i", "-u", "Vorn:vornd"});
  EXPECT_EQ(Status(admitted), "200");
  EXPECT_NE(admitted.find("Set-Cookie: VRHTTPSESSIONID="), std::string::npos) << admitted;
  // The file is served after the session is counted, so every session start is logged by then.
  ASSERT_TRUE(Daemon->WaitForLine("Serving file "));
  EXPECT_EQ(std::count_if(Daemon->Lines().begin(), Daemon->Lines().end(),
                          [](const std::string& ALine) { return ALine.rfind("Starting session ", 0) == 0; }),
            1);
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

// A real browser loads a page of many images: with persistent connections it fetches them
// over a few connections (Chromium opens at most six to one server), each serving many
// requests; with --no-keep-alive every file costs a connection of its own.
TEST_F(WebDaemonProcessTest, ABrowserLoadsAPageOfImagesOverAFewConnections) {
  const std::string driver = std::string(VORN_BROWSER_DIR) + "/node_modules/playwright-core";
  if (test::FindProgram("chromium").empty() || test::FindProgram("node").empty() || !DirectoryExists(driver)) {
    VR_MISSING_PEER("chromium, node or the browser driver is missing (scripts/install-deps.sh installs them)");
  }
  constexpr int kImages = 30;
  // The smallest GIF there is: one transparent pixel.
  static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                       0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  std::ofstream page(Site / "images.html");
  page << "<html><body>";
  for (int i = 0; i < kImages; ++i) {
    std::ofstream(Site / ("i" + std::to_string(i) + ".gif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(kGif), sizeof kGif);
    page << "<img src=\"/i" << i << ".gif\">";
  }
  page << "</body></html>";
  page.close();
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    bool KeepAlive;
  } cases[] = {{"persistent", {}, true}, {"--no-keep-alive", {"--no-keep-alive"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Start(c.Args));
    int code = -1;
    const std::string out = test::RunForOutput(
        {"node", std::string(VORN_BROWSER_DIR) + "/images.js",
         "http://127.0.0.1:" + std::to_string(Port) + "/images.html", std::to_string(kImages)},
        &code, 90000);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("images=" + std::to_string(kImages) + "/"), std::string::npos) << out;
    EXPECT_NE(out.find("shown=" + std::to_string(kImages)), std::string::npos) << out;
    // Every request was answered: the page and its images (the browser may ask for a favicon).
    ASSERT_TRUE(Daemon->WaitForLines("Serving file", kImages + 1)) << Daemon->Errors();
    const auto& lines = Daemon->Lines();
    const auto connections = std::count_if(lines.begin(), lines.end(), [](const std::string& ALine) {
      return ALine.find("User logged in") != std::string::npos;
    });
    if (c.KeepAlive) EXPECT_LE(connections, 8) << "connections for " << kImages + 1 << " files";
    else EXPECT_GE(connections, kImages + 1);
    Daemon.reset();
  }
}

} // namespace
} // namespace vorn
