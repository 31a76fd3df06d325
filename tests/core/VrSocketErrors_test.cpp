// The socket failures that callers tell apart arrive as their own exception types, still
// caught as EVrSocketError with their number and text: each is provoked for real over
// loopback here.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrIdleWatch.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPClient.h"

namespace vorn {
namespace {

// Runs ACall, which must fail with exactly AType (caught as EVrSocketError) carrying AError
// and the text of that number.
void ExpectSocketError(const std::function<void()>& ACall, const std::type_info& AType, int AError,
                       const std::string& AText) {
  try {
    ACall();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(typeid(e), AType) << typeid(e).name();
    EXPECT_EQ(e.LastError(), AError);
    EXPECT_NE(e.Message().find(AText), std::string::npos) << e.Message();
  }
}

TEST(VrSocketErrors, EachNumberRaisesItsType) {
  struct TCase {
    int Error;
    const std::type_info& Type;
    const char* Text;
  };
  const TCase cases[] = {
      {Vr_WSAECONNRESET, typeid(EVrSocketConnectionReset), "Connection reset by peer."},
      {Vr_WSAECONNREFUSED, typeid(EVrSocketConnectionRefused), "Connection refused."},
      {Vr_WSAETIMEDOUT, typeid(EVrSocketTimedOut), "Connection timed out."},
      {Vr_WSAECONNABORTED, typeid(EVrSocketError), "Software caused connection abort."},
      {Vr_WSAEWOULDBLOCK, typeid(EVrSocketError), "Operation would block."},
  };
  auto stack = TVrStack::CreateDefaultStack();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    ExpectSocketError([&] { stack->RaiseSocketFailure(c.Error); }, c.Type, c.Error, c.Text);
  }
}

TEST(VrSocketErrors, AClosedPortRefusesTheConnect) {
  test::TRefusingPort refusing;
  TVrTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  ExpectSocketError([&] { client.Connect(); }, typeid(EVrSocketConnectionRefused), Vr_WSAECONNREFUSED,
                    "Connection refused.");
  EXPECT_FALSE(client.IsConnected());
}

TEST(VrSocketErrors, APeerClosingWithoutLingerResetsTheRead) {
  test::TTestListener listener;
  TVrTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.Connect();
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // SO_LINGER with a time of 0: the close sends RST, which a read then reports.
  test::CloseWithReset(peer);
  ExpectSocketError([&] { client.ReceiveLine(); }, typeid(EVrSocketConnectionReset), Vr_WSAECONNRESET,
                    "Connection reset by peer.");
}

TEST(VrSocketErrors, ASilentPeerTimesTheReadOut) {
  test::TScriptedPeer peer;
  peer.ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  ExpectSocketError([&] { VrCallWithIdleTimeOut(client, 200, [&] { client.ReceiveLine(); }); },
                    typeid(EVrSocketTimedOut), Vr_WSAETIMEDOUT, "Connection timed out.");
  EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
}

} // namespace
} // namespace vorn
