/*
 * Exercises the ICMP echo client from single packet bytes up to live pings. Packets are first
 * built and parsed as plain strings; the fixture tests then run once over a datagram socket and
 * once over a raw one. A client counts its pings from 1 and goes on counting through timeouts and
 * changes of host, so the sequence numbers a test expects depend on the pings before them. Two
 * tests silence the kernel's own echo answers and queue forged replies through a separate raw
 * socket.
 */
#include "vornlib/protocols/VrIcmpClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/VrTestNetNamespace.h"
#include "tests/support/VrTestPeer.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// --- echo packets ---

TEST(VrIcmpPackets, AnEchoRequestCarriesItsChecksum) {
  // The words 0x0800, 0x1234 and 0x0001 add up to 0x1A35, whose complement is the 0xE5CA expected
  // below.
  const std::string empty = BuildIcmpEchoRequest(0x1234, 1, "");
  EXPECT_EQ(empty, std::string("\x08\x00\xE5\xCA\x12\x34\x00\x01", 8));
  for (const std::string& payload :
       {std::string(""), std::string("a"), std::string(56, 'x'), std::string(1001, '\xFF')}) {
    SCOPED_TRACE(payload.size());
    // Identifier and sequence at their maximum force carries: 0x0800 + 0xFFFF + 0xFFFF = 0x207FE,
    // which folds to 0x0800 before the complement. The odd payload sizes leave a last byte without
    // a partner.
    const std::string packet = BuildIcmpEchoRequest(0xFFFF, 0xFFFF, payload);
    EXPECT_EQ(packet.size(), 8 + payload.size());
    EXPECT_EQ(packet.substr(8), payload);
    // A packet with its checksum in place sums to zero.
    EXPECT_EQ(IcmpChecksum(packet), 0);
  }
}

