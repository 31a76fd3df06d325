#include "vornlib/protocols/VrIcmpClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <random>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/protocols/VrProtocolsResourceStrings.h"

namespace vorn {

namespace {

// The largest ICMP message an IPv4 datagram carries.
constexpr int kMaxIcmpMessage = 65507;
// Room for the largest IPv4 datagram, header included.
constexpr size_t kReceiveBufferSize = 65536;

// A steady clock, so setting the system time during a Ping shifts neither its deadline nor its
// round-trip time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Raw sockets see every ICMP message of the host: each client of the process takes its own
// identifier, starting from a random one so that other processes are unlikely to share it.
uint16_t NextRawIdentifier() {
  // Atomic, so clients opening sockets on different threads draw different values; after 65535 the
  // count goes on at 0.
  static std::atomic<uint16_t> next{static_cast<uint16_t>(std::random_device{}())};
  return next.fetch_add(1);
}

// The bytes go through uint8_t because a signed char of 0x80 or more would spread its sign into
// the high bits. The caller makes sure that AAt + 1 is inside AData.
uint16_t ReadBigEndian16(std::string_view AData, size_t AAt) {
  return static_cast<uint16_t>((static_cast<uint8_t>(AData[AAt]) << 8) | static_cast<uint8_t>(AData[AAt + 1]));
}

void WriteBigEndian16(std::string& AData, size_t AAt, uint16_t AValue) {
  AData[AAt] = static_cast<char>(AValue >> 8);
  AData[AAt + 1] = static_cast<char>(AValue & 0xFF);
}

} // namespace

// --- echo packets ---

uint16_t IcmpChecksum(std::string_view AData) {
  // 32 bits hold the carries of the largest message: about 32754 words of at most 0xFFFF stay
  // below 2^32. The folding loop may need two rounds: 0x1FFFF becomes 0x10000, then 1.
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < AData.size(); i += 2) sum += ReadBigEndian16(AData, i);
  // An odd last byte counts as the high half of a word padded with zero: 0xAB adds 0xAB00.
  if (i < AData.size()) sum += static_cast<uint32_t>(static_cast<uint8_t>(AData[i])) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::string BuildIcmpEchoRequest(uint16_t AIdentifier, uint16_t ASequence, std::string_view APayload) {
  std::string packet(kIcmpHeaderSize, '\0');
  packet[0] = static_cast<char>(kIcmpEchoRequest);
  WriteBigEndian16(packet, 4, AIdentifier);
  WriteBigEndian16(packet, 6, ASequence);
  packet.append(APayload);
  // Comes last, since the sum covers the payload and needs the checksum field still zero.
  // Identifier 1, sequence 1 and no payload sum to 0x0802, which is stored as 0xF7FD.
  WriteBigEndian16(packet, 2, IcmpChecksum(packet));
  return packet;
}

std::string BuildIcmpV6EchoRequest(uint16_t AIdentifier, uint16_t ASequence, std::string_view APayload) {
  std::string packet(kIcmpHeaderSize, '\0');
  packet[0] = static_cast<char>(kIcmpV6EchoRequest);
  WriteBigEndian16(packet, 4, AIdentifier);
  WriteBigEndian16(packet, 6, ASequence);
  packet.append(APayload);
  return packet;
}

bool ParseIcmpMessage(std::string_view APacket, bool AWithIPHeader, TVrIcmpMessage& AMessage) {
  AMessage = TVrIcmpMessage{};
  if (AWithIPHeader) {
    if (APacket.size() < 20) return false;
    const uint8_t versionAndLength = static_cast<uint8_t>(APacket[0]);
    const size_t headerLength = static_cast<size_t>(versionAndLength & 0x0F) * 4;
    if ((versionAndLength >> 4) != 4 || headerLength < 20 || APacket.size() < headerLength) return false;
    if (static_cast<uint8_t>(APacket[9]) != Vr_IPPROTO_ICMP) return false;
    AMessage.TimeToLive = static_cast<uint8_t>(APacket[8]);
    APacket.remove_prefix(headerLength);
  }
  if (APacket.size() < kIcmpHeaderSize) return false;
  AMessage.Type = static_cast<uint8_t>(APacket[0]);
  AMessage.Code = static_cast<uint8_t>(APacket[1]);
  AMessage.Identifier = ReadBigEndian16(APacket, 4);
  AMessage.Sequence = ReadBigEndian16(APacket, 6);
  AMessage.Size = static_cast<int>(APacket.size());
  // The checksum field is part of the sum: a message that is intact sums to zero.
  AMessage.ChecksumValid = IcmpChecksum(APacket) == 0;
  return true;
}

// --- the component ---

TVrIcmpClient::TVrIcmpClient(TComponent* AOwner) : TVrComponent(AOwner) {}

TVrIcmpClient::~TVrIcmpClient() { CloseSocket(); }

void TVrIcmpClient::SetPacketSize(int32_t AValue) {
  const int32_t largest = kMaxIcmpMessage - static_cast<int32_t>(kIcmpHeaderSize);
  // Checked before the assignment: a refused size leaves the old one, and Ping can cast
  // FPacketSize to size_t knowing it is not negative.
  if (AValue < 0 || AValue > largest) throw EVrIcmpError(RSIcmpPacketTooLarge, {AValue, largest});
  FPacketSize = AValue;
}

void TVrIcmpClient::CloseSocket() {
  FBinding.reset();
  FSocketKind = TVrIcmpSocketKind::skNone;
  FSocketFamily = 0;
}

void TVrIcmpClient::OpenSocket() {
  if (FBinding && FBinding->HandleAllocated() && FSocketFamily == FFamily) return;
  CloseSocket();
  auto binding = std::make_unique<TVrSocketHandle>();
  TVrStack& stack = *GlobalStack();
  const bool v6 = FFamily == Vr_AF_INET6;
  const int protocol = v6 ? Vr_IPPROTO_ICMPV6 : Vr_IPPROTO_ICMP;
  FSocketFamily = FFamily;
  try {
    binding->AllocateSocket(Vr_SOCK_DGRAM, protocol, FFamily);
    // The time to live is in the IP header, which a datagram socket keeps to itself.
    const int32_t on = 1;
    if (v6) binding->SetOption(Vr_IPPROTO_IPV6, Vr_IPV6_RECVHOPLIMIT, &on, sizeof on);
    else binding->SetOption(Vr_IPPROTO_IP, Vr_IP_RECVTTL, &on, sizeof on);
    FBinding = std::move(binding);
    FSocketKind = TVrIcmpSocketKind::skDatagram;
    return;
  } catch (const EVrInvalidSocket&) {
    const int error = stack.LastSocketError();
    // Refused for this user's group, or a system without datagram ICMP: raw is the other way.
    if (error != Vr_WSAEACCES && error != Vr_WSAEPROTONOSUPPORT && error != Vr_WSAESOCKTNOSUPPORT)
      stack.RaiseSocketFailure(error);
  }
  try {
    binding->AllocateSocket(Vr_SOCK_RAW, protocol, FFamily);
    if (v6) {
      // A raw IPv6 socket hands over no header: the hop limit comes as for datagrams.
      const int32_t on = 1;
      binding->SetOption(Vr_IPPROTO_IPV6, Vr_IPV6_RECVHOPLIMIT, &on, sizeof on);
    }
  } catch (const EVrInvalidSocket&) {
    const int error = stack.LastSocketError();
    if (error == Vr_WSAEACCES) throw EVrIcmpNotPermitted(RSIcmpNotPermitted);
    stack.RaiseSocketFailure(error);
  }
  FBinding = std::move(binding);
  FSocketKind = TVrIcmpSocketKind::skRaw;
  FIdentifier = NextRawIdentifier();
}

void TVrIcmpClient::Ping() {
  const std::string address = GlobalStack()->ResolveHostAddress(FHost);
  FFamily = TVrStack::AddressFamily(address) == Vr_AF_INET6 ? Vr_AF_INET6 : Vr_AF_INET;
  OpenSocket();
  const uint16_t sequence = ++FSequence;
  std::string payload(static_cast<size_t>(FPacketSize), '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i & 0xFF);
  // A datagram socket puts its own identifier in (and the checksum to match).
  const std::string request = FFamily == Vr_AF_INET6 ? BuildIcmpV6EchoRequest(FIdentifier, sequence, payload)
                                                     : BuildIcmpEchoRequest(FIdentifier, sequence, payload);

  const int64_t sent = NowMs();
  FBinding->SendTo(address, 0, request.data(), static_cast<int>(request.size()));
  if (FSocketKind == TVrIcmpSocketKind::skDatagram) {
    // The system bound the socket with the send: its port is the identifier.
    FBinding->RefreshLocal();
    FIdentifier = static_cast<uint16_t>(FBinding->Port());
  }
  const int64_t deadline = FReceiveTimeout < 0 ? INT64_MAX : sent + FReceiveTimeout;
  if (!ReceiveReply(address, sequence, deadline, sent)) {
    FReplyStatus = TReplyStatus{};
    FReplyStatus.SequenceId = sequence;
    FReplyStatus.ReplyStatusType = TReplyStatusTypes::rsTimeOut;
  }
  if (OnReply) OnReply(this, FReplyStatus);
}

bool TVrIcmpClient::ReceiveReply(const std::string& AAddress, uint16_t ASequence, int64_t ADeadlineMs,
                                 int64_t ASentMs) {
  if (FReceiveBuffer.empty()) FReceiveBuffer.resize(kReceiveBufferSize);
  TVrStack& stack = *GlobalStack();
  const bool v6 = FSocketFamily == Vr_AF_INET6;
  const bool raw = FSocketKind == TVrIcmpSocketKind::skRaw;
  for (;;) {
    int wait = WaitForever;
    if (ADeadlineMs != INT64_MAX) wait = static_cast<int>(std::clamp<int64_t>(ADeadlineMs - NowMs(), 0, INT_MAX));
    if (!FBinding->WaitReadable(wait)) {
      if (wait == WaitForever) continue;
      return false;
    }
    std::string from;
    int port = 0;
    int timeToLive = -1;
    const TVrSocketHandle::TUse use = FBinding->Use();
    const int n = stack.SockReceiveMessage(use.Handle(), FReceiveBuffer.data(), static_cast<int>(FReceiveBuffer.size()),
                                           0, from, port, timeToLive);
    stack.CheckResult(n);
    TVrIcmpMessage message;
    if (!ParseIcmpMessage(std::string_view(FReceiveBuffer.data(), static_cast<size_t>(n)), raw && !v6, message))
      continue;
    // The system checks the checksum of what reaches a datagram socket, but hands a raw
    // socket every message as it came: a damaged (or carelessly forged) reply is no answer.
    // ICMPv6's checksum covers the IPv6 header's addresses, which the system checks for
    // either kind of socket before it delivers.
    if (!message.ChecksumValid && !v6) continue;
    const uint8_t echoReply = v6 ? kIcmpV6EchoReply : kIcmpEchoReply;
    // Our own request looped back, other pingers' replies, a late reply to an earlier
    // request: none of them answers this one.
    if (message.Type != echoReply || message.Identifier != FIdentifier || message.Sequence != ASequence ||
        from != AAddress)
      continue;
    if (message.TimeToLive < 0) message.TimeToLive = timeToLive;
    FReplyStatus.BytesReceived = message.Size;
    FReplyStatus.FromIpAddress = from;
    FReplyStatus.SequenceId = message.Sequence;
    FReplyStatus.TimeToLive = static_cast<uint8_t>(std::clamp(message.TimeToLive, 0, 255));
    FReplyStatus.MsRoundTripTime = static_cast<uint32_t>(std::max<int64_t>(NowMs() - ASentMs, 0));
    FReplyStatus.ReplyStatusType = TReplyStatusTypes::rsEcho;
    return true;
  }
}

} // namespace vorn
