// The Gopher client against a scripted server (the exact bytes, Gopher+ replies and the
// failures real servers rarely send) and against gophernicus, a real Gopher server.

#include "vornlib/protocols/VrGopher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

using namespace vorn;

namespace {

// Pairs one client with one scripted peer, which serves a single connection. A test therefore
// calls Serve, fetches, and then calls Request; one that needs a second server makes a peer of its
// own and points the client's port at it.
class GopherClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    Gopher = std::make_unique<TVrGopher>(nullptr);
    Gopher->SetHost("127.0.0.1");
    Gopher->SetPort(Peer.Port());
    // Titles are recorded as the client announces them, so a test can tell which lines were
    // handled before a fetch failed and returned no menu.
    Gopher->OnMenuItem = [this](TObject* ASender, TVrGopherMenuItem* AItem) {
      EXPECT_EQ(ASender, Gopher.get());
      Announced.push_back(AItem->Title());
    };
  }
  // The peer reads the request line, sends AReply and closes.
  void Serve(const std::string& AReply) {
    Peer.ReadLine().Send(AReply).Close();
    Peer.Start();
  }
  std::string Request() {
    // The peer's script has to be over before its lines are read, so this belongs after the fetch.
    // A script that failed shows its own reason here.
    EXPECT_TRUE(Peer.WaitDone()) << Peer.Failure();
    const std::vector<std::string> lines = Peer.Lines();
    // An empty selector is sent as an empty line, so "(none)" keeps a request that never came
    // apart from a request for the top menu.
    return lines.empty() ? std::string("(none)") : lines.front();
  }

  test::TScriptedPeer Peer;
  std::unique_ptr<TVrGopher> Gopher;
  std::vector<std::string> Announced;
};

TEST_F(GopherClientTest, DefaultPortIs70) { EXPECT_EQ(TVrGopher(nullptr).Port(), 70); }

TEST_F(GopherClientTest, GetMenuParsesAndAnnouncesEveryLine) {
  // The second line ends in a bare LF and still counts as a line. It is also the one with a fifth
  // field of "+", which makes it a Gopher+ item, and the third has an empty selector.
  Serve(
      "0About\t/about.txt\tgopher.example\t70\r\n"
      "1Docs\t/docs\t127.0.0.1\t7070\t+\n"
      "iJust text\t\terror.host\t1\r\n"
      ".\r\n");
  std::unique_ptr<TVrGopherMenu> menu = Gopher->GetMenu("/top");
  EXPECT_EQ(Request(), "/top");
  ASSERT_EQ(menu->Count(), 3);
  EXPECT_EQ(menu->Items(0)->ItemType(), '0');
  EXPECT_EQ(menu->Items(0)->Title(), "About");
  EXPECT_EQ(menu->Items(0)->Selector(), "/about.txt");
  EXPECT_EQ(menu->Items(0)->ServerAddress(), "gopher.example");
  EXPECT_EQ(menu->Items(0)->ServerPort(), 70);
  EXPECT_FALSE(menu->Items(0)->GopherPlusItem());
  EXPECT_TRUE(menu->Items(1)->GopherPlusItem());
  EXPECT_EQ(menu->Items(1)->ServerPort(), 7070);
  EXPECT_EQ(menu->Items(2)->ItemType(), 'i');
  // Information lines are announced like the others, in the order of the reply.
  EXPECT_EQ(Announced, (std::vector<std::string>{"About", "Docs", "Just text"}));
  EXPECT_FALSE(Gopher->IsConnected());
}

TEST_F(GopherClientTest, AMenuOfManySmallLinesIsReadAndFreedAtOnce) {
  // 400,000 lines of seven bytes: freeing the menu walked all the items left for each one.
  constexpr int kLines = 400000;
  std::string reply;
  // Each line takes nine bytes with its CR LF, and the dot line three more: 3,600,003 bytes, well
  // below the default fetch limit.
  reply.reserve(kLines * 9 + 3);
  for (int i = 0; i < kLines; ++i) reply += "0a\t\th\t7\r\n";
  Serve(reply + ".\r\n");
  // Without this the fixture's handler would collect 400,000 titles that the test has no use for.
  Gopher->OnMenuItem = nullptr;
  std::unique_ptr<TVrGopherMenu> menu = Gopher->GetMenu("/many");
  ASSERT_EQ(menu->Count(), kLines);
  EXPECT_EQ(menu->Items(kLines - 1)->ServerPort(), 7);
  // Freeing is done inside the test so that its cost shows here. A walk over the items left for
  // each one freed would come to about 80 billion steps.
  menu.reset();
}