TEST(VrIcmpPackets, MessagesAreReadWithOrWithoutTheirIPHeader) {
  const std::string icmp = std::string("\x00\x00\x00\x00\xAB\xCD\x00\x07", 8) + "data";
  // Version 4, 20-byte header, time to live 61, protocol 1 (ICMP).
  std::string ip(20, '\0');
  ip[0] = '\x45';
  ip[8] = static_cast<char>(61);
  ip[9] = '\x01';
  // The low half of the first byte counts 32-bit words: 6 words are 24 bytes, so the four option
  // bytes move the ICMP header to offset 24.
  std::string ipWithOptions = ip + std::string(4, '\0');
  ipWithOptions[0] = '\x46';
  std::string udp = ip;
  udp[9] = '\x11';
  std::string ipv6 = ip;
  // Version 6 with the length nibble still 5, so only the version can be the reason to refuse it.
  ipv6[0] = '\x65';
  struct Case {
    const char* Name;
    std::string Packet;
    bool WithIPHeader;
    bool Valid;
    int TimeToLive;
  };
  // The time to live is -1 where no IP header was there to give one. The 22-byte packet holds the
  // fixed 20 bytes of its header but not the 24 it declares.
  const Case cases[] = {
      {"bare ICMP", icmp, false, true, -1},
      {"behind an IP header", ip + icmp, true, true, 61},
      {"behind an IP header with options", ipWithOptions + icmp, true, true, 61},
      {"too short for the ICMP header", icmp.substr(0, 7), false, false, -1},
      {"too short for the IP header", (ip + icmp).substr(0, 19), true, false, -1},
      {"an IP header longer than the packet", ipWithOptions.substr(0, 22), true, false, -1},
      {"no ICMP after the IP header", ip, true, false, -1},
      {"UDP", udp + icmp, true, false, -1},
      {"not IPv4", ipv6 + icmp, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrIcmpMessage message;
    ASSERT_EQ(ParseIcmpMessage(c.Packet, c.WithIPHeader, message), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(message.Type, 0);
    EXPECT_EQ(message.Identifier, 0xABCD);
    EXPECT_EQ(message.Sequence, 7);
    // Eight header bytes plus the four of "data"; the IP header is not counted even when the
    // packet had one.
    EXPECT_EQ(message.Size, 12);
    EXPECT_EQ(message.TimeToLive, c.TimeToLive);
  }
}

// An echo reply with its checksum in place.
std::string EchoReply(uint16_t AIdentifier, uint16_t ASequence, const std::string& APayload) {
  std::string packet = BuildIcmpEchoRequest(AIdentifier, ASequence, APayload);
  packet[0] = static_cast<char>(kIcmpEchoReply);
  // The checksum is computed with its own field at zero; the request's old value left in place
  // would be summed into the reply's.
  packet[2] = packet[3] = 0;
  const uint16_t checksum = IcmpChecksum(packet);
  packet[2] = static_cast<char>(checksum >> 8);
  packet[3] = static_cast<char>(checksum & 0xFF);
  return packet;
}

// A wrong checksum does not make the parser refuse a message: it still returns true and leaves the
// verdict in ChecksumValid, so whoever reads the message has to look at it.
TEST(VrIcmpPackets, AReplyWithAWrongChecksumIsReadAsSuch) {
  std::string ip(20, '\0');
  ip[0] = '\x45';
  ip[8] = static_cast<char>(64);
  ip[9] = '\x01';
  const std::string good = EchoReply(0xABCD, 7, std::string(56, 'p'));
  const std::string odd = EchoReply(0xABCD, 7, "odd");
  // The packet is taken by value, so each case damages its own copy and the intact ones stay
  // usable for the rows after it.
  auto flip = [](std::string APacket, size_t AAt) {
    APacket[AAt] = static_cast<char>(APacket[AAt] ^ 0x01);
    return APacket;
  };
  struct Case {
    const char* Name;
    std::string Packet;
    bool WithIPHeader;
    bool ChecksumValid;
  };
  // Offsets in the ICMP packet: 3 is the low checksum byte, 7 the low sequence byte, and 30 lies
  // in the payload, which starts at 8. None of them touches the type, which is checked in every
  // row.
  const Case cases[] = {
      {"intact", good, false, true},
      {"intact, behind an IP header", ip + good, true, true},
      {"intact, odd length", odd, false, true},
      {"a payload byte changed", flip(good, 30), false, false},
      {"the last byte of an odd length changed", flip(odd, odd.size() - 1), false, false},
      {"the checksum changed", flip(good, 3), false, false},
      {"the sequence changed, behind an IP header", ip + flip(good, 7), true, false},
      {"no checksum at all", std::string(good).replace(2, 2, std::string(2, '\0')), false, false},
      // The IP header is not part of the ICMP checksum.
      {"the IP header's time to live changed", flip(ip, 8) + good, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrIcmpMessage message;
    ASSERT_TRUE(ParseIcmpMessage(c.Packet, c.WithIPHeader, message));
    EXPECT_EQ(message.ChecksumValid, c.ChecksumValid);
    EXPECT_EQ(message.Type, kIcmpEchoReply);
  }
}

TEST(VrIcmpClientProperties, Defaults) {
  TVrIcmpClient icmp(nullptr);
  EXPECT_EQ(icmp.ReceiveTimeout(), 5000);
  EXPECT_EQ(icmp.PacketSize(), 56);
  EXPECT_EQ(icmp.SocketKind(), TVrIcmpSocketKind::skNone);
  // The largest size accepted; the loop tries the values just outside the range at both ends.
  icmp.SetPacketSize(65499);
  for (int size : {-1, 65500}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(icmp.SetPacketSize(size), EVrIcmpError);
  }
  // A refused size leaves the one set before it in force.
  EXPECT_EQ(icmp.PacketSize(), 65499);
}

// --- pinging, each case in a network namespace of its own ---

struct TPath {
  const char* Name;
  // The first flag allows datagram ICMP sockets, the second raw ones.
  TNetNamespace Setup;
  TVrIcmpSocketKind Kind;
};
void PrintTo(const TPath& APath, std::ostream* AOut) { *AOut << APath.Name; }
// With both kinds allowed the client takes the datagram socket; the raw one is used only where the
// first is denied.
const TPath kPaths[] = {
    {"datagram", {true, true}, TVrIcmpSocketKind::skDatagram},
    {"raw", {false, true}, TVrIcmpSocketKind::skRaw},
};

class VrIcmpClientPath : public ::testing::TestWithParam<TPath> {
protected:
  // Pings Host once and returns the status OnReply was given (which ReplyStatus holds too).
  TReplyStatus PingOnce() {
    // The handler refers to this local vector, so it is good for this call only. Each PingOnce
    // installs a new one before it pings; tests should not call Ping on the fixture's client
    // directly.
    std::vector<TReplyStatus> seen;
    FIcmp.OnReply = [&](TObject* ASender, const TReplyStatus& AStatus) {
      EXPECT_EQ(ASender, &FIcmp);
      seen.push_back(AStatus);
    };
    FIcmp.Ping();
    EXPECT_EQ(seen.size(), 1u);
    // The count above is a non-fatal check, so an empty list must still give the caller something
    // to compare.
    return seen.empty() ? TReplyStatus{} : seen.back();
  }
  void ExpectEcho(const TReplyStatus& AStatus, uint16_t ASequence) {
    SCOPED_TRACE(ASequence);
    EXPECT_EQ(AStatus.ReplyStatusType, TReplyStatusTypes::rsEcho);
    // The default payload of 56 bytes plus the 8-byte ICMP header.
    EXPECT_EQ(AStatus.BytesReceived, 64);
    EXPECT_EQ(AStatus.FromIpAddress, "127.0.0.1");
    EXPECT_EQ(AStatus.SequenceId, ASequence);
    EXPECT_EQ(AStatus.TimeToLive, 64);
    // Only an upper limit is checked, because a loopback round trip may well measure as 0 ms.
    EXPECT_LT(AStatus.MsRoundTripTime, 5000u);
  }
  // A ping without an answer still reports its own sequence number, while the fields a reply would
  // fill stay at zero or empty.
  void ExpectTimeOut(const TReplyStatus& AStatus, uint16_t ASequence) {
    SCOPED_TRACE(ASequence);
    EXPECT_EQ(AStatus.ReplyStatusType, TReplyStatusTypes::rsTimeOut);
    EXPECT_EQ(AStatus.BytesReceived, 0);
    EXPECT_EQ(AStatus.FromIpAddress, "");
    EXPECT_EQ(AStatus.SequenceId, ASequence);
  }

  TVrIcmpClient FIcmp{nullptr};
};

TEST_P(VrIcmpClientPath, PingsLoopbackAndTimesOutOnADroppedAddress) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  FIcmp.SetHost("localhost");
  FIcmp.SetReceiveTimeout(5000);
  for (uint16_t sequence = 1; sequence <= 4; ++sequence) ExpectEcho(PingOnce(), sequence);
  EXPECT_EQ(FIcmp.SocketKind(), GetParam().Kind);

  // The whole timeout is waited out here, hence the short one.
  FIcmp.SetHost(kDroppedAddress);
  FIcmp.SetReceiveTimeout(200);
  ExpectTimeOut(PingOnce(), 5);
  EXPECT_EQ(FIcmp.ReplyStatus().ReplyStatusType, TReplyStatusTypes::rsTimeOut);

  // The next ping is answered as before.
  FIcmp.SetHost("127.0.0.1");
  FIcmp.SetReceiveTimeout(5000);
  // The unanswered ping used up number 5.
  ExpectEcho(PingOnce(), 6);
}

TEST_P(VrIcmpClientPath, PingsIPv6LoopbackWithICMPv6) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    // Both spellings must reach the same address; the status gives it without brackets either way.
    FIcmp.SetHost(host);
    FIcmp.SetReceiveTimeout(5000);
    const TReplyStatus status = PingOnce();
    EXPECT_EQ(status.ReplyStatusType, TReplyStatusTypes::rsEcho);
    EXPECT_EQ(status.BytesReceived, 64);
    EXPECT_EQ(status.FromIpAddress, "::1");
    EXPECT_EQ(status.TimeToLive, 64); // the hop limit of loopback's replies
    EXPECT_EQ(FIcmp.SocketKind(), GetParam().Kind);
  }
  // Back to IPv4 on the same client: the socket follows the family.
  FIcmp.SetHost("127.0.0.1");
  // The two IPv6 pings took 1 and 2: changing the socket does not restart the count.
  ExpectEcho(PingOnce(), 3);
}

