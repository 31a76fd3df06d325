/*
 * Runs a TCP client through whole connections on the loopback interface, directly and through
 * SOCKS 4, 4A and 5 proxies. A test typically prepares a peer, points the client at its port,
 * connects, exchanges a line, disconnects, and waits for the peer before reading what it recorded.
 * Real proxies with an echo server behind them show that the tunnel works; scripted ones fix the
 * exact request bytes and tie each bad reply to its exception. A refused TCP connect frees the
 * socket, whereas a proxy's rejection leaves it open for the caller to disconnect, except in
 * ConnectAndReceiveAll, which cleans up itself.
 */
#include "vornlib/core/VrTCPClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "tests/support/VrTestDaemon.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// What a component reported through OnStatus, in order.
struct TStatusLog {
  std::vector<std::string> Texts;
  // Replaces any OnStatus handler set before. The handler keeps this log's address, so the log
  // must not be moved once attached.
  void Attach(TVrComponent& AComponent) {
    AComponent.OnStatus = [this](TObject*, TVrStatus, const std::string& AText) { Texts.push_back(AText); };
  }
};

// A round trip through whatever the client is connected to, which must echo.
void ExpectEchoes(TVrTCPClient& AClient, const std::string& AText) {
  // SendLine adds the line ending and ReceiveLine removes it, so AText must be a single line
  // without one.
  AClient.SendLine(AText);
  EXPECT_EQ(AClient.ReceiveLine(), AText);
}

// A macro and not a function, because the assertion has to return from the test or SetUp that uses
// it. A daemon that is missing is handed to VR_MISSING_PEER with the reason, while one that is
// present but not ready is a plain failure.
#define SKIP_OR_FAIL_UNLESS_READY(daemon)                        \
  do {                                                           \
    if ((daemon).Missing()) VR_MISSING_PEER((daemon).Failure()); \
    ASSERT_TRUE((daemon).Ready()) << (daemon).Failure();         \
  } while (0)

// --- connecting directly ---

TEST(VrTCPClient, ConnectsReportsAndFiresConnected) {
  TScriptedPeer peer;
  // These calls lay down the peer's script, which runs in this order once started.
  peer.ReadLine().SendLine("welcome").ReadUntilClose();
  peer.Start();

  TVrTCPClient client(nullptr);
  TStatusLog log;
  log.Attach(client);
  int connected = 0;
  client.OnConnected = [&](TObject* ASender) {
    EXPECT_EQ(ASender, &client);
    ++connected;
  };
  EXPECT_TRUE(client.UseNagle());
  EXPECT_EQ(client.Port(), 0);
  client.SetHost("localhost"); // known without a lookup, yet reported as resolved
  client.SetPort(peer.Port());
  client.Connect();
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(log.Texts,
            (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.", "Connected."}));
  EXPECT_EQ(client.SocketHandle()->PeerIP(), "127.0.0.1");
  EXPECT_EQ(client.SocketHandle()->PeerPort(), peer.Port());
  // No local port was asked for, so the system chose one.
  EXPECT_NE(client.SocketHandle()->Port(), 0);

  client.SendLine("hello");
  EXPECT_EQ(client.ReceiveLine(), "welcome");
  // The script's last step ends when the connection closes, so the client must disconnect before
  // the test waits for the peer.
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"hello"});
}

