/*
 * Checks what the socket layer promises its callers: the text for each error number, when a failed
 * call raises and when it is ignored, the parsing of dotted addresses, and which host names need a
 * lookup. Most tests call the platform's default stack directly. The resolution test uses a
 * subclass that replaces the host lookup and counts its calls. The last socket error is set
 * through a static call and read by the next failing CheckResult, so the order of those two
 * matters.
 */
#include "vornlib/core/VrStack.h"

#include <gtest/gtest.h>

#include "vornlib/core/VrStackLinux.h"

using namespace vorn;

namespace {

// Counts host lookups instead of making them.
class TLookupCountingStack : public TVrStackLinux {
public:
  int Lookups = 0;
  // The fixed answer lies in a range reserved for documentation, so seeing it in a result proves
  // that the lookup ran.
  std::string HostToAddress(const std::string&) override {
    ++Lookups;
    return "192.0.2.1";
  }
};

} // namespace

TEST(VrStack, SocketErrorTexts) {
  auto stack = TVrStack::CreateDefaultStack();
  struct Case {
    int Number;
    std::string Description;
  };
  // A number without a text still gives the prefix and the line break, and raises nothing. The
  // space after "block." and the missing full stop in 10066 belong to the expected texts.
  const Case cases[] = {
      {10004, "Interrupted system call."},
      {10035, "Operation would block. "},
      {10048, "Address already in use."},
      {10054, "Connection reset by peer."},
      {10058, "Cannot send or receive after socket is closed."},
      {10061, "Connection refused."},
      {10066, "Directory not empty"},
      {11001, ""},
      {0, ""},
      {-1, ""},
      {12345, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(stack->SocketErrorText(c.Number), "Socket Error # " + std::to_string(c.Number) + "\r\n" + c.Description);
  }
  int described = 0;
  // Counting the described numbers catches an entry added or dropped outside the table above.
  for (int n = 10000; n < 10100; ++n)
    if (stack->SocketErrorText(n) != "Socket Error # " + std::to_string(n) + "\r\n") ++described;
  EXPECT_EQ(described, 38);
}

TEST(VrStack, RaiseSocketFailureCarriesNumberAndText) {
  auto stack = TVrStack::CreateDefaultStack();
  try {
    stack->RaiseSocketFailure(10054);
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(VrStack, CheckResultWithTheIgnoreList) {
  auto stack = TVrStack::CreateDefaultStack();
  EXPECT_FALSE(stack->CheckResult(0));
  // A result that is no error gives false whatever the list holds; true is kept for a failure the
  // caller chose to ignore.
  EXPECT_FALSE(stack->CheckResult(17, {10048}));
  TVrStackLinux::SetLastSocketError(10048);
  EXPECT_TRUE(stack->CheckResult(-1, {10048}));
  EXPECT_TRUE(stack->CheckResult(-1, {10061, 10048}));
  EXPECT_THROW(stack->CheckResult(-1), EVrSocketError);
  TVrStackLinux::SetLastSocketError(10061);
  try {
    stack->CheckResult(-1, {10048});
    FAIL();
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
}

TEST(VrStack, DottedAddresses) {
  auto stack = TVrStack::CreateDefaultStack();
  struct Case {
    std::string Text;
    bool Dotted;
  };
  // The rejected texts include a four-digit part, although 0001 would fit a byte by value.
  const Case cases[] = {
      {"10.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.0.0", false},
      {"1.2.3.4.5", false}, {"256.1.1.1", false},  {"1..2.3", false},         {"", false},
      {"a.b.c.d", false},   {"1.2.3.-4", false},   {" 1.2.3.4", false},       {"1.2.3.4 ", false},
      {"0x1.2.3.4", false}, {"0001.2.3.4", false}, {"localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(stack->IsDottedAddress(c.Text), c.Dotted);
    TVrInAddrBytes bytes{};
    // The two methods must agree: what IsDottedAddress accepts parses, and what it rejects raises
    // EConvertError.
    if (c.Dotted) {
      EXPECT_NO_THROW(stack->ParseDottedAddress(c.Text, bytes));
    } else {
      EXPECT_THROW(stack->ParseDottedAddress(c.Text, bytes), EConvertError);
    }
  }
  TVrInAddrBytes bytes{};
  stack->ParseDottedAddress("192.168.1.10", bytes);
  EXPECT_EQ(bytes, (TVrInAddrBytes{192, 168, 1, 10}));
  EXPECT_EQ(stack->InAddrToText(bytes), "192.168.1.10");
  const uint32_t inaddr = stack->TextToInAddr("1.2.3.4");
  EXPECT_EQ(stack->NetToHostLong(inaddr), 0x01020304u); // network order, as the system stores it
}

TEST(VrStack, ResolveHostAddressLooksUpOnlyNames) {
  TLookupCountingStack stack;
  for (const char* name : {"localhost", "LocalHost", "LOCALHOST"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stack.ResolveHostAddress(name), "127.0.0.1");
  }
  EXPECT_EQ(stack.ResolveHostAddress("192.168.1.10"), "192.168.1.10");
  EXPECT_EQ(stack.Lookups, 0);
  // Three parts are no dotted address, and a longer name that begins with localhost is not
  // localhost, so both count as lookups.
  EXPECT_EQ(stack.ResolveHostAddress("192.168.1"), "192.0.2.1");
  EXPECT_EQ(stack.ResolveHostAddress("localhost.localdomain"), "192.0.2.1");
  EXPECT_EQ(stack.Lookups, 2);
}

TEST(VrStack, AllocSocketFailsClearly) {
  auto stack = TVrStack::CreateDefaultStack();
  try {
    stack->AllocSocket(99, 0);
    FAIL();
  } catch (const EVrInvalidSocket& e) {
    EXPECT_STREQ(e.what(), "Cannot allocate socket.");
  }
  // The handle belongs to the caller, who has to close it.
  const TVrSocket s = stack->AllocSocket(Vr_SOCK_STREAM, Vr_IPPROTO_IP);
  EXPECT_GE(s, 0);
  EXPECT_EQ(stack->SockClose(s), 0);
}