// Runs each form of reply twice, once below and once above a limit of 1,500 bytes. The fetch must
// end with the connection closed both times, and the peer must see that close.
TEST_F(GopherClientTest, AReplyLargerThanMaxFetchSizeEndsTheFetch) {
  EXPECT_EQ(Gopher->MaxFetchSize(), int64_t{64} << 20);
  // Replies of a given size in each form: 15-byte menu lines, raw bytes, an error text.
  const auto lines = [](int ACount) {
    std::string text;
    for (int i = 0; i < ACount; ++i) text += "0Item\t/i\th\t70\r\n";
    return text;
  };
  // The filler byte is neither CR, LF nor a dot, so nothing in it can end a line or the document.
  const auto bytes = [](int ACount) { return std::string(static_cast<size_t>(ACount), '\x01'); };
  struct TCase {
    const char* What;
    std::string Fits;     // 1,000 bytes or so: read whole under the limit
    std::string TooLarge; // past 1,500 bytes
    bool Menu;
    bool Plus;
  };
  // The replies that fit are 903 to 1,007 bytes long, headers included, and the shortest one that
  // is too large has 1,605, so 1,500 lies clearly between them. The second case is 1.5 million
  // bytes with no dot line, so the limit has to stop the client while it is still reading.
  const TCase cases[] = {
      {"menu", lines(60) + ".\r\n", lines(120) + ".\r\n", true, false},
      {"menu without its end", lines(60) + ".\r\n", lines(100000), true, false},
      {"text", lines(60) + ".\r\n", lines(120) + ".\r\n", false, false},
      {"binary", "+-2\r\n" + bytes(1000), "+-2\r\n" + bytes(1600), false, true},
      {"Gopher+ error", "--1\r\n1 " + bytes(1000), "--1\r\n1 " + bytes(1600), true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (bool tooLarge : {false, true}) {
      SCOPED_TRACE(tooLarge ? "too large" : "fits");
      test::TScriptedPeer peer;
      peer.ReadLine();
      if (tooLarge) {
        // The client stops at its limit and closes with the rest unread, so the rest of a
        // long reply may meet a reset: the peer sends what it can, then waits for the close.
        peer.Do([reply = c.TooLarge](int AFd) {
          pollfd writable{AFd, POLLOUT, 0};
          for (size_t sent = 0; sent < reply.size();) {
            if (::poll(&writable, 1, test::kPeerTimeoutMs) != 1) throw std::runtime_error("the client stopped reading");
            // MSG_DONTWAIT keeps a full socket buffer from blocking the peer beyond the poll
            // above, and MSG_NOSIGNAL turns a write to a closed connection into an error result
            // instead of a SIGPIPE that would end the test program.
            const ssize_t n = ::send(AFd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A failed send is an expected end here: the client has closed with part of the reply
            // unread.
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
          }
          char buffer[4096];
          pollfd readable{AFd, POLLIN, 0};
          for (;;) {
            if (::poll(&readable, 1, test::kPeerTimeoutMs) != 1) throw std::runtime_error("the client did not close");
            // Zero means an orderly close and a negative result a reset. Either one shows that the
            // client let go of the connection.
            if (::recv(AFd, buffer, sizeof buffer, 0) <= 0) break;
          }
        });
      } else {
        peer.Send(c.Fits).Close();
      }
      peer.Start();
      // A new client for each run, so that neither the lowered limit nor an earlier failure
      // carries over.
      TVrGopher gopher(nullptr);
      gopher.SetHost("127.0.0.1");
      gopher.SetPort(peer.Port());
      gopher.SetMaxFetchSize(1500);
      TMemoryStream stream;
      try {
        if (c.Menu) gopher.GetMenu("/", c.Plus);
        else gopher.GetTextFile("/", stream, c.Plus);
        // Reached when the fetch returned normally, which is right just for the replies that fit.
        EXPECT_FALSE(tooLarge) << "no exception";
      } catch (const EVrGopherReplyTooLarge& e) {
        EXPECT_TRUE(tooLarge);
        EXPECT_EQ(e.Message(), "The Gopher menu or document is larger than 1500 bytes.");
      } catch (const EVrProtocolReplyError& e) {
        // The Gopher+ error that fits is read whole and raised as the server's own error. Above
        // the limit the size error must come instead.
        EXPECT_FALSE(tooLarge) << e.Message(); // the error reply that fits
      }
      EXPECT_FALSE(gopher.IsConnected());
      // For the replies that are too large the script ends when the client closes, so this wait
      // also proves the close.
      EXPECT_TRUE(peer.WaitDone()) << "the client closed: " << peer.Failure();
    }
  }
}

TEST_F(GopherClientTest, AMenuOfOnlyTheDotLineIsEmpty) {
  Serve(".\r\n");
  // The dot line ends the menu and does not become an item, so the result is an empty menu and not
  // an error.
  EXPECT_EQ(Gopher->GetMenu("")->Count(), 0);
  EXPECT_EQ(Request(), "");
  EXPECT_TRUE(Announced.empty());
}

TEST_F(GopherClientTest, ABadPortFieldEndsTheFetch) {
  // The second line is empty and so has no port to convert. The first item has been announced by
  // then, and the third line is not reached.
  Serve("0First\t/1\th\t70\r\n\r\n0Never\t/2\th\t70\r\n.\r\n");
  EXPECT_THROW(Gopher->GetMenu("/"), EConvertError);
  EXPECT_EQ(Announced, std::vector<std::string>{"First"});
  EXPECT_FALSE(Gopher->IsConnected());
  // The client is ready for the next fetch.
  test::TScriptedPeer next;
  next.ReadLine().Send("0Again\t/a\th\t70\r\n.\r\n").Close();
  next.Start();
  Gopher->SetPort(next.Port());
  EXPECT_EQ(Gopher->GetMenu("/")->Count(), 1);
}

TEST_F(GopherClientTest, AServerThatClosesInsteadOfTheDotLine) {
  Serve("0First\t/1\th\t70\r\n");
  // A close after a complete line leaves the menu without its end, which is an error even though
  // the line itself was good.
  EXPECT_THROW(Gopher->GetMenu("/"), EVrConnClosedGracefully);
  EXPECT_FALSE(Gopher->IsConnected());
}

TEST_F(GopherClientTest, AServerThatClosesAfterALastLineWithoutItsEnd) {
  // Here the close cuts off the line end of the last item. That rest is taken as a whole line and
  // also ends the menu, so both items are returned, unlike after a close that follows a complete
  // line.
  Serve("0First\t/1\th\t70\r\n0Last\t/2\th\t71");
  std::unique_ptr<TVrGopherMenu> menu = Gopher->GetMenu("/");
  ASSERT_EQ(menu->Count(), 2);
  EXPECT_EQ(menu->Items(1)->ServerPort(), 71);
}

TEST_F(GopherClientTest, GopherPlusMenus) {
  Serve("+-1\r\n1Docs\t/docs\th\t70\t+\r\n.\r\n");
  std::unique_ptr<TVrGopherMenu> menu = Gopher->GetMenu("/docs", true, "application/gopher+-menu");
  // A Gopher+ request is the selector, a tab, a plus and the wanted view. The "+-1" header line of
  // the reply does not become an item.
  EXPECT_EQ(Request(), "/docs\t+application/gopher+-menu");
  ASSERT_EQ(menu->Count(), 1);
  EXPECT_EQ(menu->Items(0)->Title(), "Docs");
}

TEST_F(GopherClientTest, AGopherPlusMenuFromAPlainServer) {
  // The first byte is no Gopher+ header: it is the first character of the first line.
  Serve("1Docs\t/docs\th\t70\r\n0Two\t/2\th\t70\r\n.\r\n");
  std::unique_ptr<TVrGopherMenu> menu = Gopher->GetMenu("", true, "");
  // With an empty selector and an empty view the tab and the plus remain, which tells the server
  // that the client speaks Gopher+.
  EXPECT_EQ(Request(), "\t+");
  ASSERT_EQ(menu->Count(), 2);
  EXPECT_EQ(menu->Items(0)->ItemType(), '1');
  EXPECT_EQ(menu->Items(0)->Title(), "Docs");
  EXPECT_EQ(Announced, (std::vector<std::string>{"Docs", "Two"}));
}

TEST_F(GopherClientTest, GopherPlusErrorReplies) {
  Serve("--1\r\n1 Item is not available\r\n.\r\n");
  try {
    Gopher->GetMenu("/gone", true, "");
    FAIL() << "no error raised";
  } catch (const EVrProtocolReplyError& e) {
    // The line after the header holds the code and the text: "1 Item is not available" gives 1 and
    // the words after the blank. The dot line does not become part of the message.
    EXPECT_EQ(e.ReplyErrorCode(), 1);
    EXPECT_EQ(e.Message(), "Item is not available");
  }
  EXPECT_FALSE(Gopher->IsConnected());
}

TEST_F(GopherClientTest, AGopherPlusErrorWithoutTheDotLine) {
  // The header and the error line carry different numbers on purpose. The code raised is the 3 of
  // the error line, not the 2 of the header, and the server's close ends the text as well as a dot
  // line does.
  Serve("--2\r\n3 Try again later\r\n");
  TMemoryStream stream;
  try {
    Gopher->GetTextFile("/busy", stream, true, "");
    FAIL() << "no error raised";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 3);
    EXPECT_EQ(e.Message(), "Try again later");
  }
}

TEST_F(GopherClientTest, AGopherPlusSizeThatIsNoNumber) {
  // The text after the plus must convert to a number, so "big" fails before any menu line is read.
  Serve("+big\r\n.\r\n");
  EXPECT_THROW(Gopher->GetMenu("/", true, ""), EConvertError);
}

TEST_F(GopherClientTest, TextDocumentsAreUnstuffedAndWrittenAtThePosition) {
  // "..dot" loses one dot, while ".x" keeps its single one. A bare LF is written as CR LF, the
  // empty line is kept, and what follows the dot line is left out.
  Serve("first\r\n..dot\r\n.x\nlf only\n\r\n.\r\nafter the end\r\n");
  TStringStream stream("kept|");
  // The fetch writes from the current position, so without this seek it could overwrite "kept|".
  stream.Seek(0, TSeekOrigin::soEnd);
  Gopher->GetTextFile("/doc.txt", stream);
  EXPECT_EQ(Request(), "/doc.txt");
  EXPECT_EQ(stream.DataString(), "kept|first\r\n.dot\r\n.x\r\nlf only\r\n\r\n");
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_FALSE(Gopher->IsConnected());
}

TEST_F(GopherClientTest, ATextDocumentEndedByTheServersClose) {
  Serve("one\r\ntwo without end");
  TMemoryStream stream;
  Gopher->GetTextFile("/doc.txt", stream);
  // The last line came without an end, so none is added. The lines that had one keep it.
  EXPECT_EQ(stream.DataString(), "one\r\ntwo without end");
}

TEST_F(GopherClientTest, GopherPlusTextAndBinaryDocuments) {
  Serve("+-1\r\nline\r\n.\r\n");
  TMemoryStream text;
  // The view is cut at its colon and trimmed, so " text/plain : <10k>" is requested as
  // "text/plain".
  Gopher->GetTextFile("/doc.txt", text, true, " text/plain : <10k>");
  EXPECT_EQ(Request(), "/doc.txt\t+text/plain");
  EXPECT_EQ(text.DataString(), "line\r\n");

  test::TScriptedPeer binary;
  // The data begins with what would be a dot line in a text. After "+-2" the document runs to the
  // server's close, so these bytes have to arrive unchanged.
  std::string bytes = "\r\n.\r\n";
  // 13 is odd, so the low byte of i * 13 runs through all 256 values in every 256 steps.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 13);
  binary.ReadLine().Send("+-2\r\n" + bytes).Close();
  binary.Start();
  Gopher->SetPort(binary.Port());
  TMemoryStream data;
  data.WriteString("xyz");
  Gopher->GetTextFile("/image.gif", data, true, "image/gif");
  ASSERT_TRUE(binary.WaitDone());
  EXPECT_EQ(binary.Lines(), std::vector<std::string>{"/image.gif\t+image/gif"});
  EXPECT_EQ(data.DataString(), "xyz" + bytes);
  // A binary fetch leaves the stream at its start, while the plain text fetch into a string stream
  // above leaves it at its end.
  EXPECT_EQ(data.Position(), 0);
}

TEST_F(GopherClientTest, AGopherPlusDocumentFromAPlainServer) {
  // The first byte is no Gopher+ header, so it is kept as the first letter of the text and the
  // reply is read as a plain document.
  Serve("Hello\r\n.\r\n");
  TMemoryStream stream;
  Gopher->GetTextFile("/doc.txt", stream, true, "text/plain");
  EXPECT_EQ(stream.DataString(), "Hello\r\n");
}

TEST_F(GopherClientTest, WorkEventsSpanEachFetch) {
  std::vector<std::string> events;
  Gopher->OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    // Sending the request is work too, so the handlers pass over the other modes and record
    // reading alone.
    if (AMode == TWorkMode::workRead) events.push_back("begin " + std::to_string(AMax));
  };
  Gopher->OnWorkEnd = [&](TObject*, TWorkMode AMode) {
    if (AMode == TWorkMode::workRead) events.push_back("end");
  };
  // The size in the header is that of "short text" with its CR LF, ten bytes and two, and it
  // becomes the maximum of the begin event. The dot line is not counted in it.
  Serve("+12\r\nshort text\r\n.\r\n");
  TMemoryStream stream;
  Gopher->GetTextFile("/doc.txt", stream, true, "");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 12", "end"}));
}