TEST(VrTCPClient, ConnectWhileConnectedRaisesAndKeepsTheConnection) {
  TScriptedPeer peer;
  peer.ReadLine().SendLine("still here");
  peer.Start();
  TVrTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  // The local port serves as a fingerprint of the connection: finding the same number after both
  // refused calls shows that the first socket is still the one in use.
  const int local = client.SocketHandle()->Port();
  TStatusLog log;
  log.Attach(client);
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrAlreadyConnected& e) {
    EXPECT_EQ(e.Message(), "Already connected.");
  }
  EXPECT_TRUE(log.Texts.empty()); // a dotted address is not resolved, nothing was closed
  // A one-exchange call does not close the connection it did not open either.
  EXPECT_THROW(client.ConnectAndReceiveAll(), EVrAlreadyConnected);
  EXPECT_TRUE(log.Texts.empty());
  EXPECT_EQ(client.SocketHandle()->Port(), local);
  client.SendLine("x");
  EXPECT_EQ(client.ReceiveLine(), "still here");
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST(VrTCPClient, RefusedConnectLeavesTheClientReadyForTheNext) {
  TVrTCPClient client(nullptr);
  int connected = 0;
  client.OnConnected = [&](TObject*) { ++connected; };
  client.SetHost("127.0.0.1");
  TRefusingPort refusing;
  client.SetPort(refusing.Port());
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    // The refusal arrives as 10061 and not as 111, the number Linux itself uses, so callers
    // compare against the Vr_ constants.
    EXPECT_EQ(e.LastError(), Vr_WSAECONNREFUSED);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  // The failed connect has already freed its handle, which is why the next Connect on this client
  // needs no Disconnect first.
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(connected, 0);

  TScriptedPeer peer;
  peer.SendLine("second time lucky");
  peer.Start();
  client.SetPort(peer.Port());
  client.Connect();
  // The counter runs across both attempts, so 1 means the refused one fired nothing.
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(client.ReceiveLine(), "second time lucky");
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST(VrTCPClient, BindsTheBoundIPAndCleansUpWhenItCannot) {
  TTestListener listener;
  TVrTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.SetBoundIP("127.0.0.2"); // a loopback address other than the default one
  client.Connect();
  EXPECT_EQ(client.SocketHandle()->IP(), "127.0.0.2");
  const int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&from), &length), 0);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000002u);
  EXPECT_EQ(ntohs(from.sin_port), client.SocketHandle()->Port());
  close(fd);
  client.Disconnect();

  // An address of no local interface cannot be bound: the socket goes, the client stays usable.
  client.SetBoundIP("192.0.2.1");
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAEADDRNOTAVAIL);
  }
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  client.SetBoundIP("");
  // The listener is still open, and the system completes the handshake from its backlog, so this
  // succeeds without another Accept.
  client.Connect();
  EXPECT_TRUE(client.IsConnected());
}

