#include "vornlib/tls/VrSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestCertificates.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/core/VrTCPClient.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/tls/VrSSLSocket.h"

using namespace vorn;
using namespace vorn::test;

namespace {

const TTestCertificates& Certificates() { return TestCertificates(); }

// An HTTPS server on 127.0.0.1 answering every GET with a page (or /big with 200 KB).
class SSLServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(Certificates().Failure, "");
    Intercept = std::make_unique<TVrServerInterceptOpenSSL>(nullptr);
    TVrSSLOptions& options = Intercept->SSLOptions();
    options.SetMethod(TVrSSLVersion::sslvSSLv23);
    options.SetCertFile(Certificates().Path("cert.pem"));
    options.SetKeyFile(Certificates().Path("key.pem"));
    Intercept->OnGetPassword = [this](std::string& APassword) { APassword = Password; };
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    Server->SetIntercept(Intercept.get());
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    Server->OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      AResponse.SetContentText(ARequest.Document() == "/big" ? std::string(200000, 'b') : "secure page");
    };
  }
  void TearDown() override {
    Server.reset();
    Intercept.reset();
  }
  void Start() {
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  std::string Url(const std::string& AHost = "localhost") const {
    return "https://" + AHost + ":" + std::to_string(Port) + "/";
  }
  std::string Curl(std::vector<std::string> AExtra, int* ACode) {
    std::vector<std::string> args = {"curl", "-s", "--max-time", "20", "--cacert", Certificates().Path("ca.pem")};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    return RunForOutput(args, ACode, 30000);
  }

  // What openssl s_client -brief reports of a handshake with our server (AOptions added).
  std::string OpenSSLClient(const std::string& AOptions, int* ACode) {
    return RunForOutput({"sh", "-c",
                         "echo | openssl s_client -brief -connect 127.0.0.1:" + std::to_string(Port) + " -CAfile " +
                             Certificates().Path("ca.pem") + " " + AOptions + " 2>&1"},
                        ACode, 30000);
  }
  // Our client's session after a request to our server; AConfigure sets its intercept up.
  struct TFetched {
    std::string Body, Version, Group;
  };
  TFetched FetchWithOurClient(const std::function<void(TVrConnectionInterceptOpenSSL&)>& AConfigure = {}) {
    TVrTCPClient client(nullptr);
    auto* tls = new TVrConnectionInterceptOpenSSL(&client);
    tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
    tls->SetHostName("localhost");
    if (AConfigure) AConfigure(*tls);
    client.SetIntercept(tls);
    client.SetInterceptEnabled(true);
    client.SetHost("127.0.0.1");
    client.SetPort(Port);
    client.Connect();
    TFetched fetched{"", tls->SSLSocket()->ProtocolVersion(), tls->SSLSocket()->KeyExchangeGroup()};
    client.SendText("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string all = client.ReceiveAll();
    fetched.Body = all.substr(all.find("\r\n\r\n") + 4);
    return fetched;
  }

  std::string Password = "abcd";
  std::unique_ptr<TVrServerInterceptOpenSSL> Intercept;
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

TEST_F(SSLServerTest, RealClientsGetAPageOverTLS12OrLater) {
  Start();
  int code = -1;
  EXPECT_EQ(Curl({Url()}, &code), "secure page");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Curl({Url("127.0.0.1")}, &code), "secure page");
  // TLS 1.0 is refused.
  Curl({"--tlsv1.0", "--tls-max", "1.0", Url()}, &code);
  EXPECT_NE(code, 0);

  // openssl's client with full verification, and the server's orderly close_notify.
  const std::string out = RunForOutput(
      {"sh", "-c",
       "printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n' | openssl s_client -connect 127.0.0.1:" +
           std::to_string(Port) + " -CAfile " + Certificates().Path("ca.pem") +
           " -verify_hostname localhost -verify_return_error -quiet -ign_eof 2>&1"},
      &code, 30000);
  EXPECT_NE(out.find("secure page"), std::string::npos) << out;
  EXPECT_EQ(out.find("unexpected eof"), std::string::npos) << out;
  const std::string wrongName = RunForOutput(
      {"sh", "-c",
       "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -CAfile " +
           Certificates().Path("ca.pem") + " -verify_hostname wrong.example -verify_return_error -brief 2>&1"},
      &code, 30000);
  EXPECT_NE(code, 0) << wrongName;
  RunForOutput({"sh", "-c", "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -tls1 2>&1"},
               &code, 30000);
  EXPECT_NE(code, 0);
}

// The server's key exchange groups are its own, not the system's: X25519 is taken, and P-521
// (which OpenSSL's defaults include) is not offered at all.
TEST_F(SSLServerTest, TheKeyExchangeGroupsAreNamed) {
  Start();
  auto handshake = [&](const std::string& AGroups, int& ACode) {
    return RunForOutput({"sh", "-c",
                         "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -CAfile " +
                             Certificates().Path("ca.pem") + " -groups " + AGroups + " -brief 2>&1"},
                        &ACode, 30000);
  };
  int code = -1;
  const std::string x25519 = handshake("X25519", code);
  EXPECT_NE(x25519.find("Server Temp Key: X25519"), std::string::npos) << x25519;
  const std::string p521 = handshake("P-521", code);
  EXPECT_NE(code, 0) << p521;
}

TEST_F(SSLServerTest, TheSessionCookieIsSecureOverTLS) {
  // A cookie made over TLS must never travel over a plain connection.
  Server->SetSessionState(true);
  Server->SetAutoStartSession(true);
  Server->SetSessionTimeOut(60000);
  Start();
  int code = -1;
  const std::string head = Curl({"-i", Url()}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(head.find("; Max-Age=60; Secure; HttpOnly; SameSite=Lax\r\n"), std::string::npos) << head;
}

TEST_F(SSLServerTest, SilentAndPlainClientsDelayNoOneElse) {
  Intercept->SetHandshakeTimeOut(1000);
  std::vector<std::string> status;
  std::mutex statusLock;
  Intercept->OnStatusInfo = [&](const std::string& AMsg) {
    std::lock_guard<std::mutex> lock(statusLock);
    status.push_back(AMsg);
  };
  Start();
  // A client that connects and says nothing, and one that speaks plain HTTP to the TLS port.
  const int silent = ConnectLoopback(Port);
  ASSERT_GE(silent, 0);
  const int plain = ConnectLoopback(Port);
  ASSERT_GE(plain, 0);
  ASSERT_TRUE(WriteAll(plain, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  int code = -1;
  EXPECT_EQ(Curl({Url()}, &code), "secure page");
  EXPECT_EQ(ReadUntilClose(plain, 5000).find("secure page"), std::string::npos);
  // The silent one is let go once its handshake time is up.
  EXPECT_EQ(ReadUntilClose(silent, 5000), "");
  close(silent);
  close(plain);
  EXPECT_EQ(Curl({Url()}, &code), "secure page");
  Server->SetActive(false);
  std::lock_guard<std::mutex> lock(statusLock);
  bool failureReported = false;
  for (const std::string& s : status) failureReported |= s.starts_with("Error accepting connection with SSL.");
  EXPECT_TRUE(failureReported);
}

TEST_F(SSLServerTest, AWrongPassPhraseFailsUntilTheRightOneIsGiven) {
  Password = "wrong";
  try {
    Intercept->InitIntercept();
    FAIL() << "a wrong pass phrase loaded the key";
  } catch (const EVrOSSLLoadingKeyError& e) {
    EXPECT_STREQ(e.what(), "Could not load key, check password.");
  }
  EXPECT_FALSE(Intercept->Initialized());
  EXPECT_EQ(Intercept->Context(), nullptr);
  Password = "abcd";
  Intercept->InitIntercept();
  EXPECT_TRUE(Intercept->Initialized());
  Start();
  int code = -1;
  EXPECT_EQ(Curl({Url()}, &code), "secure page");
}

TEST_F(SSLServerTest, OldProtocolsAreRefusedByName) {
  for (TVrSSLVersion old : {TVrSSLVersion::sslvSSLv2, TVrSSLVersion::sslvSSLv3}) {
    Intercept->SSLOptions().SetMethod(old);
    try {
      Intercept->InitIntercept();
      FAIL() << "an SSL method that OpenSSL no longer has was built";
    } catch (const EVrOSSLGetMethodError& e) {
      EXPECT_STREQ(e.what(), "Error geting SSL method.");
    }
  }
}

// Our client intercept against our server: the test CA accepted, another CA and a wrong name
// refused, and a receive size far below a record never stalls.
TEST_F(SSLServerTest, OurClientChecksTheServerAndReadsWithSmallReceives) {
  Start();
  auto fetch = [&](const std::string& ARoot, const std::string& AHostName, const std::string& ADocument) {
    TVrTCPClient client(nullptr);
    auto* tls = new TVrConnectionInterceptOpenSSL(&client);
    tls->SSLOptions().SetRootCertFile(ARoot);
    tls->SetHostName(AHostName);
    client.SetIntercept(tls);
    client.SetInterceptEnabled(true);
    client.SetRecvBufferSize(1024);
    client.SetHost("127.0.0.1");
    client.SetPort(Port);
    client.Connect();
    client.SendText("GET " + ADocument + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string all = client.ReceiveAll();
    return all.substr(all.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(fetch(Certificates().Path("ca.pem"), "localhost", "/"), "secure page");
  EXPECT_EQ(fetch(Certificates().Path("ca.pem"), "", "/big"), std::string(200000, 'b'));
  EXPECT_THROW(fetch(Certificates().Path("other.pem"), "localhost", "/"), EVrOSSLConnectError);
  EXPECT_THROW(fetch(Certificates().Path("ca.pem"), "wrong.example", "/"), EVrOSSLConnectError);

  // A failed handshake leaves the client closed, ready to connect again.
  TVrTCPClient client(nullptr);
  auto* tls = new TVrConnectionInterceptOpenSSL(&client);
  tls->SSLOptions().SetRootCertFile(Certificates().Path("other.pem"));
  client.SetIntercept(tls);
  client.SetInterceptEnabled(true);
  client.SetHost("127.0.0.1");
  client.SetPort(Port);
  EXPECT_THROW(client.Connect(), EVrOSSLConnectError);
  EXPECT_FALSE(client.IsConnected());
  tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
  client.Connect();
  EXPECT_TRUE(client.IsConnected());
  client.Disconnect();
}

// Without a HostName the client checks, and names in SNI, the host it was asked to connect to:
// a certificate for the name alone is accepted when connecting by that name, and the address
// is checked when connecting by address.
TEST_F(SSLServerTest, OurClientChecksTheNameItConnectedTo) {
  Intercept->SSLOptions().SetCertFile(Certificates().Path("name-only.pem"));
  Start();
  auto fetch = [&](const std::string& AHost) {
    TVrTCPClient client(nullptr);
    auto* tls = new TVrConnectionInterceptOpenSSL(&client);
    tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
    client.SetIntercept(tls);
    client.SetInterceptEnabled(true);
    client.SetHost(AHost);
    client.SetPort(Port);
    client.Connect();
    client.SendText("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string all = client.ReceiveAll();
    return all.substr(all.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(fetch("localhost"), "secure page");
  EXPECT_THROW(fetch("127.0.0.1"), EVrOSSLConnectError);
  // curl, asked for the name, sends it as SNI and accepts the same certificate.
  int code = -1;
  EXPECT_EQ(Curl({Url("localhost")}, &code), "secure page");
  EXPECT_EQ(code, 0);
}

TEST_F(SSLServerTest, OurClientChecksAnIPv6AddressItConnectedTo) {
  // The server on both families; the certificate holds ::1 among its addresses, the
  // name-only one none.
  Server->Bindings().Items(0)->SetIP("");
  for (const bool withAddress : {true, false}) {
    SCOPED_TRACE(withAddress ? "certified for ::1" : "certified for the name only");
    // A server intercept of its own for each certificate: one keeps the context it made.
    auto intercept = std::make_unique<TVrServerInterceptOpenSSL>(nullptr);
    intercept->SSLOptions().SetMethod(TVrSSLVersion::sslvSSLv23);
    intercept->SSLOptions().SetCertFile(Certificates().Path(withAddress ? "cert.pem" : "name-only.pem"));
    intercept->SSLOptions().SetKeyFile(Certificates().Path("key.pem"));
    intercept->OnGetPassword = [this](std::string& APassword) { APassword = Password; };
    Server->SetIntercept(intercept.get());
    Start();
    for (const char* host : {"::1", "[::1]"}) {
      SCOPED_TRACE(host);
      TVrTCPClient client(nullptr);
      auto* tls = new TVrConnectionInterceptOpenSSL(&client);
      tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
      client.SetIntercept(tls);
      client.SetInterceptEnabled(true);
      client.SetHost(host);
      client.SetPort(Port);
      if (!withAddress) {
        EXPECT_THROW(client.Connect(), EVrOSSLConnectError);
        continue;
      }
      client.Connect();
      client.SendText("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
      const std::string all = client.ReceiveAll();
      EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "secure page");
    }
    int code = -1;
    if (withAddress) {
      EXPECT_EQ(Curl({"-6", Url("[::1]")}, &code), "secure page");
    }
    Server->SetActive(false);
    Server->SetIntercept(Intercept.get());
  }
}

TEST_F(SSLServerTest, DeactivatingUnderLoadEndsEveryPeer) {
  std::atomic<int> served{0};
  std::promise<void> busy;
  Server->OnCommandGet = [&](TVrPeerThread*, TVrHTTPRequestInfo&, TVrHTTPResponseInfo& AResponse) {
    AResponse.SetContentText(std::string(200000, 'b'));
    if (++served == 20) busy.set_value();
  };
  Start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, port = Port] {
      while (!stop.load()) {
        TVrTCPClient client(nullptr);
        auto* tls = new TVrConnectionInterceptOpenSSL(&client);
        tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
        tls->SetHostName("localhost");
        client.SetIntercept(tls);
        client.SetInterceptEnabled(true);
        client.SetHost("127.0.0.1");
        client.SetPort(port);
        try {
          client.Connect();
          client.SendText("GET /big HTTP/1.1\r\n\r\n");
          client.ReceiveAll();
        } catch (const std::exception&) {
          // Refused or cut short by the deactivation: expected.
        }
      }
    });
  // Deactivated while requests are under way.
  EXPECT_EQ(busy.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Server->SetActive(false);
  stop.store(true);
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(Server->PeerCount(), 0u);
}

// The key exchange is X25519 whatever the machine's OpenSSL configuration puts first (here
// P-384, several times dearer): a client whose key share is for a group we do not offer is
// asked again for our first choice, and our own client offers X25519 first.
TEST_F(SSLServerTest, TheKeyExchangeIsX25519FirstOnBothSides) {
  Start();
  struct TCase {
    const char* Options;
    const char* Group;
  } cases[] = {
      {"-groups P-521:P-256:X25519", "Server Temp Key: X25519"},
      {"-groups P-521:P-384:P-256", "Server Temp Key: ECDH, prime256v1"},
      {"-tls1_2 -groups P-521:X25519", "Server Temp Key: X25519"},
      {"-groups X25519", "Server Temp Key: X25519"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    int code = -1;
    const std::string out = OpenSSLClient(c.Options, &code);
    EXPECT_NE(out.find(c.Group), std::string::npos) << out;
    EXPECT_EQ(out.find("P-521"), std::string::npos) << out;
  }
  const TFetched fetched = FetchWithOurClient();
  EXPECT_EQ(fetched.Body, "secure page");
  EXPECT_EQ(fetched.Version, "TLSv1.3");
  EXPECT_EQ(fetched.Group, "x25519");
}

// MaxVersion TLS 1.2 on the server: a client that insists on 1.3 is refused, the others get
// 1.2; on our client it pins 1.2 against a server that offers 1.3; the default stays 1.3.
TEST_F(SSLServerTest, MaxVersionTLS12OffersTLS12AtMost) {
  EXPECT_EQ(TVrSSLOptions().MaxVersion(), TVrTLSMaxVersion::tlsmaxNewest);
  Start();
  int code = -1;
  EXPECT_NE(OpenSSLClient("", &code).find("Protocol version: TLSv1.3"), std::string::npos);
  EXPECT_EQ(FetchWithOurClient().Version, "TLSv1.3");
  const TFetched pinned = FetchWithOurClient(
      [](TVrConnectionInterceptOpenSSL& ATLS) { ATLS.SSLOptions().SetMaxVersion(TVrTLSMaxVersion::tlsmaxTLS12); });
  EXPECT_EQ(pinned.Body, "secure page");
  EXPECT_EQ(pinned.Version, "TLSv1.2");
  EXPECT_EQ(pinned.Group, "x25519");
  Server->SetActive(false);

  Intercept->SSLOptions().SetMaxVersion(TVrTLSMaxVersion::tlsmaxTLS12);
  Intercept->InitIntercept();
  Start();
  EXPECT_EQ(Curl({"--tls-max", "1.2", Url()}, &code), "secure page");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Curl({Url()}, &code), "secure page");
  EXPECT_EQ(code, 0);
  Curl({"--tlsv1.3", Url()}, &code);
  EXPECT_EQ(code, 35); // the handshake failed
  const std::string out = OpenSSLClient("", &code);
  EXPECT_NE(out.find("Protocol version: TLSv1.2"), std::string::npos) << out;
  EXPECT_NE(OpenSSLClient("-tls1_3", &code).find("alert protocol version"), std::string::npos);
  EXPECT_EQ(FetchWithOurClient().Version, "TLSv1.2");
}

// Two requests sent as two records in one segment: the server reads both at once, and the
// second, waiting in the session and not on the socket, is answered without delay.
TEST_F(SSLServerTest, ASecondRecordReadWithTheFirstIsServedAtOnce) {
  Server->SetKeepAlive(true);
  Start();
  const std::string script = R"(
import socket, ssl, sys
ctx = ssl.create_default_context(cafile=sys.argv[2])
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        s.sendall(outgoing.read())
        data = s.recv(65536)
        if not data:
            sys.exit("closed in the handshake")
        incoming.write(data)
s.sendall(outgoing.read())
for name in ("a", "b"):
    tls.write(("GET /%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % name).encode())
s.sendall(outgoing.read())
got = b""
try:
    while got.count(b"secure page") < 2:
        data = s.recv(65536)
        if not data:
            break
        incoming.write(data)
        try:
            while True:
                got += tls.read(65536)
        except ssl.SSLWantReadError:
            pass
except socket.timeout:
    pass
print(got.count(b"secure page"))
)";
  int code = -1;
  const std::string out = RunForOutput(
      {"/usr/bin/python3", "-c", script, std::to_string(Port), Certificates().Path("ca.pem")}, &code, 30000);
  EXPECT_EQ(out, "2\n");
  EXPECT_EQ(code, 0);
}

// A client that goes away while a large answer is being written raises no SIGPIPE (the
// default action would end this process); the server goes on serving.
TEST_F(SSLServerTest, AClientGoneDuringAWriteRaisesNoSignal) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  std::promise<void> gone;
  std::atomic<bool> once{false};
  Server->OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
    AResponse.SetContentText(ARequest.Document() == "/huge" ? std::string(32 << 20, 'h') : "secure page");
  };
  Server->OnDisconnect = [&](TVrPeerThread*) {
    if (!once.exchange(true)) gone.set_value();
  };
  Start();
  {
    TVrTCPClient client(nullptr);
    auto* tls = new TVrConnectionInterceptOpenSSL(&client);
    tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
    tls->SetHostName("localhost");
    client.SetIntercept(tls);
    client.SetInterceptEnabled(true);
    client.SetHost("127.0.0.1");
    client.SetPort(Port);
    client.Connect();
    client.SendText("GET /huge HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(client.ReceiveLine(), "HTTP/1.1 200 OK");
    // Closed with most of the answer unread: the server's next writes meet a reset.
  }
  EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(FetchWithOurClient().Body, "secure page");
  std::signal(SIGPIPE, previous);
}

// A client intercept keeps its context while its options and files are unchanged, and resumes
// its last session with the same server; a server that no longer knows the session, or other
// options, give a full handshake that works as well.
TEST_F(SSLServerTest, OurClientKeepsItsContextAndResumesItsSession) {
  Start();
  TVrTCPClient client(nullptr);
  auto* tls = new TVrConnectionInterceptOpenSSL(&client);
  tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
  tls->SetHostName("localhost");
  client.SetIntercept(tls);
  client.SetInterceptEnabled(true);
  client.SetHost("127.0.0.1");
  auto fetch = [&](bool AResumed) {
    client.SetPort(Port);
    client.Connect();
    EXPECT_EQ(tls->SSLSocket()->Resumed(), AResumed);
    client.SendText("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string all = client.ReceiveAll();
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "secure page");
    client.Disconnect();
  };
  fetch(false);
  TVrSSLContext* context = tls->Context();
  ASSERT_NE(context, nullptr);
  fetch(true);
  EXPECT_EQ(tls->Context(), context);
  fetch(true);

  // New ticket keys on the server: the old session is refused, the handshake is a full one.
  Server->SetActive(false);
  Intercept->InitIntercept();
  Start();
  fetch(false);
  fetch(true);

  // Other options: a context of their own, and no session of the old one.
  TTempDir dir;
  const std::string copy = dir / "ca-copy.pem";
  std::ofstream(copy) << std::ifstream(Certificates().Path("ca.pem")).rdbuf();
  tls->SSLOptions().SetRootCertFile(copy);
  fetch(false);
  fetch(true);
  tls->SSLOptions().SetMaxVersion(TVrTLSMaxVersion::tlsmaxTLS12);
  fetch(false);
  fetch(true);
}

// A server that asks for client certificates (and takes a client without one) resumes TLS 1.2
// sessions as well, instead of failing the handshake of every client that offers one.
TEST_F(SSLServerTest, AServerThatAsksForClientCertificatesResumesSessions) {
  Intercept->SSLOptions().SetVerifyMode(sslvrfPeer);
  Intercept->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
  Intercept->OnVerifyPeer = [](TVrX509&) { return true; };
  Start();
  TVrTCPClient client(nullptr);
  auto* tls = new TVrConnectionInterceptOpenSSL(&client);
  tls->SSLOptions().SetRootCertFile(Certificates().Path("ca.pem"));
  tls->SSLOptions().SetMaxVersion(TVrTLSMaxVersion::tlsmaxTLS12);
  tls->SetHostName("localhost");
  client.SetIntercept(tls);
  client.SetInterceptEnabled(true);
  client.SetHost("127.0.0.1");
  client.SetPort(Port);
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed);
    client.Connect();
    EXPECT_EQ(tls->SSLSocket()->Resumed(), resumed);
    client.SendText("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string all = client.ReceiveAll();
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "secure page");
    client.Disconnect();
  }
  // openssl's client, offering the session it saved.
  TTempDir dir;
  auto openssl = [&](const std::string& AOptions) {
    int code = -1;
    const std::string out = RunForOutput(
        {"sh", "-c",
         "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -CAfile " +
             Certificates().Path("ca.pem") + " -tls1_2 " + AOptions + " 2>&1"},
        &code, 30000);
    EXPECT_EQ(code, 0) << out;
    return out;
  };
  EXPECT_NE(openssl("-sess_out " + (dir / "session.pem")).find("New, TLSv1.2"), std::string::npos);
  const std::string again = openssl("-sess_in " + (dir / "session.pem"));
  EXPECT_NE(again.find("Reused, TLSv1.2"), std::string::npos) << again;
}

} // namespace
