// The resolver's second try over TCP after a truncated reply, against a scripted server that
// holds one port of 127.0.0.1 for UDP and TCP as a DNS server does: the datagram answer has
// TC set, and the stream then plays what the test wants, the hostile replies of the UDP
// tests (forged, cut, looping, endless, silent) among them.

#include "vornlib/dns/VrDNSResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

// A UDP socket and a TCP socket bound to the same port of 127.0.0.1; the TCP one listens
// unless AListen is false, in which case a connect to it is refused.
class TDnsServerPort {
public:
  explicit TDnsServerPort(bool AListen = true) {
    for (int attempt = 0; attempt < 20 && FTcp < 0; ++attempt) {
      FUdp = std::make_unique<test::TTestUdpSocket>();
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address = test::Loopback(FUdp->Port());
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          (!AListen || listen(fd, 4) == 0)) {
        FTcp = fd;
      } else {
        close(fd);
      }
    }
  }
  ~TDnsServerPort() {
    if (FTcp >= 0) close(FTcp);
  }
  TDnsServerPort(const TDnsServerPort&) = delete;
  TDnsServerPort& operator=(const TDnsServerPort&) = delete;

  bool Ready() const { return FTcp >= 0; }
  int Port() const { return FUdp->Port(); }
  const test::TTestUdpSocket& Udp() const { return *FUdp; }
  // One connection within the peer time-out; -1 when none came.
  int Accept() const {
    pollfd p{FTcp, POLLIN, 0};
    if (poll(&p, 1, test::kPeerTimeoutMs) != 1) return -1;
    int fd = accept4(FTcp, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
  }

private:
  std::unique_ptr<test::TTestUdpSocket> FUdp;
  int FTcp = -1;
};

std::string Framed(const std::string& AMessage) {
  std::string framed;
  framed.push_back(static_cast<char>(AMessage.size() >> 8));
  framed.push_back(static_cast<char>(AMessage.size() & 0xFF));
  return framed + AMessage;
}

// Reads one length-prefixed message, or "" when none came whole in time.
std::string ReadFramed(int AFd) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kPeerTimeoutMs);
  while (data.size() < 2 ||
         data.size() < 2 + static_cast<size_t>(static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]))) {
    pollfd p{AFd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
    char chunk[4096];
    ssize_t n = recv(AFd, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    data.append(chunk, static_cast<size_t>(n));
  }
  return data.substr(2);
}

// The answer to AQuery (its identifier and question echoed, EDNS left out) with AFlags and
// ACount A records 127.0.1.1, 127.0.1.2, ...
std::string ReplyTo(const std::string& AQuery, uint16_t AFlags, int ACount, const char* AFirst = nullptr) {
  const size_t questionEnd = AQuery.find('\0', 12) + 5;
  std::string reply = AQuery.substr(0, questionEnd);
  reply[2] = static_cast<char>(AFlags >> 8);
  reply[3] = static_cast<char>(AFlags & 0xFF);
  reply[6] = static_cast<char>(ACount >> 8);
  reply[7] = static_cast<char>(ACount & 0xFF);
  reply[10] = reply[11] = 0;
  for (int i = 1; i <= ACount; ++i) {
    reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
    in_addr a{};
    inet_pton(AF_INET, i == 1 && AFirst != nullptr ? AFirst : ("127.0.1." + std::to_string(i)).c_str(), &a);
    reply.append(reinterpret_cast<const char*>(&a), 4);
  }
  return reply;
}

// What a server sends over UDP for an answer too large: the header and question with TC.
std::string Truncated(const std::string& AQuery) { return ReplyTo(AQuery, 0x8380, 0); }

constexpr const char* kNoTCPReply = "No reply to the truncated answer over TCP within %d msec.";
std::string NoTCPReply(int AMs) {
  std::string text = kNoTCPReply;
  return text.replace(text.find("%d"), 2, std::to_string(AMs));
}

class VrDNSResolverTCP : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Ready()) << "no port free for both UDP and TCP";
    FResolver.SetHost("127.0.0.1");
    FResolver.SetPort(FServer.Port());
    FResolver.SetReceiveTimeout(3000);
    AskForWww();
  }
  void AskForWww() {
    FResolver.ResetQuery();
    FResolver.DNSHeader().SetRD(true);
    TQuestionItem* q = FResolver.Questions().Add();
    q->SetQName("www.vorn.test");
    q->SetQType(qtA);
    q->SetQClass(1);
  }
  // ResolveDNS on another thread: the UDP query is answered truncated, then APlay acts on
  // the accepted TCP connection (after the framed query has been read and checked). The
  // connection closes only once the resolver has finished. Returns the resolver's error.
  std::string Exchange(const std::function<void(int AFd, const std::string& AQuery)>& APlay) {
    auto result = std::async(std::launch::async, [this]() -> std::string {
      try {
        FResolver.ResolveDNS();
        return "";
      } catch (const EVrException& e) {
        return e.Message();
      }
    });
    std::string query;
    int clientPort = 0;
    if (!FServer.Udp().Receive(query, &clientPort)) {
      ADD_FAILURE() << "no query arrived";
      return result.get();
    }
    FServer.Udp().SendTo(clientPort, Truncated(query));
    int fd = FServer.Accept();
    if (fd < 0) {
      ADD_FAILURE() << "no TCP connection";
      return result.get();
    }
    EXPECT_EQ(ReadFramed(fd), query) << "the same query, identifier included";
    APlay(fd, query);
    std::string error = result.get();
    close(fd);
    return error;
  }

  TDnsServerPort FServer;
  TVrDNSResolver FResolver{nullptr};
};

