/*
 * Pins down the SOCKS helpers as plain byte and code functions, with no socket involved.
 * TSocksInfo holds the proxy settings, the request builders turn a port, an address and
 * credentials into the exact bytes to send, and the check functions turn an answer byte into a
 * silent return or a typed exception. The reply tables run through CheckReplies. Expected bytes
 * that contain a NUL are built with an explicit length, because a plain literal would be cut at
 * the first zero.
 */
#include "vornlib/core/VrSocks.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "vornlib/rtl/VrStrings.h"

using namespace vorn;

namespace {

TEST(SocksInfo, DefaultsAndAssign) {
  TSocksInfo a;
  EXPECT_EQ(a.Authentication(), TSocksAuthentication::saNoAuthentication);
  EXPECT_EQ(a.Version(), TSocksVersion::svNoSocks);
  EXPECT_EQ(a.Port(), 0);
  EXPECT_EQ(a.Host(), "");
  EXPECT_EQ(a.UserID(), "");
  EXPECT_EQ(a.Password(), "");

  // All six values differ from the defaults checked above, so an Assign that skips a field shows
  // up in b.
  a.SetAuthentication(TSocksAuthentication::saUsernamePassword);
  a.SetHost("proxy");
  a.SetPassword("secret");
  a.SetPort(1080);
  a.SetUserID("bob");
  a.SetVersion(TSocksVersion::svSocks5);
  TSocksInfo b;
  b.Assign(&a);
  EXPECT_EQ(b.Authentication(), TSocksAuthentication::saUsernamePassword);
  EXPECT_EQ(b.Host(), "proxy");
  EXPECT_EQ(b.Password(), "secret");
  EXPECT_EQ(b.Port(), 1080);
  EXPECT_EQ(b.UserID(), "bob");
  EXPECT_EQ(b.Version(), TSocksVersion::svSocks5);

  // A source of an unrelated class is refused, and the refusal must leave the fields of b as they
  // were.
  TStringList other;
  EXPECT_THROW(b.Assign(&other), EConvertError);
  EXPECT_EQ(b.Host(), "proxy");
}

TEST(SocksInfo, ProxiedVersions) {
  EXPECT_FALSE(SocksProxied(TSocksVersion::svNoSocks));
  EXPECT_TRUE(SocksProxied(TSocksVersion::svSocks4));
  EXPECT_TRUE(SocksProxied(TSocksVersion::svSocks4A));
  EXPECT_TRUE(SocksProxied(TSocksVersion::svSocks5));
  // A number outside the listed versions counts as not proxied.
  EXPECT_FALSE(SocksProxied(static_cast<TSocksVersion>(9)));
}

TEST(SocksRequests, Version4And4A) {
  // Version 4, command 1, the port high byte first (80 is 00 50), four address bytes, the user id
  // and its NUL: 8 + 3 + 1 = 12. The literal is split before "bob" because b is a hex digit and
  // would be read as part of \x03.
  EXPECT_EQ(SocksV4Request(80, {10, 1, 2, 3}, "bob"), std::string("\x04\x01\x00\x50\x0a\x01\x02\x03"
                                                                  "bob\0",
                                                                  12));
  EXPECT_EQ(SocksV4ARequest(0x1F90, "", "example"), std::string("\x04\x01\x1f\x90\x00\x00\x00\x01\x00"
                                                                "example\0",
                                                                17));
  // An empty host keeps its own terminator as well: 8 + 2 + 1 = 11.
  EXPECT_EQ(SocksV4ARequest(7, "u", ""), std::string("\x04\x01\x00\x07\x00\x00\x00\x01u\0\0", 11));
  // The user id field holds at most 255 bytes.
  const std::string longId(300, 'x');
  const std::string r = SocksV4Request(1, {127, 0, 0, 1}, longId);
  // 300 characters are cut to 255 without an error, unlike the version 5 fields below, which are
  // refused when too long.
  ASSERT_EQ(r.size(), 8u + 255u + 1u);
  EXPECT_EQ(r.substr(8, 255), std::string(255, 'x'));
  EXPECT_EQ(r.back(), '\0');
  // A NUL would end the field early and hand the rest to the tunnel.
  const std::string nul("evil\0x", 6);
  EXPECT_THROW(SocksV4Request(1, {127, 0, 0, 1}, nul), EVrSocksError);
  EXPECT_THROW(SocksV4ARequest(1, nul, "host"), EVrSocksError);
  try {
    // The host name is a NUL-terminated field too, so it gets the same refusal as the user id.
    SocksV4ARequest(1, "bob", nul);
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksError& e) {
    EXPECT_EQ(e.Message(), "A socks 4 user id or host name holds a NUL byte.");
  }
}

TEST(SocksRequests, Version5) {
  // Version 5, a count of one offered method, then that method: 0 for none, 2 for user name and
  // password.
  EXPECT_EQ(SocksV5Greeting(TSocksAuthentication::saNoAuthentication), std::string("\x05\x01\x00", 3));
  EXPECT_EQ(SocksV5Greeting(TSocksAuthentication::saUsernamePassword), std::string("\x05\x01\x02", 3));
  // This exchange has its own version byte, 1. Each field follows its length: 3 and "bob", then 6
  // and "secret".
  EXPECT_EQ(SocksV5AuthRequest("bob", "secret"), std::string("\x01\x03"
                                                             "bob\x06"
                                                             "secret"));
  // Empty credentials are sent as two zero lengths, not refused.
  EXPECT_EQ(SocksV5AuthRequest("", ""), std::string("\x01\x00\x00", 3));
  // A dotted address goes as a name too.
  EXPECT_EQ(SocksV5ConnectRequest("127.0.0.1", 7), std::string("\x05\x01\x00\x03\x09"
                                                               "127.0.0.1\x00\x07",
                                                               16));
  // 255 is the largest length one byte can hold. One more, as in tooLong, would wrap to 0.
  EXPECT_EQ(SocksV5ConnectRequest(std::string(255, 'h'), 0xABCD).size(), 4u + 1u + 255u + 2u);

  // A field the length byte cannot count is refused rather than sent out of step.
  const std::string tooLong(256, 'a');
  EXPECT_THROW(SocksV5AuthRequest(tooLong, "p"), EVrSocksError);
  EXPECT_THROW(SocksV5AuthRequest("u", tooLong), EVrSocksError);
  try {
    SocksV5ConnectRequest(tooLong, 80);
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksError& e) {
    EXPECT_EQ(e.Message(), LoadResString(RSSocksFieldTooLong));
  }
}

// One answer code with its expected outcome. Code is an int so that the trace prints a number,
// where a uint8_t would print as a character.
struct TReplyCase {
  int Code;
  const std::type_info* Type; // none: accepted
  const char* Text;
};

// Feeds each code to ACheck and compares what comes out. The exceptions must derive from
// EVrSocksError, or they escape the handler and end the test.
void CheckReplies(void (*ACheck)(uint8_t), std::initializer_list<TReplyCase> ACases) {
  for (const TReplyCase& c : ACases) {
    SCOPED_TRACE(c.Code);
    try {
      ACheck(static_cast<uint8_t>(c.Code));
      // Reached when ACheck returned normally, which is right just for a case without a type.
      EXPECT_EQ(c.Type, nullptr) << "accepted";
    } catch (const EVrSocksError& e) {
      // Has to be an ASSERT: it leaves the function before the null Type is dereferenced below.
      ASSERT_NE(c.Type, nullptr) << e.Message();
      // typeid on the reference gives the dynamic type, so a base class or a sibling with the same
      // text does not pass.
      EXPECT_EQ(typeid(e), *c.Type);
      EXPECT_EQ(e.Message(), c.Text);
    }
  }
}

TEST(SocksReplies, Version4Codes) {
  // 90 is the code for success. 0, 94 and 255 lie outside the known range 90 to 93 and share one
  // fallback exception.
  CheckReplies(CheckSocksV4Reply,
               {
                   {90, nullptr, ""},
                   {91, &typeid(EVrSocksRequestFailed), "Request rejected or failed."},
                   {92, &typeid(EVrSocksRequestServerFailed), "Request rejected because SOCKS server cannot connect."},
                   {93, &typeid(EVrSocksRequestIdentFailed),
                    "Request rejected because the client program and identd report different user-ids."},
                   {0, &typeid(EVrSocksUnknownError), "Unknown socks error."},
                   {94, &typeid(EVrSocksUnknownError), "Unknown socks error."},
                   {255, &typeid(EVrSocksUnknownError), "Unknown socks error."},
               });
}

TEST(SocksReplies, Version5Codes) {
  // Here 0 means success and 90 is unknown, the reverse of version 4, so the two checks cannot
  // stand in for each other.
  CheckReplies(CheckSocksV5Reply, {
                                      {0, nullptr, ""},
                                      {1, &typeid(EVrSocksServerGeneralError), "General SOCKS server failure."},
                                      {2, &typeid(EVrSocksServerPermissionError), "Connection not allowed by ruleset."},
                                      {3, &typeid(EVrSocksServerNetUnreachableError), "Network unreachable."},
                                      {4, &typeid(EVrSocksServerHostUnreachableError), "Host unreachable."},
                                      {5, &typeid(EVrSocksServerConnectionRefusedError), "Connection refused."},
                                      {6, &typeid(EVrSocksServerTTLExpiredError), "TTL expired."},
                                      {7, &typeid(EVrSocksServerCommandError), "Command not supported."},
                                      {8, &typeid(EVrSocksServerAddressError), "Address type not supported."},
                                      {9, &typeid(EVrSocksUnknownError), "Unknown socks error."},
                                      {90, &typeid(EVrSocksUnknownError), "Unknown socks error."},
                                  });
}

TEST(SocksReplies, Version5MethodAndAuthentication) {
  EXPECT_NO_THROW(CheckSocksV5Method(0, 0));
  EXPECT_NO_THROW(CheckSocksV5Method(2, 2));
  // Two methods that are valid on their own still fail when they differ.
  EXPECT_THROW(CheckSocksV5Method(2, 0), EVrSocksAuthMethodError);
  try {
    // In the SOCKS 5 standard 255 means that no offered method was acceptable. It raises the same
    // exception type as a plain mismatch.
    CheckSocksV5Method(0, 255);
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksAuthMethodError& e) {
    EXPECT_EQ(e.Message(), "Invalid socks authentication method.");
  }
  EXPECT_NO_THROW(CheckSocksV5AuthReply(0));
  try {
    CheckSocksV5AuthReply(1);
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocksAuthError& e) {
    EXPECT_EQ(e.Message(), "Authentication error to socks server.");
  }
}

TEST(SocksReplies, Version5ReplyRemainder) {
  // The result is the number of bytes still to read after the first address byte. Type 1 has 3
  // more address bytes and 2 port bytes, which makes 5.
  EXPECT_EQ(SocksV5ReplyRemainder(1, 0x7F), 5);
  // For a name, the byte already read is its length: 10 + 2 = 12. A length of 255 gives 257, so
  // the result needs more than a byte.
  EXPECT_EQ(SocksV5ReplyRemainder(3, 10), 12);
  EXPECT_EQ(SocksV5ReplyRemainder(3, 255), 257);
  // Type 4 is a 16-byte address: 15 left and 2 for the port.
  EXPECT_EQ(SocksV5ReplyRemainder(4, 0x20), 17);
  // An unknown type counts the port alone, whatever the first byte says.
  EXPECT_EQ(SocksV5ReplyRemainder(0, 9), 2);
  EXPECT_EQ(SocksV5ReplyRemainder(2, 9), 2);
}

} // namespace
