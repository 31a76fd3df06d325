#include "vornlib/server/VrMappedPortTCP.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrTCPClient.h"

namespace vorn {

namespace {

using TClock = std::chrono::steady_clock;

// The longest that bytes the relay holds may wait for the side they go to (SendTimeOut).
constexpr int32_t kRelaySendTimeOutMs = 60000;
// The pieces in which the arrival times of held bytes are kept, as a share of the send
// time-out: bytes that arrive within one piece of time count as old as the first of them.
constexpr int kArrivalSlices = 8;

// One direction of a relay: what came from From and has not yet gone to To.
struct TRelayDirection {
  TVrSocket From;
  TVrSocket To;
  std::unique_ptr<char[]> Buffer;
  size_t Size;
  size_t Start = 0;
  size_t End = 0;
  bool Ended = false;    // From has sent its last byte
  bool ShutDown = false; // To has been told so
  // When the held bytes came: the end of each stretch and the time its first byte came,
  // oldest first. Kept only under a send time-out; a few entries (stretches are a slice of
  // the time-out long, and a stretch older than the time-out ends the relay).
  std::deque<std::pair<size_t, TClock::time_point>> Arrivals;

  TRelayDirection(TVrSocket AFrom, TVrSocket ATo, size_t ASize)
      : From(AFrom), To(ATo), Buffer(std::make_unique_for_overwrite<char[]>(ASize)), Size(ASize) {}
  bool Pending() const { return End > Start; }
  bool WantsInput() const { return !Ended && End < Size; }
  bool Done() const { return Ended && ShutDown; }
};

// The time limits of one relay, and when it last moved a byte.
struct TRelayClock {
  TClock::duration SendTimeOut; // zero: none
  TClock::duration IdleTimeOut; // zero: none
  TClock::time_point LastMoved = TClock::now();