TEST(GopherClient, ARefusedConnectionLeavesTheClientReady) {
  test::TRefusingPort refusing;
  TVrGopher gopher(nullptr);
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(refusing.Port());
  EXPECT_THROW(gopher.GetMenu(""), EVrSocketError);
  EXPECT_FALSE(gopher.IsConnected());
}

TEST(GopherClient, AFailedProxyDialogueLeavesTheClientReady) {
  test::TScriptedPeer proxy;
  // A SOCKS 4 server that rejects the request.
  proxy.ReadBytes(9).Send(std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)).ReadUntilClose();
  proxy.Start();
  TVrGopher gopher(nullptr);
  gopher.SetHost("127.0.0.1");
  gopher.SocksInfo().SetVersion(TSocksVersion::svSocks4);
  gopher.SocksInfo().SetHost("127.0.0.1");
  gopher.SocksInfo().SetPort(proxy.Port());
  EXPECT_THROW(gopher.GetMenu(""), EVrSocksError);
  // The failure comes after the connection to the proxy was made, so the socket itself has to be
  // released, or the next fetch would start with a handle still open.
  EXPECT_FALSE(gopher.SocketHandle()->HandleAllocated());
  EXPECT_TRUE(proxy.WaitDone()) << proxy.Failure();
  // The next fetch connects again.
  test::TScriptedPeer server;
  server.ReadLine().Send(".\r\n").Close();
  server.Start();
  // With the proxy switched off, the host and port of the client are the ones connected to.
  gopher.SocksInfo().SetVersion(TSocksVersion::svNoSocks);
  gopher.SetPort(server.Port());
  EXPECT_EQ(gopher.GetMenu("")->Count(), 0);
}

