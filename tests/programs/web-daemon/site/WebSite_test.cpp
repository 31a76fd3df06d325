// web-daemon's site on its own, with no application object and no window: a real HTTP server
// on loopback answered by the site, asked with raw requests.

#include "programs/web-daemon/WebSite.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

namespace vorn {
namespace {

// Resolves symbolic links and ".." so that a path can be compared with what the site reports; a
// temporary folder may itself lie behind a link. A path that cannot be resolved gives "".
std::string RealPath(const std::string& APath) {
  char* real = ::realpath(APath.c_str(), nullptr);
  // Copied before the buffer is freed, since realpath with a null buffer allocates its result. The
  // null check is needed because a std::string must not be built from a null pointer.
  const std::string path = real != nullptr ? real : "";
  ::free(real);
  return path;
}

// Each test gets its own folders, site and server. The site's handlers run on the server's threads
// while the test body acts as the client, so whatever both touch, here the log, goes through
// FLogLock.
class WebSiteTest : public ::testing::Test {
protected:
  // Wires site and server together but neither opens the one nor activates the other, so a test
  // can call Open by itself and look at its result without any network.
  void SetUp() override {
    ::mkdir((Root / "sub").c_str(), 0755);
    std::ofstream(Root / "index.html") << "<p>home</p>";
    std::ofstream(Root / "sub/page.txt") << "page";
    Site = std::make_unique<TVrWebSite>(Config / "web-daemon/web-daemon.ini");
    // Called on the test's thread from Open and on the server's threads while requests are served,
    // hence the lock.
    Site->OnLog = [this](const std::string& ALine) {
      std::lock_guard<std::mutex> lock(FLogLock);
      FLog.push_back(ALine);
    };
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system pick a free port; Start reads the real one back.
    binding->SetPort(0);
    Server->SetSessionTimeOut(1200000);
    // As the window wires them: the site keeps the start of a session and logs its end.
    Server->OnSessionStart = [this](TVrHTTPSession* ASession) { Site->SessionStarted(*ASession); };
    Server->OnSessionEnd = [this](TVrHTTPSession* ASession) { Site->SessionEnded(*ASession); };
    Site->Attach(*Server);
  }
  // The server's threads are gone before the site they call.
  void TearDown() override { Server.reset(); }

  // The site is opened before the server is activated, so no request can meet a site without a
  // root folder. A failed assertion in here leaves only Start, not the test that called it.
  void Start(bool AAuthentication, bool ASessions) {
    TVrWebSiteOptions options;
    options.RootFolder = Root.Path();
    options.Authentication = AAuthentication;
    options.Sessions = ASessions;
    ASSERT_TRUE(Site->Open(options));
    Server->SetSessionState(ASessions);
    Server->SetActive(true);
    // The real port is known only once the server is active and the binding is bound.
    Port = Server->Bindings().Items(0)->Port();
  }
  // What the server sent for ARequest (a request line, then header lines, each without CR LF).
  std::string Ask(const std::string& ARequest, const std::vector<std::string>& AHeaders = {},
                  const std::string& ABody = "") {
    // Ask("GET / HTTP/1.1") sends just that line, CR LF and the blank line. Nothing is added on
    // its own except Content-Length for a body that is not empty, so each test controls the exact
    // bytes.
    std::string bytes = ARequest + "\r\n";
    for (const std::string& header : AHeaders) bytes += header + "\r\n";
    if (!ABody.empty()) bytes += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
    bytes += "\r\n" + ABody;
    const int fd = test::ConnectLoopback(Port);
    EXPECT_GE(fd, 0);
    // The fatal assertions work only in functions returning void, so the failed connection is
    // recorded above and the empty reply returned by hand.
    if (fd < 0) return {};
    EXPECT_TRUE(test::WriteAll(fd, bytes));
    // The reply counts as complete when the server closes the connection; its length header is not
    // looked at.
    std::string reply = test::ReadUntilClose(fd);
    ::close(fd);
    return reply;
  }
  static std::string StatusLine(const std::string& AReply) { return AReply.substr(0, AReply.find("\r\n")); }
  // The text after the first blank line, or "" when the reply has none. The 4 skips the CR LF CR
  // LF itself.
  static std::string Body(const std::string& AReply) {
    const size_t end = AReply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : AReply.substr(end + 4);
  }
  // Keeps the CR LF of the last header line, so a test can search for a whole header with its line
  // end, whichever place it has.
  static std::string Head(const std::string& AReply) { return AReply.substr(0, AReply.find("\r\n\r\n") + 2); }
  // "VRHTTPSESSIONID=..." from a reply's Set-Cookie, "" when it has none.
  static std::string SessionCookie(const std::string& AReply) {
    const std::string head = Head(AReply);
    const size_t at = head.find("Set-Cookie: VRHTTPSESSIONID=");
    if (at == std::string::npos) return {};
    // "Set-Cookie: " is 12 characters long, so the result starts at the cookie's name and runs up
    // to the first ';' or the line end. It can be sent back as it is after "Cookie: ".
    const size_t start = at + 12;
    return head.substr(start, head.find_first_of(";\r", start) - start);
  }
  // Returns a copy made under the lock, so a test can walk through the lines while the server's
  // threads go on adding to the log.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(FLogLock);
    return FLog;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(FLogLock);
    FLog.clear();
  }
  // Looks for a line that starts with APrefix; rfind from position 0 can match only there.
  // Prefixes are used because many lines end in a client port that differs from run to run.
  bool Logged(const std::string& APrefix) {
    for (const std::string& line : Log())
      if (line.rfind(APrefix, 0) == 0) return true;
    return false;
  }

