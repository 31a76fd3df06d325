/*
 * Checks how a server form chooses its port, when it announces that port on standard output, and
 * which URL host reaches a binding locally. The fixture swaps the application's command line
 * before a form is created, because the form's constructor takes the port from it. A real echo
 * server then listens, and its announcement is captured through a temporary file.
 */
#include "programs/common/VrServerForm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "programs/common/VrApplication.h"
#include "programs/common/VrConsole.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTempDir.h"
#include "vornlib/protocols/VrEchoServer.h"

namespace vorn {
namespace {

class TformServer : public TVrServerForm {
public:
  TformServer() : TVrServerForm(7) {
    Server = new TVrECHOServer(Root());
    Server->SetDefaultPort(ServerPort());
  }
  TVrECHOServer* Server;
  int ListeningPort() const { return ListeningPortOf(*Server); }
  void Announce() { AnnounceListening(ListeningPort()); }
};

// What the form writes to standard output while AWrite runs.
template <class F>
std::string CapturedStdout(F&& AWrite) {
  test::TTempDir dir;
  // Text already buffered must leave before descriptor 1 is redirected, or it would land in the
  // captured file.
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* file = std::fopen((dir / "out").c_str(), "w");
  dup2(fileno(file), 1);
  AWrite();
  // Pending lines must be written while descriptor 1 still points to the file; after the restore
  // they would miss it.
  VrFlushStdoutLines();
  dup2(saved, 1);
  close(saved);
  std::fclose(file);
  std::ifstream in(dir / "out", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class VrServerFormTest : public test::TVrFormTest {
protected:
  void TearDown() override {
    Application()->SetCommandLine(FSaved);
    test::TVrFormTest::TearDown();
  }
  void Given(bool AHeadless, std::optional<int> APort) {
    // Starts from the saved line, so settings of an earlier call do not carry over.
    TVrCommandLine line = FSaved;
    line.Headless = AHeadless;
    line.Port = APort;
    Application()->SetCommandLine(line);
  }
  const TVrCommandLine FSaved = Application()->CommandLine();
};

TEST_F(VrServerFormTest, ThePortIsTheOneGivenElseTheDesignedOneAndHeadlessItIsAnnounced) {
  Given(false, std::nullopt);
  EXPECT_EQ(VrCreateForm<TformServer>()->ServerPort(), 7);
  Given(true, 0);
  auto form = VrCreateForm<TformServer>();
  EXPECT_EQ(form->ServerPort(), 0);
  // A given port wins over the designed one even when it is 0: 8080 yields 0, and the system picks
  // a free port on activation.
  EXPECT_EQ(TVrServerForm::ServerPort(8080), 0);
  EXPECT_EQ(form->ListeningPort(), 0) << "inactive";
  form->Server->SetActive(true);
  const int port = form->ListeningPort();
  EXPECT_GT(port, 0);
  EXPECT_EQ(CapturedStdout([&] { form->Announce(); }), "Listening on port " + std::to_string(port) + "\n");
  // The server is still listening here, so only the changed Headless setting silences the
  // announcement.
  Given(false, 0);
  EXPECT_EQ(CapturedStdout([&] { form->Announce(); }), "") << "a window writes nothing";
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(VrServerFormURL, LocalURLHostReachesTheBindingFromThisMachine) {
  struct {
    const char* BindingIP;
    const char* Host;
  } cases[] = {{"", "127.0.0.1"},
               {"0.0.0.0", "127.0.0.1"},
               {"::", "[::1]"},
               {"::1", "[::1]"},
               {"[::1]", "[::1]"},
               {"127.0.0.2", "127.0.0.2"},
               {"2001:db8::1", "[2001:db8::1]"}};
  for (const auto& c : cases) EXPECT_EQ(TVrServerForm::LocalURLHost(c.BindingIP), c.Host) << c.BindingIP;
}

} // namespace
} // namespace vorn