// --- a real Gopher server ---

void WriteFile(const std::string& AFileName, const std::string& AContent) {
  // Binary mode keeps the line ends as given. The temporary stream is closed at the end of this
  // statement, so the content is on file before the mode is changed.
  std::ofstream(AFileName, std::ios::binary) << AContent;
  chmod(AFileName.c_str(), 0644);
}

// gophernicus over a folder of its own on 127.0.0.1. It serves one request on its standard
// input and refuses to run as root, so socat accepts and runs it as nobody per connection;
// the folder is made readable for everyone.
class GophernicusTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (test::FindProgram("gophernicus").empty() || test::FindProgram("socat").empty())
      VR_MISSING_PEER("gophernicus and socat are installed by scripts/install-deps.sh");
    chmod(Folder.Path().c_str(), 0755);
    mkdir((Folder / "docs").c_str(), 0755);
    WriteFile(Folder / "hello.txt", "Hello from a real server\r\n.leading dot\r\n\r\nlast line\r\n");
    WriteFile(Folder / "docs/inner.txt", "inner\n");
    Port = test::FreePort();
    // The same port goes to gophernicus and to socat: the one writes it into its menu links, the
    // other listens on it, so a link taken from a menu leads back here.
    const std::string command = test::FindProgram("gophernicus") + " -r " + Folder.Path() + " -h 127.0.0.1 -p " +
                                std::to_string(Port);
    // With fork, socat goes on listening after a connection, which the probe below and the several
    // fetches of a test depend on.
    ASSERT_TRUE(Server.Start({"socat", "TCP-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr,fork",
                              "EXEC:" + command + ",su=nobody"}))
        << Server.Failure();
    ASSERT_TRUE(WaitListening()) << "socat did not listen on " << Port;
    Gopher.SetHost("127.0.0.1");
    Gopher.SetPort(Port);
  }
  // Tries to connect every 5 ms for at most 10 s, while socat runs.
  bool WaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Looking at the process as well ends the wait at once when socat has exited, instead of after
    // ten seconds.
    while (std::chrono::steady_clock::now() < deadline && Server.Running()) {
      const int fd = test::ConnectLoopback(Port);
      if (fd >= 0) {
        test::CloseWithReset(fd);
        return true;
      }
      ::poll(nullptr, 0, 5);
    }
    return false;
  }
  // Returns the first item that matches both, or null. The pointer leads into AMenu, so the menu
  // must outlive its use.
  const TVrGopherMenuItem* Find(const TVrGopherMenu& AMenu, char AType, const std::string& ASelector) {
    for (int i = 0; i < AMenu.Count(); ++i)
      if (AMenu.Items(i)->ItemType() == AType && AMenu.Items(i)->Selector() == ASelector) return AMenu.Items(i);
    return nullptr;
  }

  // Members are destroyed in reverse order, so the server object goes before the folder it serves
  // from.
  test::TTempDir Folder;
  test::TTestProcess Server;
  TVrGopher Gopher{nullptr};
  int Port = 0;
};