  // The folders are declared before the site and the server, so they are destroyed after both.
  test::TTempDir Root;
  test::TTempDir Config;
  std::unique_ptr<TVrWebSite> Site;
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;

private:
  std::mutex FLogLock;
  std::vector<std::string> FLog;
};

TEST_F(WebSiteTest, RequestsReachTheFolderAndAreLogged) {
  Start(false, false);
  // The site reports its root with links resolved, not as it was given in the options.
  EXPECT_EQ(Site->RootFolder(), RealPath(Root.Path()));
  const std::string home = Ask("GET / HTTP/1.1");
  EXPECT_EQ(StatusLine(home), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(home), "<p>home</p>");
  EXPECT_EQ(Body(Ask("GET /sub/page.txt HTTP/1.1")), "page");
  EXPECT_EQ(StatusLine(Ask("GET /none.html HTTP/1.1")), "HTTP/1.1 404 Not Found");
  // The raw request keeps the ".." that many clients would remove before sending. It climbs above
  // the root, so it is refused with 403 rather than looked up and answered with 404.
  EXPECT_EQ(StatusLine(Ask("GET /../index.html HTTP/1.1")), "HTTP/1.1 403 Forbidden");
  // The site writes nothing for another method: the answer is the server's.
  Ask("DELETE /index.html HTTP/1.1");
  EXPECT_TRUE(Logged("Command GET / received from 127.0.0.1:"));
  // The 11 bytes are the length of "<p>home</p>": 3 for the opening tag, 4 for the word and 4 for
  // the closing tag.
  EXPECT_TRUE(Logged("Serving file " + RealPath(Root.Path()) + "/index.html (11 bytes / 11 bytes sent) to 127.0.0.1:"));
  EXPECT_TRUE(Logged("Command other: DELETE"));
  EXPECT_FALSE(Logged("Starting session "));
}

TEST_F(WebSiteTest, AMissingRootIsLoggedAndNothingIsPublished) {
  TVrWebSiteOptions options;
  options.RootFolder = Root / "gone";
  EXPECT_FALSE(Site->Open(options));
  // The whole log is compared, so a second line would fail the test too.
  EXPECT_EQ(Log(), std::vector<std::string>{"Web root folder (" + Root / "gone" + ") not found."});
  EXPECT_EQ(Site->RootFolder(), "");
}

// Only the settings file's exact user name and password pass; neither the answer nor the
// log tells which of the two was wrong.
TEST_F(WebSiteTest, OnlyTheSettingsFilesCredentialsPass) {
  Start(true, false);
  // The settings file does not exist before Start, so the credentials read here are the defaults
  // that Open put into it.
  ASSERT_TRUE(Site->CredentialsRead());
  struct TCase {
    const char* Name;
    const char* User;
    const char* Password;
    bool Passes;
  };
  const TCase cases[] = {
      {"the defaults", "Vorn", "vornd", true},
      {"no credentials", "", "", false},
      {"wrong password", "Vorn", "wrong", false},
      {"wrong user", "Nobody", "vornd", false},
      {"both wrong", "Nobody", "wrong", false},
      {"user in another case", "vorn", "vornd", false},
      {"password in another case", "Vorn", "VORND", false},
      {"password prefix", "Vorn", "vorn", false},
      {"password with more", "Vorn", "vornd!", false},
      {"user prefix", "Vor", "vornd", false},
      {"swapped", "vornd", "Vorn", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The request is built by hand, which checks the comparison alone. The two real requests after
    // the loop cover the Authorization header on its way to it.
    TVrHTTPRequestInfo request;
    request.SetAuthUsername(c.User);
    request.SetAuthPassword(c.Password);
    EXPECT_EQ(Site->Authorized(request), c.Passes);
  }
  const std::string refused = Ask("GET / HTTP/1.1", {"Authorization: Basic Vm9ybjp3cm9uZw=="}); // Vorn:wrong
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(Head(refused).find("WWW-Authenticate: Basic realm=\"Vorn http server demo\""), std::string::npos)
      << refused;
  // The refusal page names the settings file, so that its owner knows where the credentials are
  // kept.
  EXPECT_NE(Body(refused).find(Site->SettingsFile()), std::string::npos) << refused;
  EXPECT_EQ(Body(Ask("GET / HTTP/1.1", {"Authorization: Basic Vm9ybjp2b3JuZA=="})), "<p>home</p>"); // Vorn:vornd
}

TEST_F(WebSiteTest, AnUnreadableSettingsFileRefusesEveryone) {
  TVrWebSite site("");
  std::vector<std::string> log;
  site.OnLog = [&](const std::string& ALine) { log.push_back(ALine); };
  TVrWebSiteOptions options;
  options.RootFolder = Root.Path();
  options.Authentication = true;
  // Open still succeeds without readable settings. The failure shows only in CredentialsRead, in
  // the log and in the refusal of each request.
  ASSERT_TRUE(site.Open(options));
  EXPECT_FALSE(site.CredentialsRead());
  EXPECT_EQ(log, std::vector<std::string>{"Settings file  cannot be read: every request is refused."});
  TVrHTTPRequestInfo request; // empty credentials against the empty ones not read
  EXPECT_FALSE(site.Authorized(request));
  // The same request passes once authentication is switched off, so the unread credentials matter
  // only while they are asked for.
  options.Authentication = false;
  ASSERT_TRUE(site.Open(options));
  EXPECT_TRUE(site.Authorized(request));
}

// A client without credentials gets the challenge and nothing else: no session is made for
// it, so such clients cannot push out the sessions of those who logged in.
TEST_F(WebSiteTest, ARequestThatFailsAuthenticationMakesNoSession) {
  Start(true, true);
  // The two ways to fail: no Authorization header at all, and one with a wrong password.
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, std::vector<std::string>{"Authorization: Basic Vm9ybjp3cm9uZw=="}}) {
    const std::string refused = Ask("GET / HTTP/1.1", headers);
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(SessionCookie(refused), "") << refused;
  }
  EXPECT_EQ(Server->SessionList().Count(), 0u);
  EXPECT_FALSE(Logged("Starting session "));