TEST_F(VrDNSResolverTCP, TheTruncatedReplyIsAskedAgainOverTCPAndTheWholeOneTaken) {
  for (bool edns : {false, true}) {
    SCOPED_TRACE(edns ? "with EDNS" : "without EDNS");
    FResolver.SetUseEDNS(edns);
    AskForWww();
    std::string error = Exchange([](int AFd, const std::string& AQuery) {
      // Larger than any datagram the resolver offers to take, and in one write.
      test::WriteAll(AFd, Framed(ReplyTo(AQuery, 0x8180, 200)));
    });
    EXPECT_EQ(error, "");
    EXPECT_TRUE(FResolver.ReplyOverTCP());
    ASSERT_EQ(FResolver.Answers().Count(), 200);
    EXPECT_EQ(FResolver.Answers().Items(199)->RData().AddressText, "127.0.1.200");
    EXPECT_EQ(FResolver.DNSHeader().Flags(), 0x8180);
  }
}

TEST_F(VrDNSResolverTCP, AReplyDealtOutByteByByteIsReadWhole) {
  std::string error = Exchange([](int AFd, const std::string& AQuery) {
    const std::string framed = Framed(ReplyTo(AQuery, 0x8180, 60));
    for (char c : framed) {
      if (!test::WriteAll(AFd, std::string(1, c))) break;
    }
  });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 60);
  EXPECT_EQ(FResolver.Answers().Items(59)->RData().AddressText, "127.0.1.60");
}

TEST_F(VrDNSResolverTCP, MessagesThatDoNotAnswerTheQueryAreDroppedAndTheRealReplyTaken) {
  // The forgeries of the UDP tests, each framed, before the real reply.
  const std::function<std::string(std::string)> forgeries[] = {
      [](std::string AReply) { // an older query's identifier
        AReply[0] = static_cast<char>(AReply[0] ^ 0x55);
        return AReply;
      },
      [](std::string AReply) { // QR clear: a query, not a response
        AReply[2] = static_cast<char>(AReply[2] & 0x7F);
        return AReply;
      },
      [](std::string AReply) { // another opcode
        AReply[2] = static_cast<char>(AReply[2] | 0x10);
        return AReply;
      },
      [](std::string AReply) { // the answer to another question: evil.example
        const std::string question(
            "\x04"
            "evil\x07"
            "example\x00\x00\x01\x00\x01",
            18);
        const size_t asked = AReply.find('\0', 12) + 5 - 12;
        return AReply.replace(12, asked, question);
      },
      [](std::string) { return std::string(); },
      [](std::string AReply) { return AReply.substr(0, 3); },
  };
  std::string error = Exchange([&](int AFd, const std::string& AQuery) {
    for (const auto& forge : forgeries) {
      test::WriteAll(AFd, Framed(forge(ReplyTo(AQuery, 0x8180, 1, "6.6.6.6"))));
    }
    test::WriteAll(AFd, Framed(ReplyTo(AQuery, 0x8180, 1, "127.0.0.10")));
  });
  EXPECT_EQ(error, "");
  ASSERT_EQ(FResolver.Answers().Count(), 1);
  EXPECT_EQ(FResolver.Answers().Items(0)->RData().AddressText, "127.0.0.10");
  ASSERT_EQ(FResolver.Questions().Count(), 1);
  EXPECT_EQ(FResolver.Questions().Items(0)->QName(), "www.vorn.test");
}