TEST(VrTCPClient, NoDelayIsSetBeforeConnectingWhenNagleIsOff) {
  for (const bool nagle : {true, false}) {
    SCOPED_TRACE(nagle);
    TTestListener listener;
    TVrTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(listener.Port());
    client.SetUseNagle(nagle);
    // Stays at -1 if the handler never gets a value, which fails the check after Connect for both
    // settings.
    int noDelayWhenConnecting = -1;
    // When stConnecting is reported the socket already exists, so the option can be read from the
    // live handle. Reading it after Connect could not tell whether it was set in time.
    client.OnStatus = [&](TObject*, TVrStatus AStatus, const std::string&) {
      if (AStatus != TVrStatus::stConnecting) return;
      int value = -1;
      socklen_t length = sizeof value;
      // The assertion leaves only this handler, not the test; the -1 that remains then fails the
      // check below.
      ASSERT_EQ(getsockopt(client.SocketHandle()->Handle(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
      noDelayWhenConnecting = value != 0 ? 1 : 0;
    };
    client.Connect();
    EXPECT_EQ(noDelayWhenConnecting, nagle ? 0 : 1);
  }
}

TEST(VrTCPClient, ConnectAndReceiveAllDisconnectsAfterwardsAlsoOnFailure) {
  {
    TScriptedPeer peer;
    peer.Send("first\r\nsecond").Close();
    peer.Start();
    TVrTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    // The peer's close marks the end of the data, so the text comes back whole, with its inner
    // line break and without needing one at the end.
    EXPECT_EQ(client.ConnectAndReceiveAll(), "first\r\nsecond");
    EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  }
  {
    TScriptedPeer peer;
    // Pause holds the reset back until Resume, so the failure strikes in the middle of the receive
    // and not before the first read.
    peer.Send("partial").Pause().Reset();
    peer.Start();
    TVrTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    int disconnected = 0;
    client.OnDisconnected = [&](TObject*) { ++disconnected; };
    client.OnWork = [&](TObject*, TWorkMode, int64_t) {
      peer.Resume(); // the first bytes have been read: now the peer resets
    };
    EXPECT_THROW(client.ConnectAndReceiveAll(), EVrSocketError);
    EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
    // The failed exchange still reports its disconnect, and does so once.
    EXPECT_EQ(disconnected, 1);
  }
}

TEST(VrTCPClient, SocksInfoIsOwnedAndCopied) {
  TVrTCPClient client(nullptr);
  EXPECT_EQ(client.SocksInfo().Version(), TSocksVersion::svNoSocks);
  TSocksInfo settings;
  settings.SetVersion(TSocksVersion::svSocks4A);
  settings.SetHost("proxy");
  settings.SetPort(1080);
  settings.SetUserID("bob");
  client.SetSocksInfo(settings);
  // Changed after the copy: the client must go on seeing "proxy", which shows that it took the
  // values and kept no reference to this object.
  settings.SetHost("changed later");
  EXPECT_NE(&client.SocksInfo(), &settings);
  EXPECT_EQ(client.SocksInfo().Version(), TSocksVersion::svSocks4A);
  EXPECT_EQ(client.SocksInfo().Host(), "proxy");
  EXPECT_EQ(client.SocksInfo().Port(), 1080);
  EXPECT_EQ(client.SocksInfo().UserID(), "bob");
}

// --- SOCKS against real servers ---

class VrTCPClientSocks : public ::testing::Test {
protected:
  // GoogleTest does not run a test's body after a fatal failure or a skip in SetUp, so the tests
  // below can rely on a ready Echo peer.
  void SetUp() override { SKIP_OR_FAIL_UNLESS_READY(FEcho); }

  // A client that reaches the Echo peer (by AHost) through the SOCKS server on AProxyPort.
  void Route(TVrTCPClient& AClient, TSocksVersion AVersion, int AProxyPort, const std::string& AHost = "127.0.0.1") {
    // Host and Port name the final target even behind a proxy; the proxy's own address goes into
    // SocksInfo.
    AClient.SetHost(AHost);
    AClient.SetPort(FEcho.Port());
    AClient.SocksInfo().SetVersion(AVersion);
    AClient.SocksInfo().SetHost("127.0.0.1");
    AClient.SocksInfo().SetPort(AProxyPort);
  }

  TTestEchoPeer FEcho;
};

TEST_F(VrTCPClientSocks, Socks5WithoutAuthentication) {
  TTestMicrosocks proxy;
  SKIP_OR_FAIL_UNLESS_READY(proxy);
  // Version 5 can carry a name, so localhost goes to the proxy unresolved and the log below is the
  // same for both hosts, with no "Resolving" line.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    TVrTCPClient client(nullptr);
    TStatusLog log;
    log.Attach(client);
    Route(client, TSocksVersion::svSocks5, proxy.Port(), host);
    client.Connect();
    // The socket's peer is the proxy; the tunnel reaches the Echo peer.
    EXPECT_EQ(log.Texts, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
    EXPECT_EQ(client.SocketHandle()->PeerPort(), proxy.Port());
    // A byte of the proxy's reply left in the buffer would be read as the start of the tunnelled
    // data.
    EXPECT_EQ(client.InputSize(), 0);
    ExpectEchoes(client, "through socks 5");
  }
}

TEST_F(VrTCPClientSocks, Socks5WithUserNameAndPasswordAndARetryAfterFailure) {
  TTestMicrosocks proxy("bob", "secret");
  SKIP_OR_FAIL_UNLESS_READY(proxy);
  TVrTCPClient client(nullptr);
  Route(client, TSocksVersion::svSocks5, proxy.Port());

  // Offering no authentication to a server that demands it.
  EXPECT_THROW(client.Connect(), EVrSocksAuthMethodError);
  EXPECT_TRUE(client.SocketHandle()->HandleAllocated()); // the caller disconnects
  // Connecting while still connected raises EVrAlreadyConnected, so each failed attempt is
  // followed by a Disconnect before the next.
  client.Disconnect();

  client.SocksInfo().SetAuthentication(TSocksAuthentication::saUsernamePassword);
  client.SocksInfo().SetUserID("bob");
  // Now the server accepts the method but not the login, which gives a different exception from
  // the attempt above.
  client.SocksInfo().SetPassword("wrong");
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksAuthError& e) {
    EXPECT_EQ(e.Message(), "Authentication error to socks server.");
  }
  EXPECT_TRUE(client.SocketHandle()->HandleAllocated());
  client.Disconnect();

  client.SocksInfo().SetPassword("secret");
  client.Connect();
  ExpectEchoes(client, "authenticated");
}

TEST_F(VrTCPClientSocks, Socks5TargetRefused) {
  TTestMicrosocks proxy;
  SKIP_OR_FAIL_UNLESS_READY(proxy);
  TVrTCPClient client(nullptr);
  Route(client, TSocksVersion::svSocks5, proxy.Port());
  TRefusingPort refusing; // nothing listens behind the proxy
  client.SetPort(refusing.Port());
  // The proxy itself was reached and reports the refusal in its reply, so this is a SOCKS
  // exception and not the socket error 10061 of a direct connect.
  EXPECT_THROW(client.Connect(), EVrSocksServerConnectionRefusedError);
  client.Disconnect();
  client.SetPort(FEcho.Port());
  client.Connect();
  ExpectEchoes(client, "after a refusal");
}

TEST_F(VrTCPClientSocks, Socks4AndSocks5ThroughDanted) {
  TTestDanted proxy;
  SKIP_OR_FAIL_UNLESS_READY(proxy);
  for (const TSocksVersion version : {TSocksVersion::svSocks4, TSocksVersion::svSocks5}) {
    SCOPED_TRACE(static_cast<int>(version));
    TVrTCPClient client(nullptr);
    Route(client, version, proxy.Port(), "localhost"); // version 4 resolves it here
    // The version 4 request has a field for the user id; version 5 sends one only in a login,
    // which is not asked for here.
    client.SocksInfo().SetUserID("bob");
    client.Connect();
    ExpectEchoes(client, "through danted");
  }
}

TEST_F(VrTCPClientSocks, Socks4TargetRefusedByDanted) {
  TTestDanted proxy;
  SKIP_OR_FAIL_UNLESS_READY(proxy);
  TVrTCPClient client(nullptr);
  Route(client, TSocksVersion::svSocks4, proxy.Port());
  TRefusingPort refusing;
  client.SetPort(refusing.Port());
  // Version 4 has no separate code for a refused target, so the caller sees only a general
  // rejection where version 5 names the refusal.
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksRequestFailed& e) {
    EXPECT_EQ(e.Message(), "Request rejected or failed.");
  }
  EXPECT_TRUE(client.SocketHandle()->HandleAllocated());
  client.Disconnect();
  client.SetPort(FEcho.Port());
  client.Connect();
  ExpectEchoes(client, "after a rejection");
}

// --- SOCKS bytes and error replies from a scripted server ---

// A client routed through the scripted peer to AHost:APort.
void RouteToScripted(TVrTCPClient& AClient, TScriptedPeer& APeer, TSocksVersion AVersion, const std::string& AHost,
                     int APort) {
  // The target need not exist: the scripted proxy connects nowhere, and the host and port matter
  // only for the bytes they put into the request.
  AClient.SetHost(AHost);
  AClient.SetPort(APort);
  AClient.SocksInfo().SetVersion(AVersion);
  AClient.SocksInfo().SetHost("127.0.0.1");
  AClient.SocksInfo().SetPort(APeer.Port());
}

// A version 4 grant is eight bytes: a zero, the code 0x5a, then two bytes of port and four of
// address. The length is given because the literal holds NUL bytes, at which the string would
// otherwise end.
const std::string kGranted4("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
const std::string kGranted5("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);

TEST(VrTCPClientSocksScripted, Socks4RequestBytes) {
  TScriptedPeer peer;
  // Twelve bytes are eight fixed ones, "bob" and its NUL. The grant and the first tunnelled line
  // leave in one Send, so the client must take exactly eight bytes as the reply and keep the rest
  // for ReceiveLine.
  peer.ReadBytes(12).Send(kGranted4 + "tunnel\r\n").ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  RouteToScripted(client, peer, TSocksVersion::svSocks4, "10.1.2.3", 80);
  client.SocksInfo().SetUserID("bob");
  client.Connect();
  EXPECT_EQ(client.ReceiveLine(), "tunnel");
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Received(), std::string("\x04\x01\x00\x50\x0a\x01\x02\x03"
                                         "bob\0",
                                         12));
}

TEST(VrTCPClientSocksScripted, Socks4ARequestBytesLeaveTheNameToTheServer) {
  TScriptedPeer peer;
  // Seventeen bytes: eight fixed, the NUL of an empty user id, and "example" with its own NUL.
  peer.ReadBytes(17).Send(kGranted4).ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  TStatusLog log;
  log.Attach(client);
  RouteToScripted(client, peer, TSocksVersion::svSocks4A, "example", 7);
  client.Connect();
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Received(), std::string("\x04\x01\x00\x07\x00\x00\x00\x01\x00"
                                         "example\0",
                                         17));
}

// An intercept that records what it saw go out.
class TRecordingIntercept : public TVrConnectionIntercept {
public:
  using TVrConnectionIntercept::TVrConnectionIntercept;
  // Appending by count keeps the NUL bytes that a SOCKS request contains.
  void AfterSend(const void* ABuffer, int ACount) override { Sent.append(static_cast<const char*>(ABuffer), ACount); }
  std::string Sent;
};

TEST(VrTCPClientSocksScripted, TheInterceptIsAttachedBeforeTheDialogue) {
  TScriptedPeer peer;
  peer.ReadBytes(9).Send(kGranted4).ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  auto* intercept = new TRecordingIntercept(&client);
  int attached = 0;
  // Nothing may have gone out when this fires. With the full request recorded afterwards, that
  // shows the intercept sees the dialogue from its first byte.
  intercept->OnConnect = [&](TObject*) {
    ++attached;
    EXPECT_EQ(intercept->Sent, "");
  };
  client.SetIntercept(intercept);
  client.SetInterceptEnabled(true);
  RouteToScripted(client, peer, TSocksVersion::svSocks4, "127.0.0.1", 80);
  client.Connect();
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(intercept->Sent, std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9));
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST(VrTCPClientSocksScripted, Socks4ErrorsLeaveTheSocketOpen) {
  struct TCase {
    std::string Reply;
    // A pointer, since type_info objects cannot be copied.
    const std::type_info* Type;
  };
  // The second byte of the reply picks the exception: 5b, 5c and 5d each have their own, and a
  // code outside the known ones, here 01, gives the unknown error.
  const TCase cases[] = {
      {std::string("\x00\x5b", 2) + std::string(6, '\0'), &typeid(EVrSocksRequestFailed)},
      {std::string("\x00\x5c", 2) + std::string(6, '\0'), &typeid(EVrSocksRequestServerFailed)},
      {std::string("\x00\x5d", 2) + std::string(6, '\0'), &typeid(EVrSocksRequestIdentFailed)},
      {std::string("\x00\x01", 2) + std::string(6, '\0'), &typeid(EVrSocksUnknownError)},
      // A server that closes before its reply is complete: the connection's own exception.
      {std::string("\x00\x5a\x00", 3), &typeid(EVrConnClosedGracefully)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type->name());
    TScriptedPeer peer;
    // Closing only the sending side lets the client meet the end of a reply cut short, while the
    // peer goes on reading until the client disconnects.
    peer.ReadBytes(9).Send(c.Reply).ShutdownWrite().ReadUntilClose();
    peer.Start();
    TVrTCPClient client(nullptr);
    RouteToScripted(client, peer, TSocksVersion::svSocks4, "127.0.0.1", 80);
    int connected = 0;
    client.OnConnected = [&](TObject*) { ++connected; };
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrException& e) {
      // Applied to a reference, typeid gives the type actually thrown, so a related exception does
      // not pass for the expected one.
      EXPECT_EQ(typeid(e), *c.Type) << e.Message();
    }
    EXPECT_EQ(connected, 0);
    // Whether the handle survives the server's own close is left open here; after a rejection it
    // must still be allocated.
    if (*c.Type != typeid(EVrConnClosedGracefully)) {
      EXPECT_TRUE(client.SocketHandle()->HandleAllocated());
    }
    client.Disconnect();
    EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  }
}