// Echo replies written by the test itself reach the client: only the one that answers its
// request counts, whatever else comes first.
TEST_P(VrIcmpClientPath, OnlyTheReplyToThisRequestCounts) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  // Nothing in the namespace answers echo requests any more.
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
  FIcmp.SetHost("127.0.0.1");
  FIcmp.SetReceiveTimeout(300);
  // This timeout shows that the kernel has gone quiet, and it leaves the client with an open
  // socket on which the forged packets can wait for the next ping.
  ExpectTimeOut(PingOnce(), 1);
  // Read after a ping because Linux assigns the identifier of a datagram ICMP socket itself.
  const uint16_t id = FIcmp.Identifier();

  const int forger = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(forger, 0);
  auto forge = [&](uint8_t AType, uint16_t AIdentifier, uint16_t ASequence) {
    // The payload is 56 bytes so that an accepted forgery also meets ExpectEcho's 64 bytes.
    std::string packet = BuildIcmpEchoRequest(AIdentifier, ASequence, std::string(56, 'f'));
    packet[0] = static_cast<char>(AType);
    packet[2] = packet[3] = 0;
    const uint16_t checksum = IcmpChecksum(packet);
    packet[2] = static_cast<char>(checksum >> 8);
    packet[3] = static_cast<char>(checksum & 0xFF);
    const sockaddr_in to = Loopback(0);
    ASSERT_EQ(::sendto(forger, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
  };
  // The three packets are queued before ping 2 goes out. Each misses in one respect, sequence,
  // identifier or type, so the client has to read past them all and still time out.
  forge(kIcmpEchoReply, id, 1);                            // late: the answer to the first request
  forge(kIcmpEchoReply, static_cast<uint16_t>(id + 1), 2); // another pinger's
  forge(kIcmpEchoRequest, id, 2);                          // a request, not a reply
  ExpectTimeOut(PingOnce(), 2);
  // Already waiting when ping 3 is sent, and accepted: type, identifier and sequence all fit.
  forge(kIcmpEchoReply, id, 3);
  ExpectEcho(PingOnce(), 3);
  ::close(forger);
}

// A reply damaged on the way (here: forged so) answers nothing, on the raw path too, where
// the system passes it on unchecked.
TEST_P(VrIcmpClientPath, AReplyWithAWrongChecksumIsNotCounted) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
  FIcmp.SetHost("127.0.0.1");
  FIcmp.SetReceiveTimeout(300);
  ExpectTimeOut(PingOnce(), 1);
  const uint16_t id = FIcmp.Identifier();

  const int forger = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(forger, 0);
  auto send = [&](const std::string& APacket) {
    const sockaddr_in to = Loopback(0);
    ASSERT_EQ(::sendto(forger, APacket.data(), APacket.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(APacket.size()));
  };
  std::string damaged = EchoReply(id, 2, std::string(56, 'f'));
  // One payload bit is turned after the checksum was computed, so everything else about the packet
  // answers ping 2.
  damaged[20] = static_cast<char>(damaged[20] ^ 0x10);
  send(damaged);
  ExpectTimeOut(PingOnce(), 2);
  // Now the damaged packet claims sequence 3. Its checksum stays wrong: the payload bit added
  // 0x1000 to the sum and the new sequence adds 1, which do not cancel out.
  send(damaged.replace(6, 2, std::string("\x00\x03", 2)));
  // The intact reply queues behind the damaged one, so ping 3 succeeds only if the bad packet is
  // skipped and reading goes on.
  send(EchoReply(id, 3, std::string(56, 'f')));
  ExpectEcho(PingOnce(), 3);
  ::close(forger);
}

INSTANTIATE_TEST_SUITE_P(Sockets, VrIcmpClientPath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<TPath>& AInfo) { return std::string(AInfo.param.Name); });

