// The server of a resolver without Host: the first IPv4 nameserver of a resolv.conf.

#include "vornlib/dns/VrDNSResolver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestUdp.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// Each row goes to FirstNameServer as text, without a file or a socket. An empty Server means the
// text names no IPv4 server, so the function reports that by an empty string and not by an error.
TEST(VrDNSResolvConf, TheFirstIPv4NameserverIsTaken) {
  struct Case {
    const char* What;
    // A std::string and not a char pointer, because one row holds a NUL. Its s suffix keeps the
    // full length, so the nameserver line behind the NUL is still part of the text.
    std::string Text;
    const char* Server;
  };
  const Case cases[] = {
      {"one line", "nameserver 127.0.0.53\n", "127.0.0.53"},
      {"no final newline", "nameserver 127.0.0.53", "127.0.0.53"},
      {"the first of several", "nameserver 127.0.0.2\nnameserver 127.0.0.3\n", "127.0.0.2"},
      {"blanks, tabs and CR LF", " \t nameserver\t 127.0.0.4 \r\n", "127.0.0.4"},
      {"a comment after the address", "nameserver 127.0.0.5# local\n", "127.0.0.5"},
      {"other lines first", "# generated\n; old\nsearch vorn.test\noptions edns0\ndomain x\nnameserver 127.0.0.6\n",
       "127.0.0.6"},
      {"an IPv6 server is passed over", "nameserver ::1\nnameserver fe80::1%eth0\nnameserver 127.0.0.7\n", "127.0.0.7"},
      {"garbage is passed over",
       "nameserver\nnameserver \nnameserver 999.1.1.1\nnameserver 1.2.3\nnameserver 127.0.0.8", "127.0.0.8"},
      {"a name is no address", "nameserver dns.example\n", ""},
      {"commented out", "#nameserver 127.0.0.9\n; nameserver 127.0.0.9\n", ""},
      {"the keyword must stand alone", "nameservers 127.0.0.9\nxnameserver 127.0.0.9\nNAMESERVER 127.0.0.9\n", ""},
      {"leading zeros are not read as octal", "nameserver 127.0.0.010\n", ""},
      {"a NUL ends nothing", "nameserver 127.0.0.1\0\nnameserver 127.0.0.11\n"s, "127.0.0.11"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FirstNameServer(c.Text), c.Server);
  }
}

TEST(VrDNSResolvConf, AResolverWithoutHostAsksTheFilesServer) {
  test::TTempDir dir;
  test::TTestUdpSocket server;
  {
    // The inner block closes the stream, so the whole text is on disk before the resolver opens
    // the file.
    std::ofstream out(dir / "resolv.conf");
    out << "# test\nnameserver ::1\nnameserver 127.0.0.1\n";
  }
  TVrDNSResolver resolver(nullptr);
  EXPECT_EQ(resolver.ResolvConfFile(), "/etc/resolv.conf");
  EXPECT_EQ(resolver.Host(), "");
  EXPECT_FALSE(resolver.UseResolvConf());
  resolver.SetResolvConfFile(dir / "resolv.conf");
  resolver.SetPort(server.Port());
  resolver.SetReceiveTimeout(300);
  // Switched off, an empty Host fails as it always did, and nothing reaches the file's server.
  EXPECT_THROW(resolver.Query("www.vorn.test", qtA), EVrException);
  std::string stray;
  // Query has already returned here, so a datagram sent to the file's server would be waiting on
  // this socket.
  EXPECT_FALSE(server.Receive(stray, nullptr, 0));
  resolver.SetUseResolvConf(true);
  resolver.SetReceiveTimeout(3000);
  // Query blocks until a reply comes, so it runs on its own thread while this one plays the
  // server. The error comes back as text, and an empty string means success.
  auto result = std::async(std::launch::async, [&]() -> std::string {
    try {
      resolver.Query("www.vorn.test", qtA);
      return "";
    } catch (const EVrException& e) {
      return e.Message();
    }
  });
  std::string query;
  int clientPort = 0;
  ASSERT_TRUE(server.Receive(query, &clientPort));
  std::string reply = query;
  // 0x81 sets QR and keeps RD, and 0x80 in the next byte sets RA with RCODE 0. The counts stay
  // those of the query, so this is a valid reply with one question and no answers.
  reply[2] = static_cast<char>(0x81);
  reply[3] = static_cast<char>(0x80);
  server.SendTo(clientPort, reply);
  EXPECT_EQ(result.get(), "");
  EXPECT_EQ(resolver.Host(), "") << "the property stays as set";
  EXPECT_EQ(resolver.Questions().Count(), 1);

  // A file that names no IPv4 server, or none at all: a clear error, nothing sent.
  for (const char* text : {"nameserver ::1\n", static_cast<const char*>(nullptr)}) {
    // A null text stands for the file that is not there: missing.conf is named but not written,
    // and the error must read the same as for a file with only an IPv6 server.
    std::string file = dir / (text != nullptr ? "v6only.conf" : "missing.conf");
    if (text != nullptr) {
      std::ofstream(file) << text;
    }
    resolver.SetResolvConfFile(file);
    try {
      resolver.Query("www.vorn.test", qtA);
      ADD_FAILURE() << "no error";
    } catch (const EVrDnsResolverError& e) {
      EXPECT_EQ(e.Message(), "No DNS server: Host is empty and " + file + " names no IPv4 nameserver.");
    }
  }
}

TEST(VrDNSResolvConf, AnEndlessFileIsReadOnlyInPart) {
  // /dev/zero never ends: only the bounded head is read, and it names no server.
  TVrDNSResolver resolver(nullptr);
  resolver.SetUseResolvConf(true);
  // Reading to the end of this device would not finish, so the test would hang here if the
  // resolver read without a limit.
  resolver.SetResolvConfFile("/dev/zero");
  try {
    resolver.Query("www.vorn.test", qtA);
    ADD_FAILURE() << "no error";
  } catch (const EVrDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "No DNS server: Host is empty and /dev/zero names no IPv4 nameserver.");
  }
}

} // namespace
} // namespace vorn