TEST(VrTCPClientSocksScripted, ConnectAndReceiveAllClosesWhatAFailedDialogueLeftOpen) {
  TScriptedPeer proxy;
  proxy.ReadBytes(9).Send(std::string("\x00\x5b", 2) + std::string(6, '\0')).ReadUntilClose();
  proxy.Start();
  TVrTCPClient client(nullptr);
  RouteToScripted(client, proxy, TSocksVersion::svSocks4, "127.0.0.1", 80);
  // Connect alone would leave the rejected connection with the caller, but this call opened it and
  // therefore closes it before the exception gets out.
  EXPECT_THROW(client.ConnectAndReceiveAll(), EVrSocksRequestFailed);
  EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
  ASSERT_TRUE(proxy.WaitDone()) << proxy.Failure();

  // The next exchange connects, instead of finding the proxy's socket still open.
  TScriptedPeer peer;
  peer.Send("all").Close();
  peer.Start();
  client.SocksInfo().SetVersion(TSocksVersion::svNoSocks);
  client.SetPort(peer.Port());
  EXPECT_EQ(client.ConnectAndReceiveAll(), "all");
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST(VrTCPClientSocksScripted, FieldsTheRequestCannotCarryAreRefusedBeforeTheServerIsReached) {
  const std::string nul("x\0y", 3);
  struct TCase {
    const char* What;
    TSocksVersion Version;
    std::string Host;
    int Port;
    std::string UserID;
    const char* Message;
  };
  // The request has two bytes for the port: cut to 16 bits, 113581 would become 48045, 65536 would
  // become 0 and -1 would become 65535. In versions 4 and 4A a NUL ends the user id and the host
  // name, so one inside a field would end it early: the host in the last case would reach the
  // server as "evilx".
  const TCase cases[] = {
      {"port above 65535", TSocksVersion::svSocks5, "127.0.0.1", 113581, "",
       "Socket Error # 10022\r\nInvalid argument."},
      {"port 65536", TSocksVersion::svSocks4, "127.0.0.1", 65536, "", "Socket Error # 10022\r\nInvalid argument."},
      {"negative port", TSocksVersion::svSocks4A, "example", -1, "", "Socket Error # 10022\r\nInvalid argument."},
      {"NUL in a 4 user id", TSocksVersion::svSocks4, "127.0.0.1", 80, nul,
       "A socks 4 user id or host name holds a NUL byte."},
      {"NUL in a 4A user id", TSocksVersion::svSocks4A, "example", 80, nul,
       "A socks 4 user id or host name holds a NUL byte."},
      {"NUL in a 4A host", TSocksVersion::svSocks4A, "evil" + nul, 80, "",
       "A socks 4 user id or host name holds a NUL byte."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestListener proxy;
    TVrTCPClient client(nullptr);
    client.SetHost(c.Host);
    client.SetPort(c.Port);
    client.SocksInfo().SetVersion(c.Version);
    client.SocksInfo().SetHost("127.0.0.1");
    client.SocksInfo().SetPort(proxy.Port());
    client.SocksInfo().SetUserID(c.UserID);
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_FALSE(client.SocketHandle()->HandleAllocated());
    // A connect that had been made would be waiting on the listener now.
    pollfd waiting{proxy.Fd(), POLLIN, 0};
    // A zero timeout is enough, because a loopback connect returns only after the connection has
    // been queued on the listener.
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the server was reached";
  }
}

TEST(VrTCPClientSocksScripted, Socks5DialogueBytesWithAuthentication) {
  // Version 5, one method offered, and that method is 2, user name and password.
  const std::string greeting("\x05\x01\x02", 3);
  // Each field is preceded by its length, 3 for "bob" and 6 for "secret", so no NUL ends it.
  const std::string login(
      "\x01\x03"
      "bob\x06"
      "secret");
  // Sixteen bytes: four fixed, the length 9, the nine letters of the name, and port 8080 as 1f 90.
  const std::string request(
      "\x05\x01\x00\x03\x09"
      "localhost\x1f\x90",
      16);
  TScriptedPeer peer;
  // Each answer waits for the full message before it, so a client that sent too little would leave
  // the script stuck.
  peer.ReadBytes(greeting.size())
      .Send(std::string("\x05\x02", 2))
      .ReadBytes(login.size())
      .Send(std::string("\x01\x00", 2))
      .ReadBytes(request.size())
      .Send(kGranted5)
      .ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  RouteToScripted(client, peer, TSocksVersion::svSocks5, "localhost", 8080); // sent as a name
  client.SocksInfo().SetAuthentication(TSocksAuthentication::saUsernamePassword);
  client.SocksInfo().SetUserID("bob");
  client.SocksInfo().SetPassword("secret");
  client.Connect();
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  // Received holds all the messages run together, so this also shows that nothing else was sent.
  EXPECT_EQ(peer.Received(), greeting + login + request);
}

TEST(VrTCPClientSocksScripted, Socks5ReplyIsConsumedByItsAddressType) {
  struct TCase {
    const char* Name;
    std::string Reply; // the whole reply, after which the tunnelled bytes follow
  };
  // The fourth byte decides how much address to take before the two port bytes: four for type 1, a
  // length byte and that many more for type 3, sixteen for type 4, and a single byte for the
  // unlisted type 7. One byte too many or too few would spoil the line read after the tunnel
  // opens.
  const TCase cases[] = {
      {"IPv4", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10)},
      {"a name of 10 bytes", std::string("\x05\x00\x00\x03\x0a"
                                         "0123456789\x04\x38",
                                         17)},
      {"IPv6", std::string("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + std::string("\x04\x38", 2)},
      {"another type", std::string("\x05\x00\x00\x07\x00\x04\x38", 7)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.ReadBytes(3)
        .Send(std::string("\x05\x00", 2))
        .ReadBytes(7 + 9)
        .Send(c.Reply + "tunnelled\r\n")
        .ReadUntilClose();
    peer.Start();
    TVrTCPClient client(nullptr);
    RouteToScripted(client, peer, TSocksVersion::svSocks5, "127.0.0.1", 7);
    client.Connect();
    EXPECT_EQ(client.ReceiveLine(), "tunnelled");
    client.Disconnect();
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  }
}

TEST(VrTCPClientSocksScripted, Socks5Errors) {
  struct TCase {
    const char* Name;
    bool Login;
    std::string Answers; // everything the server says once the greeting has arrived
    const std::type_info* Type;
    const char* Text;
  };
  const std::string method0("\x05\x00", 2);
  // In "another method" the server picks method 0 although only the login was offered. The
  // ruleset, TTL and unknown replies stop after five bytes, short of a full IPv4 reply of ten, so
  // the status must be judged before the address is read; otherwise they would end as "did not
  // respond".
  const TCase cases[] = {
      {"no acceptable method", false, std::string("\x05\xff", 2), &typeid(EVrSocksAuthMethodError),
       "Invalid socks authentication method."},
      {"another method", true, method0, &typeid(EVrSocksAuthMethodError), "Invalid socks authentication method."},
      {"login refused", true, std::string("\x05\x02\x01\x01", 4), &typeid(EVrSocksAuthError),
       "Authentication error to socks server."},
      {"closed during the greeting", false, std::string("\x05", 1), &typeid(EVrSocksServerRespondError),
       "Socks server did not respond."},
      {"closed during the login", true, std::string("\x05\x02", 2), &typeid(EVrSocksServerRespondError),
       "Socks server did not respond."},
      {"closed during the reply", false, method0 + std::string("\x05\x00\x00", 3), &typeid(EVrSocksServerRespondError),
       "Socks server did not respond."},
      {"closed during the bound address", false, method0 + std::string("\x05\x00\x00\x01\x7f", 5),
       &typeid(EVrSocksServerRespondError), "Socks server did not respond."},
      {"ruleset", false, method0 + std::string("\x05\x02\x00\x01\x00", 5), &typeid(EVrSocksServerPermissionError),
       "Connection not allowed by ruleset."},
      {"TTL", false, method0 + std::string("\x05\x06\x00\x01\x00", 5), &typeid(EVrSocksServerTTLExpiredError),
       "TTL expired."},
      {"unknown", false, method0 + std::string("\x05\x09\x00\x01\x00", 5), &typeid(EVrSocksUnknownError),
       "Unknown socks error."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    // The client offers one method with or without a login, so the greeting is three bytes in each
    // case. The answers then go out together, and the closed sending side turns a short one into a
    // missing response.
    peer.ReadBytes(3).Send(c.Answers).ShutdownWrite().ReadUntilClose();
    peer.Start();
    TVrTCPClient client(nullptr);
    RouteToScripted(client, peer, TSocksVersion::svSocks5, "127.0.0.1", 7);
    if (c.Login) {
      client.SocksInfo().SetAuthentication(TSocksAuthentication::saUsernamePassword);
      client.SocksInfo().SetUserID("u");
      client.SocksInfo().SetPassword("p");
    }
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EVrSocksError& e) {
      // Only SOCKS exceptions are caught here; one of another family would escape and fail the
      // test.
      EXPECT_EQ(typeid(e), *c.Type) << e.Message();
      EXPECT_EQ(e.Message(), c.Text);
    }
    client.Disconnect();
    ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  }
}

TEST(VrTCPClientSocksScripted, Socks5HostTooLongIsRefusedBeforeTheDialogue) {
  TScriptedPeer peer;
  peer.ReadUntilClose();
  peer.Start();
  TVrTCPClient client(nullptr);
  // The name's length has to fit one byte, so 255 is the most a request can carry, and 256 would
  // wrap to 0.
  RouteToScripted(client, peer, TSocksVersion::svSocks5, std::string(256, 'h'), 7);
  EXPECT_THROW(client.Connect(), EVrSocksError);
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  // Not even the greeting went out, so the length is checked before the first byte of the
  // dialogue.
  EXPECT_EQ(peer.Received(), "");
}

} // namespace