TEST_F(VrDNSResolverTCP, HostileStreamsEndWithAClearErrorAndTheTruncatedReplyDecoded) {
  struct Case {
    const char* What;
    std::function<void(int AFd, const std::string& AQuery)> Play;
    int TimeOut;
    std::string Error; // "" : the time-out text of TimeOut
  };
  const auto closeAfter = [](std::string ABytes) {
    return [ABytes](int AFd, const std::string&) {
      test::WriteAll(AFd, ABytes);
      shutdown(AFd, SHUT_WR);
    };
  };
  const Case cases[] = {
      {"the close at once", closeAfter(""), 3000, ""},
      {"half a length, then the close", closeAfter("\x01"), 3000, ""},
      {"a message cut short, then the close", closeAfter(std::string("\x00\x64", 2) + "0123456789"), 3000, ""},
      {"only forgeries, then the close",
       [](int AFd, const std::string& AQuery) {
         std::string forged = ReplyTo(AQuery, 0x8180, 1, "6.6.6.6");
         forged[1] = static_cast<char>(forged[1] ^ 1);
         test::WriteAll(AFd, Framed(forged) + Framed(forged));
         shutdown(AFd, SHUT_WR);
       },
       3000, ""},
      {"forgeries without end: the real reply after sixteen is not waited for",
       [](int AFd, const std::string& AQuery) {
         std::string forged = ReplyTo(AQuery, 0x8180, 1, "6.6.6.6");
         forged[1] = static_cast<char>(forged[1] ^ 1);
         std::string stream;
         for (int i = 0; i < 16; ++i) stream += Framed(forged);
         test::WriteAll(AFd, stream + Framed(ReplyTo(AQuery, 0x8180, 1, "127.0.0.10")));
       },
       3000, ""},
      {"silence", [](int, const std::string&) {}, 300, ""},
      {"the length, then silence", [](int AFd, const std::string&) { test::WriteAll(AFd, std::string("\x00\x40", 2)); },
       300, ""},
      {"a compression loop in the reply",
       [](int AFd, const std::string& AQuery) {
         std::string looping = ReplyTo(AQuery, 0x8180, 1);
         const size_t owner = AQuery.find('\0', 12) + 5;
         looping[owner + 1] = static_cast<char>(owner); // the answer's owner points at itself
         test::WriteAll(AFd, Framed(looping));
       },
       3000, "Invalid Packet Size 2"},
      {"an error reply",
       [](int AFd, const std::string& AQuery) { test::WriteAll(AFd, Framed(ReplyTo(AQuery, 0x8182, 0))); }, 3000,
       "DNS Server Reports Query Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FResolver.SetReceiveTimeout(c.TimeOut);
    AskForWww();
    const auto start = std::chrono::steady_clock::now();
    const std::string error = Exchange(c.Play);
    EXPECT_EQ(error, c.Error.empty() ? NoTCPReply(c.TimeOut) : c.Error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (c.Error.empty()) {
      // Nothing came over TCP: what UDP brought is decoded, TC and all.
      EXPECT_FALSE(FResolver.ReplyOverTCP());
      EXPECT_EQ(FResolver.DNSHeader().Flags() & 0x0200, 0x0200);
      ASSERT_EQ(FResolver.Questions().Count(), 1);
      EXPECT_EQ(FResolver.Questions().Items(0)->QName(), "www.vorn.test");
      EXPECT_EQ(FResolver.Answers().Count(), 0);
    } else {
      EXPECT_TRUE(FResolver.ReplyOverTCP());
    }
  }
}

TEST(VrDNSResolverTCPRefused, AServerWithoutTCPIsASocketErrorAndTheTruncatedReplyStays) {
  TDnsServerPort server(false);
  ASSERT_TRUE(server.Ready());
  TVrDNSResolver resolver(nullptr);
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetReceiveTimeout(3000);
  auto result = std::async(std::launch::async, [&]() -> std::string {
    try {
      resolver.Query("www.vorn.test", qtA);
      return "no error";
    } catch (const EVrDnsResolverError& e) {
      return "resolver error: " + e.Message();
    } catch (const EVrException& e) {
      return e.Message();
    }
  });
  std::string query;
  int clientPort = 0;
  ASSERT_TRUE(server.Udp().Receive(query, &clientPort));
  server.Udp().SendTo(clientPort, Truncated(query));
  const std::string error = result.get();
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  EXPECT_EQ(resolver.DNSHeader().Flags() & 0x0200, 0x0200);
  EXPECT_EQ(resolver.Questions().Count(), 1);
}

} // namespace
} // namespace vorn