  // The earliest moment a limit is reached; max() when there is none.
  TClock::time_point NextLimit(const TRelayDirection* const (&ADirections)[2]) const {
    TClock::time_point limit = TClock::time_point::max();
    if (IdleTimeOut > TClock::duration::zero()) limit = LastMoved + IdleTimeOut;
    if (SendTimeOut > TClock::duration::zero())
      for (const TRelayDirection* d : ADirections)
        if (d->Pending() && !d->Arrivals.empty()) limit = std::min(limit, d->Arrivals.front().second + SendTimeOut);
    return limit;
  }
};

bool Listed(const TVrSocketList& AList, TVrSocket ASocket) {
  return std::find(AList.begin(), AList.end(), ASocket) != AList.end();
}

// Passes the end on once everything before it went; false when the shutdown failed.
bool PassEndOn(TVrStack& AStack, TRelayDirection& ADirection) {
  if (!ADirection.Ended || ADirection.Pending() || ADirection.ShutDown) return true;
  ADirection.ShutDown = true;
  return AStack.SockShutdown(ADirection.To, Vr_SD_SEND) != Vr_SOCKET_ERROR;
}

// Sends what is pending as far as the receiver takes it now; false when the send failed.
bool Drain(TVrStack& AStack, TRelayDirection& ADirection, TRelayClock& AClock) {
  const int n = AStack.SockSend(ADirection.To, ADirection.Buffer.get() + ADirection.Start,
                                static_cast<int>(ADirection.End - ADirection.Start), Vr_MSG_DONTWAIT);
  if (n < 0) return AStack.LastSocketError() == Vr_WSAEWOULDBLOCK;
  if (n > 0) AClock.LastMoved = TClock::now();
  ADirection.Start += static_cast<size_t>(n);
  while (!ADirection.Arrivals.empty() && ADirection.Arrivals.front().first <= ADirection.Start)
    ADirection.Arrivals.pop_front();
  if (ADirection.Start == ADirection.End) {
    ADirection.Start = ADirection.End = 0;
    ADirection.Arrivals.clear();
  }
  return PassEndOn(AStack, ADirection);
}

// Takes in what the sender has; false when the receive failed (a reset).
bool Fill(TVrStack& AStack, TRelayDirection& ADirection, TRelayClock& AClock) {
  const int n = AStack.SockReceive(ADirection.From, ADirection.Buffer.get() + ADirection.End,
                                   static_cast<int>(ADirection.Size - ADirection.End), 0);
  if (n < 0) return false;
  AClock.LastMoved = TClock::now();
  if (n == 0) {
    ADirection.Ended = true;
    return PassEndOn(AStack, ADirection);
  }
  ADirection.End += static_cast<size_t>(n);
  if (AClock.SendTimeOut > TClock::duration::zero()) {
    auto& arrivals = ADirection.Arrivals;
    if (!arrivals.empty() && AClock.LastMoved - arrivals.back().second < AClock.SendTimeOut / kArrivalSlices)
      arrivals.back().first = ADirection.End;
    else arrivals.emplace_back(ADirection.End, AClock.LastMoved);
  }
  return true;
}

// Relays between the two connected sockets until both directions ended, a socket failed,
// AClient was closed from elsewhere (the server ending its peers), bytes waited for their
// receiver longer than the send time-out, or nothing moved for the idle time-out.
void Relay(TVrTCPConnection& AClient, TVrTCPConnection& AMapped, size_t ABufferSize, TRelayClock AClock) {
  // Held for the whole relay, so that a close from another thread shuts the client's
  // socket down without its number going to another socket under the relay's feet.
  const TVrSocketHandle::TUse client = AClient.SocketHandle()->Use();
  const TVrSocketHandle::TUse mapped = AMapped.SocketHandle()->Use();
  if (!client || !mapped) return;
  TVrStack& stack = *GlobalStack();
  TRelayDirection up(client.Handle(), mapped.Handle(), ABufferSize);
  TRelayDirection down(mapped.Handle(), client.Handle(), ABufferSize);
  TRelayDirection* const directions[2] = {&up, &down};
  const TRelayDirection* const watched[2] = {&up, &down};
  TVrSocketList reads, writes, errors;
  for (;;) {
    reads.clear();
    writes.clear();
    errors.clear();
    for (TRelayDirection* d : directions) {
      if (d->WantsInput()) reads.push_back(d->From);
      if (d->Pending()) writes.push_back(d->To);
    }
    if (reads.empty() && writes.empty()) return; // both directions ended and went on
    int wait = WaitForever;
    if (const TClock::time_point limit = AClock.NextLimit(watched); limit != TClock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - TClock::now()).count();
      if (left <= 0) return; // a time-out: the relay ends, and both connections with it
      wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    // The client's socket is watched for failures while it is neither read nor written,
    // so that a reset, or the server ending its peers, ends a relay that waits on the
    // other side. Not once its sending side is shut down: a client that ends its side too
    // then reports a hang-up for ever, although the bytes it sent before may still wait to
    // be read. (The mapped side needs no watch: a failure there shows at the next read or
    // write, and the client's end leads to one.)
    if (!down.ShutDown && !Listed(reads, client.Handle()) && !Listed(writes, client.Handle()))
      errors.push_back(client.Handle());
    const int ready = stack.SockSelect(&reads, &writes, &errors, wait);
    if (!AClient.SocketHandle()->HandleAllocated()) return;
    // A failure, an error on a socket, a hang-up that the lists do not show, or a time-out
    // (a wait that ends with nothing ready is one: it lasts until the nearest limit).
    if (ready <= 0 || !errors.empty()) return;
    for (TRelayDirection* d : directions)
      if (Listed(writes, d->To) && !Drain(stack, *d, AClock)) return;
    for (TRelayDirection* d : directions)
      if (Listed(reads, d->From) && !Fill(stack, *d, AClock)) return;
  }
}

} // namespace

TVrMappedPortTCP::TVrMappedPortTCP(TComponent* AOwner) : TVrTCPServer(AOwner) { SetSendTimeOut(kRelaySendTimeOutMs); }

TVrMappedPortTCP::~TVrMappedPortTCP() {
  try {
    DeactivateAndWait();
  } catch (...) {
    // A close handler's failure has no one to go to during destruction.
  }
}

std::string TVrMappedPortTCP::MappedHost() const {
  std::lock_guard<std::mutex> lock(FMappedHostLock);
  return FMappedHost;
}

void TVrMappedPortTCP::SetMappedHost(const std::string& AValue) {
  std::lock_guard<std::mutex> lock(FMappedHostLock);
  FMappedHost = AValue;
}

bool TVrMappedPortTCP::FireExecute(TVrPeerThread* AThread) {
  TVrTCPServerConnection& client = *AThread->Connection();
  TVrTCPClient mapped(nullptr);
  try {
    mapped.SetHost(MappedHost());
    mapped.SetPort(MappedPort());
    // A relay adds no delay of its own to what it passes on.
    mapped.SetUseNagle(false);
    mapped.Connect();
    const int32_t on = 1;
    client.SocketHandle()->SetOption(Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &on, sizeof on);
    TRelayClock clock{std::chrono::milliseconds(std::max(SendTimeOut(), 0)),
                      std::chrono::milliseconds(std::max(IdleTimeOut(), 0))};
    Relay(client, mapped, static_cast<size_t>(RelayBufferSize()), clock);
  } catch (...) {
    // An unreachable mapped host, or a socket that failed on the way: the relay ends.
  }
  try {
    mapped.Disconnect();
  } catch (...) {
  }
  try {
    client.Disconnect();
  } catch (...) {
  }
  return true;
}

} // namespace vorn
