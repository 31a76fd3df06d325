// Gopher fetches over the memory transport: a menu and a document at every read size and
// split of the server's reply, and each step of a fetch failing in turn. For the failing
// steps the client connects for real to a loopback listener (the exchange itself goes
// through the transport); the thousands of fetches at every split connect to nothing, so
// that they hold no ports.

#include "vornlib/protocols/VrGopher.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/core/VrMemoryIntercept.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const std::string kMenu = "0About\t/about.txt\thost\t70\r\n1Sub\t/sub\thost\t7070\t+\r\niInfo\t\t\t0\r\n.\r\n";
const std::string kMenuItems = "0 About /about.txt 70|1 Sub /sub 7070|i Info  0|";

std::string Items(const TVrGopherMenu& AMenu) {
  std::string text;
  for (int i = 0; i < AMenu.Count(); ++i) {
    const TVrGopherMenuItem& item = *AMenu.Items(i);
    text += std::string(1, item.ItemType()) + " " + item.Title() + " " + item.Selector() + " " +
            std::to_string(item.ServerPort()) + "|";
  }
  return text;
}

// A client whose connect only resets it: its transport is open from the start.
class TUnconnectedGopher : public TVrGopher {
public:
  using TVrGopher::TVrGopher;
  void Connect() override { ResetConnection(); }
};

class GopherOverMemory : public ::testing::Test {
protected:
  // A client bound for the listener, with a fresh memory transport holding AReply.
  TVrMemoryIntercept* Prepare(TVrGopher& AGopher, const std::string& AReply) {
    AGopher.SetHost("127.0.0.1");
    AGopher.SetPort(FListener.Port());
    TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(AGopher);
    transport->PeerSends(AReply);
    return transport;
  }
  // Takes the connection the fetch made, so that the listener's backlog stays empty.
  void AcceptTheFetch() {
    const int fd = FListener.Accept();
    ASSERT_GE(fd, 0);
    close(fd);
  }

  TTestListener FListener;
};

TEST_F(GopherOverMemory, MenusAndDocumentsReadTheSameAtEveryReadSizeAndSplit) {
  const std::string document = "line one\r\n..dotted\r\n\r\nlast\r\n.\r\n";
  for (const TDelivery& d : EveryDelivery(kMenu.size())) {
    TUnconnectedGopher gopher(nullptr);
    TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(gopher);
    Deliver(*transport, kMenu, d);
    const std::string items = Items(*gopher.GetMenu("/"));
    EXPECT_EQ(transport->Sent(), "/\r\n");
    if (items != kMenuItems) {
      ADD_FAILURE() << Describe(d) << ": " << items;
      break;
    }
  }
  for (const TDelivery& d : EveryDelivery(document.size())) {
    TUnconnectedGopher gopher(nullptr);
    TVrMemoryIntercept* transport = TVrMemoryIntercept::CreateFor(gopher);
    Deliver(*transport, document, d);
    TStringStream text;
    gopher.GetTextFile("/doc", text);
    EXPECT_FALSE(transport->Open());
    if (text.DataString() != "line one\r\n.dotted\r\n\r\nlast\r\n") {
      ADD_FAILURE() << Describe(d) << ": " << text.DataString();
      break;
    }
  }
}

TEST_F(GopherOverMemory, EachFailedStepOfAFetchRaisesAndLeavesTheClientReadyForTheNext) {
  TVrGopher gopher(nullptr);
  const int failed = FailEachStep([&](int AStep) {
    TVrMemoryIntercept* transport = Prepare(gopher, kMenu);
    transport->SetReadSize(16);
    transport->SetWriteSize(2);
    transport->FailAt(AStep);
    std::string items;
    try {
      items = Items(*gopher.GetMenu("/sel"));
    } catch (const EVrSocketError& e) {
      EXPECT_EQ(e.LastError(), Vr_WSAECONNRESET);
    }
    AcceptTheFetch();
    // Success or failure, the fetch has closed its connection, and what went out is the
    // start of the request.
    EXPECT_FALSE(gopher.IsConnected());
    EXPECT_FALSE(gopher.SocketHandle()->HandleAllocated());
    EXPECT_FALSE(transport->Open());
    EXPECT_TRUE(std::string("/sel\r\n").starts_with(transport->Sent()));
    EXPECT_EQ(items.empty(), transport->Failed());
    if (!transport->Failed()) {
      EXPECT_EQ(items, kMenuItems);
    }
    return transport->Failed();
  });
  EXPECT_EQ(failed, 3 + 4); // three sends of two bytes, four receives of sixteen for 64 bytes
  // The same client fetches again as if nothing had happened.
  Prepare(gopher, kMenu);
  EXPECT_EQ(Items(*gopher.GetMenu("/")), kMenuItems);
  AcceptTheFetch();
}

TEST_F(GopherOverMemory, ADocumentLineWithoutEndFailsAtTheLineLimit) {
  TVrGopher gopher(nullptr);
  TVrMemoryIntercept* transport = Prepare(gopher, "first\r\n" + std::string(3 << 20, 'x'));
  TStringStream text;
  EXPECT_THROW(gopher.GetTextFile("/endless", text), EVrMaxLineLengthExceeded);
  AcceptTheFetch();
  EXPECT_EQ(text.DataString(), "first\r\n");
  EXPECT_FALSE(gopher.IsConnected());
  // Reading stopped at the limit and one receive past it.
  EXPECT_GE(transport->Unread().size(), (2u << 20) - static_cast<size_t>(gopher.RecvBufferSize()));
}

} // namespace
