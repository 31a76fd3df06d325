#pragma once
// The ICMP echo client: sends one echo request to a host, waits for the matching reply and
// reports it (or that none came in time) through OnReply, in the manner of the classic ping
// tool. It uses an unprivileged datagram ICMP socket where the system allows one
// (net.ipv4.ping_group_range holds the user's group) and a raw ICMP socket otherwise, which
// needs CAP_NET_RAW.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrSocketHandle.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrIcmpError, EVrException);
/// Neither kind of ICMP socket may be opened by this process.
VR_DECLARE_EXCEPTION(EVrIcmpNotPermitted, EVrIcmpError);

// --- echo packets, as plain code over bytes ---

inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpEchoRequest = 8;
/// ICMPv6's echo types.
inline constexpr uint8_t kIcmpV6EchoRequest = 128;
inline constexpr uint8_t kIcmpV6EchoReply = 129;
/// The ICMP header: type, code, checksum, identifier, sequence number.
inline constexpr size_t kIcmpHeaderSize = 8;

/// The Internet checksum (one's complement of the one's-complement sum of 16-bit words).
uint16_t IcmpChecksum(std::string_view AData);
/// An echo request with a correct checksum: the header, then APayload.
std::string BuildIcmpEchoRequest(uint16_t AIdentifier, uint16_t ASequence, std::string_view APayload);
/// An ICMPv6 echo request: type 128, the checksum field zero. ICMPv6's checksum covers the
/// addresses of the IPv6 header too, which only the system knows, and it fills it in for
/// both kinds of socket.
std::string BuildIcmpV6EchoRequest(uint16_t AIdentifier, uint16_t ASequence, std::string_view APayload);

/// What an ICMP message says, as far as an echo client cares.
struct TVrIcmpMessage {
  uint8_t Type = 0;
  uint8_t Code = 0;
  uint16_t Identifier = 0;
  uint16_t Sequence = 0;
  /// The bytes of the ICMP message (header and data).
  int Size = 0;
  /// From the IP header in front of it; -1 when there was none.
  int TimeToLive = -1;
  /// The message's checksum matches its bytes. A raw socket delivers what the wire
  /// carried, unchecked, so a message without it must not be believed.
  bool ChecksumValid = false;
};
/// Reads an ICMP message, behind its IP header when AWithIPHeader (as raw IPv4 sockets
/// deliver it; IPv6 ones never hand over the header). False for anything too short or not IPv4 ICMP to hold one; a
/// message with a wrong checksum is read too, with ChecksumValid false.
bool ParseIcmpMessage(std::string_view APacket, bool AWithIPHeader, TVrIcmpMessage& AMessage);

// --- the component ---

enum class TReplyStatusTypes : uint8_t {
  /// The echo reply arrived.
  rsEcho,
  /// No matching reply came within ReceiveTimeout.
  rsTimeOut,
};

/// What one Ping found. For a time-out only SequenceId (the request's) and
/// ReplyStatusType are meaningful; the rest is zero or empty.
struct TReplyStatus {
  /// Bytes of the ICMP reply (header and data).
  int BytesReceived = 0;
  /// The address the reply came from (dotted, or IPv6 text).
  std::string FromIpAddress;
  uint16_t SequenceId = 0;
  uint8_t TimeToLive = 0;
  /// Milliseconds from the send to the reply.
  uint32_t MsRoundTripTime = 0;
  TReplyStatusTypes ReplyStatusType = TReplyStatusTypes::rsTimeOut;
};

using TOnReplyEvent = std::function<void(TObject* ASender, const TReplyStatus& AReplyStatus)>;

/// The kind of ICMP socket the client holds.
enum class TVrIcmpSocketKind : uint8_t { skNone, skDatagram, skRaw };

/// One ICMP echo exchange at a time with Host. The socket is opened by the first Ping and
/// kept until the component goes (or CloseSocket).
///
/// Threads: used by the thread that calls it; Ping blocks that thread for at most
/// ReceiveTimeout after the name lookup (with anti-freeze slices when an anti-freeze is
/// active), and fires OnReply on it. Not copyable.
class TVrIcmpClient : public TVrComponent {
public:
  explicit TVrIcmpClient(TComponent* AOwner);
  ~TVrIcmpClient() override;

  /// The host to ping: a name, a dotted IPv4 address or an IPv6 address (in brackets or
  /// not), which gets ICMPv6 echo requests.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  /// Milliseconds to wait for each reply (default 5000); WaitForever or any other negative
  /// value waits without limit.
  int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t AValue) { FReceiveTimeout = AValue; }
  /// Bytes of data after the header of each request (default 56, so 64-byte messages).
  /// Throws EVrIcmpError for a size outside 0 to 65507 - 8.
  int32_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int32_t AValue);

  /// Sends one echo request (the next sequence number) to Host and waits for its reply:
  /// only an echo reply from Host with this client's identifier, that sequence number and a
  /// checksum that matches counts, so other pingers' replies, late answers to earlier
  /// requests and damaged replies are passed over. Fills ReplyStatus (rsEcho, or rsTimeOut
  /// once ReceiveTimeout has passed) and fires OnReply with it. Blocks.
  ///
  /// Throws EVrIcmpNotPermitted when neither a datagram nor a raw ICMP socket may be
  /// opened; EVrSocketError when Host cannot be resolved or the send or receive fails
  /// (an address no route leads to, say).
  virtual void Ping();

  /// The result of the last Ping.
  const TReplyStatus& ReplyStatus() const { return FReplyStatus; }
  /// The kind of socket the client holds (skNone before the first Ping).
  TVrIcmpSocketKind SocketKind() const { return FSocketKind; }
  /// The identifier the requests go out with; for a datagram socket the system's, known
  /// after the first send.
  uint16_t Identifier() const { return FIdentifier; }
  /// Closes the socket; the next Ping opens one again.
  void CloseSocket();

  /// Fired by Ping on its thread, for a reply and for a time-out alike.
  TOnReplyEvent OnReply;

protected:
  /// Opens a datagram ICMP socket, or a raw one when the system refuses that; throws as
  /// Ping.
  virtual void OpenSocket();

private:
  // Waits for the reply to ASequence until ADeadline; true with FReplyStatus filled.
  bool ReceiveReply(const std::string& AAddress, uint16_t ASequence, int64_t ADeadlineMs, int64_t ASentMs);

  std::string FHost;
  int32_t FReceiveTimeout = 5000;
  int32_t FPacketSize = 56;
  std::unique_ptr<TVrSocketHandle> FBinding;
  TVrIcmpSocketKind FSocketKind = TVrIcmpSocketKind::skNone;
  // The family of the next socket and of the open one (Vr_AF_INET or Vr_AF_INET6).
  int FFamily = Vr_AF_INET;
  int FSocketFamily = 0;
  uint16_t FIdentifier = 0;
  uint16_t FSequence = 0;
  TReplyStatus FReplyStatus;
  std::vector<char> FReceiveBuffer;
};

} // namespace vorn