  const std::string credentials = "Authorization: Basic Vm9ybjp2b3JuZA==";
  const std::string first = Ask("GET / HTTP/1.1", {credentials});
  EXPECT_EQ(Body(first), "<p>home</p>");
  const std::string cookie = SessionCookie(first);
  ASSERT_NE(cookie, "") << first;
  EXPECT_EQ(Server->SessionList().Count(), 1u);
  EXPECT_TRUE(Logged("Starting session "));
  // The second request of the same session, so the page shows a count of 2. A cookie that was not
  // recognised would have started a new count.
  const std::string page = Ask("GET /sessions HTTP/1.1", {credentials, "Cookie: " + cookie});
  EXPECT_NE(page.find("<td>Number of page requested during this session</td><td>2</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("UserName=Vorn"), std::string::npos) << page;
  EXPECT_EQ(SessionCookie(page), "") << "the session of the cookie is kept";
  EXPECT_EQ(Server->SessionList().Count(), 1u);
}

// The page's parameters come from the query or the posted form, their names without regard
// to case; a client's variable goes under a name of its own.
TEST_F(WebSiteTest, TheSessionPageTakesItsParametersFromQueryAndForm) {
  Start(false, true);
  // The prefix is added at once, so a reply without a session cookie leaves just "Cookie: ", which
  // the next line catches.
  const std::string cookie = "Cookie: " + SessionCookie(Ask("GET / HTTP/1.1"));
  ASSERT_NE(cookie, "Cookie: ");
  // The query's %20%26%20 decodes to " & ", and the page must show the ampersand escaped as
  // "&amp;".
  const std::string fromQuery = Ask("GET /sessions?PARAMNAME=colour&param=red%20%26%20blue HTTP/1.1", {cookie});
  EXPECT_NE(fromQuery.find("<h1>Session informations</h1>"), std::string::npos) << fromQuery;
  EXPECT_NE(fromQuery.find("Param.colour=red &amp; blue\n"), std::string::npos) << fromQuery;
  // The client picks the name StartTime on purpose: stored as Param.StartTime, it cannot replace
  // the start time the site keeps for the session.
  const std::string fromForm = Ask("POST /Sessions HTTP/1.1",
                                   {cookie, "Content-Type: application/x-www-form-urlencoded"},
                                   "ParamName=StartTime&Param=0");
  EXPECT_NE(fromForm.find("Param.StartTime=0\n"), std::string::npos) << fromForm;
  // Three requests carried this session so far: the home page that started it, the query and the
  // form.
  EXPECT_NE(fromForm.find("<td>Number of page requested during this session</td><td>3</td>"), std::string::npos);
  // A path below /session reaches the same page, and the action is accepted in capitals.
  const std::string closed = Ask("GET /session/x?Action=CLOSE HTTP/1.1", {cookie});
  EXPECT_NE(closed.find("<h1>Session cleared</h1>"), std::string::npos) << closed;
  EXPECT_EQ(Server->SessionList().Count(), 0u);
  EXPECT_TRUE(Logged("Ending session "));
  // The start time the site kept, not the client's variable, gives the duration.
  bool measured = false;
  for (const std::string& line : Log()) {
    const std::string prefix = "Session duration was: ";
    if (line.rfind(prefix, 0) != 0) continue;
    measured = true;
    // std::stoll reads the leading digits and stops at the text behind them. Had the client's 0
    // been taken as the start, the duration would lie far above this bound.
    EXPECT_LT(std::stoll(line.substr(prefix.size())), 3600) << line;
  }
  EXPECT_TRUE(measured);
}

TEST_F(WebSiteTest, WithoutSessionsThePageSaysSo) {
  Start(false, false);
  const std::string page = Ask("GET /sessions?ParamName=a&Param=b HTTP/1.1");
  EXPECT_NE(Head(page).find("Content-Type: text/HTML\r\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<p color=#FF000>No session</p>"), std::string::npos) << page;
  EXPECT_EQ(SessionCookie(page), "");
}

// The settings file is private from its first byte, whatever the umask; one that others can
// read is named in the log.
TEST_F(WebSiteTest, TheSettingsFileIsMadePrivateAndAReadableOneIsNamed) {
  TVrWebSiteOptions options;
  options.RootFolder = Root.Path();
  // With the umask cleared, nothing removes permission bits from a new file: one created with 0666
  // would stay 0666. The umask belongs to the whole process, so it is put back before any
  // assertion can leave the test.
  const mode_t before = ::umask(0);
  const bool opened = Site->Open(options);
  ::umask(before);
  ASSERT_TRUE(opened);
  const std::string& file = Site->SettingsFile();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Authentication", "UserName", ""), "Vorn");
  EXPECT_EQ(ini.ReadString("Authentication", "Password", ""), "vornd");
  EXPECT_EQ(ini.ReadString("SSL", "PassPhrase", ""), "abcd");
  EXPECT_EQ(Site->PassPhrase(), "abcd");
  EXPECT_TRUE(Log().empty());

  // Read access for the group alone and for others alone; either one must be enough for the
  // warning.
  for (const mode_t mode : {0640, 0604}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ClearLog();
    // Opening again reads the existing file. A readable one brings a warning but no refusal, so
    // the pass phrase is still taken from it.
    ASSERT_TRUE(Site->Open(options));
    EXPECT_EQ(Log(), std::vector<std::string>{"Warning: settings file " + file +
                                              " is readable by other users, who can read its password and "
                                              "pass phrase (chmod 600 it)."});
    EXPECT_EQ(Site->PassPhrase(), "abcd");
  }
}

} // namespace
} // namespace vorn