TEST(VrIcmpClientPermission, NeitherSocketAllowedIsAClearError) {
  // The extra parentheses keep the preprocessor from splitting the argument at the comma inside
  // the braces.
  VR_IN_OWN_NET_NAMESPACE((TNetNamespace{false, false}));
  TVrIcmpClient icmp(nullptr);
  icmp.SetHost("127.0.0.1");
  bool replied = false;
  icmp.OnReply = [&](TObject*, const TReplyStatus&) { replied = true; };
  try {
    icmp.Ping();
    ADD_FAILURE() << "no exception";
  } catch (const EVrIcmpNotPermitted& e) {
    EXPECT_EQ(e.Message(),
              "ICMP echo is not permitted: this user's group is outside net.ipv4.ping_group_range and "
              "raw sockets need CAP_NET_RAW.");
  }
  // The failure is reported by the exception alone, with no reply event, and no socket kind is
  // recorded.
  EXPECT_FALSE(replied);
  EXPECT_EQ(icmp.SocketKind(), TVrIcmpSocketKind::skNone);
}

TEST(VrIcmpClientHost, AnUnresolvableHostRaisesTheLookupsSocketError) {
  TVrIcmpClient icmp(nullptr);
  // The .invalid top-level domain is reserved and never resolves.
  icmp.SetHost("no-such-host.invalid");
  try {
    icmp.Ping();
    ADD_FAILURE() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAHOST_NOT_FOUND);
  }
}

} // namespace