TEST_F(GophernicusTest, MenusAndTextDocuments) {
  std::unique_ptr<TVrGopherMenu> top = Gopher.GetMenu("");
  const TVrGopherMenuItem* hello = Find(*top, '0', "/hello.txt");
  ASSERT_NE(hello, nullptr);
  // Searching backwards from position 0 tests for a prefix: the server may put more after the file
  // name in the title.
  EXPECT_EQ(Trim(hello->Title()).rfind("hello.txt", 0), 0u) << hello->Title();
  EXPECT_EQ(hello->ServerAddress(), "127.0.0.1");
  EXPECT_EQ(hello->ServerPort(), Port);
  const TVrGopherMenuItem* docs = Find(*top, '1', "/docs/");
  ASSERT_NE(docs, nullptr);

  // Follow the menu item as a browser does.
  Gopher.SetHost(docs->ServerAddress());
  Gopher.SetPort(docs->ServerPort());
  std::unique_ptr<TVrGopherMenu> inner = Gopher.GetMenu(docs->Selector());
  ASSERT_NE(Find(*inner, '0', "/docs/inner.txt"), nullptr);

  // gophernicus sends the file as it is and ends it by closing the connection.
  TMemoryStream text;
  Gopher.GetTextFile(hello->Selector(), text);
  // The line ".leading dot" arrives with one dot, and the client takes away a dot just where two
  // begin the line.
  EXPECT_EQ(text.DataString(), "Hello from a real server\r\n.leading dot\r\n\r\nlast line\r\n");
  TMemoryStream lf;
  Gopher.GetTextFile("/docs/inner.txt", lf);
  // The file holds a bare LF, and the client writes each complete line with CR LF.
  EXPECT_EQ(lf.DataString(), "inner\r\n");
}

} // namespace
