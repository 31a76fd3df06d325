#include "vornlib/core/VrSocketHandle.h"

#include "vornlib/core/VrAntiFreezeBase.h"
#include "vornlib/core/VrResourceStrings.h"

#include <algorithm>
#include <chrono>
#include <typeinfo>

namespace vorn {

// The open descriptor, shared by the handle and by every call in progress on it. The last
// holder releases it, so a close from another thread never frees a number still in use.
struct TVrSocketHandle::TUse::TDescriptor {
  explicit TDescriptor(TVrSocket ASocket) : Socket(ASocket) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    // The stack lives while any component does; a handle that outlives them all has no
    // stack left to close through and leaves its descriptor to the process's end.
    if (TVrStack* stack = GlobalStack()) stack->SockClose(Socket);
  }
  const TVrSocket Socket;
};

namespace {

// The stack exists only while a component does: a handle used without one (made on its
// own before the first component, or still open after the last) raises rather than
// reaching for none.
TVrStack& Stack() {
  TVrStack* stack = GlobalStack();
  if (stack == nullptr) throw EVrNoSocketStack(RSNoSocketStack);
  return *stack;
}

} // namespace

TVrSocket TVrSocketHandle::TUse::Handle() const { return FDescriptor ? FDescriptor->Socket : Vr_INVALID_SOCKET; }

// --- TVrSocketHandle ---

TVrSocketHandle::TVrSocketHandle(TCollection* ACollection) : TCollectionItem(ACollection) {
  ClearHandle(true);
  if (auto* handles = dynamic_cast<TVrSocketHandles*>(ACollection)) FPort = handles->DefaultPort();
}

TVrSocketHandle::~TVrSocketHandle() { CloseSocketHandle(true); }

void TVrSocketHandle::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVrSocketHandle*>(ASource);
  if (source && typeid(*source) == typeid(*this)) {
    if (source == this) return;
    std::scoped_lock g(FLock, source->FLock);
    FIP = source->FIP;
    FBothFamilies = source->FBothFamilies;
    FPort = source->FPort;
    FPeerIP = source->FPeerIP;
    FPeerPort = source->FPeerPort;
    return;
  }
  TCollectionItem::Assign(ASource);
}

TVrSocketHandle::TUse TVrSocketHandle::Use() const {
  std::lock_guard<std::mutex> g(FLock);
  return TUse(FDescriptor);
}

std::shared_ptr<TVrSocketHandle::TUse::TDescriptor> TVrSocketHandle::TakeDescriptor(bool AResetLocal) {
  // The addresses go with the descriptor in one step: a closer on another thread must not
  // clear what the owner thread sets up for a socket it opens right after this one closed.
  std::lock_guard<std::mutex> g(FLock);
  FHandle.store(Vr_INVALID_SOCKET, std::memory_order_release);
  std::shared_ptr<TUse::TDescriptor> descriptor = std::move(FDescriptor);
  if (descriptor) ClearAddresses(AResetLocal);
  return descriptor;
}

void TVrSocketHandle::ClearAddresses(bool AResetLocal) {
  if (AResetLocal) {
    FIP.clear();
    FBothFamilies = false;
    FPort = 0;
  }
  FPeerIP.clear();
  FPeerPort = 0;
}

void TVrSocketHandle::SetDescriptor(TVrSocket ASocket) {
  auto descriptor = std::make_shared<TUse::TDescriptor>(ASocket);
  std::shared_ptr<TUse::TDescriptor> previous;
  {
    std::lock_guard<std::mutex> g(FLock);
    previous = std::move(FDescriptor);
    FDescriptor = std::move(descriptor);
    FHandle.store(ASocket, std::memory_order_release);
  }
}

void TVrSocketHandle::AllocateSocket(int AType, int AProtocol, int AFamily) {
  CloseSocketHandle(true);
  SetDescriptor(Stack().AllocSocket(AType, AProtocol, AFamily));
}

void TVrSocketHandle::AllocateSocketForIP(int AType, int AProtocol) {
  std::string ip;
  int32_t port;
  {
    std::lock_guard<std::mutex> g(FLock);
    ip = FBothFamilies ? std::string() : FIP;
    port = FPort;
  }
  TVrStack& stack = Stack();
  const int family = TVrStack::AddressFamily(ip);
  if (family == Vr_AF_INET6 || ip.empty()) {
    CloseSocketHandle(true);
    const TVrSocket socket = stack.SockCreate(Vr_PF_INET6, AType, AProtocol);
    if (socket != Vr_INVALID_SOCKET) {
      SetDescriptor(socket);
      // "::" is IPv6 alone, as "0.0.0.0" is IPv4 alone; "" is both. Set either way, since
      // the system's default can be either.
      const int32_t only = ip.empty() ? 0 : 1;
      SetOption(Vr_IPPROTO_IPV6, Vr_IPV6_V6ONLY, &only, sizeof(only));
    } else if (!ip.empty() || stack.LastSocketError() != Vr_WSAEAFNOSUPPORT) {
      throw EVrInvalidSocket(RSCannotAllocateSocket);
    } else {
      // A system without IPv6: every address is an IPv4 one.
      AllocateSocket(AType, AProtocol, Vr_AF_INET);
    }
  } else {
    AllocateSocket(AType, AProtocol, Vr_AF_INET);
  }
  std::lock_guard<std::mutex> g(FLock);
  FIP = ip;
  FPort = port;
}

int TVrSocketHandle::SocketFamily() {
  int family = 0;
  std::string ip;
  int port = 0;
  TUse use = Use();
  Stack().SockLocalName(use.Handle(), family, ip, port);
  return family;
}

bool TVrSocketHandle::ReplaceDescriptor(const std::shared_ptr<TUse::TDescriptor>& AExpected,
                                        const std::shared_ptr<TUse::TDescriptor>& ANew) {
  std::lock_guard<std::mutex> g(FLock);
  if (FDescriptor != AExpected) return false;
  FDescriptor = ANew;
  FHandle.store(ANew ? ANew->Socket : Vr_INVALID_SOCKET, std::memory_order_release);
  return true;
}

void TVrSocketHandle::BindSocket(TVrSocket ASocket, const std::string& AIP, int APort) {
  TVrStack& stack = Stack();
  if (stack.CheckResult(stack.SockBind(ASocket, Vr_AF_INET, AIP, APort), {Vr_WSAEADDRINUSE}))
    throw EVrCouldNotBindSocket(RSCouldNotBindSocket);
}

void TVrSocketHandle::ConnectToFirst(const std::vector<std::string>& AAddresses, int APort, int AStaggerMs,
                                     const TConnectAttemptSetup& ASetup, int ATimeOutMs) {
  using TClock = std::chrono::steady_clock;
  // At most this many attempts wait at once: one wait covers them all.
  constexpr size_t kMaxPending = 16;
  constexpr int kCloseCheckMs = 200;
  TVrStack& stack = Stack();
  if (AAddresses.empty()) stack.RaiseSocketFailure(Vr_WSANO_DATA);
  CloseSocketHandle(true);
  if (AAddresses.size() == 1) {
    // Nothing to stagger to: the plain blocking connect, which a close from another thread
    // ends as it ends any other call on the socket.
    const std::string& address = AAddresses.front();
    AllocateSocket(Vr_SOCK_STREAM, 0, TVrStack::AddressFamily(address) == Vr_AF_INET6 ? Vr_AF_INET6 : Vr_AF_INET);
    AssignPeer(address, APort);
    {
      TUse use = Use();
      if (ASetup) ASetup(use.Handle(), address);
    }
    if (ATimeOutMs <= 0) {
      stack.CheckResult(Connect(Vr_AF_INET));
      return;
    }
    // A blocking connect ends with the send time-out; cleared again once connected.
    const uint32_t ms = static_cast<uint32_t>(ATimeOutMs);
    SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &ms, sizeof ms);
    const int result = Connect(Vr_AF_INET);
    if (result != 0 && stack.LastSocketError() == Vr_WSAEINPROGRESS) stack.RaiseSocketFailure(Vr_WSAETIMEDOUT);
    stack.CheckResult(result);
    const uint32_t none = 0;
    SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &none, sizeof none);
    return;
  }

  struct TAttempt {
    std::shared_ptr<TUse::TDescriptor> Descriptor;
    std::string Address;
  };
  std::vector<TAttempt> pending;
  // The attempt whose socket the handle holds, so that a close from another thread shows.
  std::shared_ptr<TUse::TDescriptor> held;
  size_t next = 0;
  int lastError = Vr_WSAECONNREFUSED;
  TClock::time_point nextStart = TClock::now();
  const bool bounded = ATimeOutMs > 0;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(bounded ? ATimeOutMs : 0);
  auto cancelled = [&] { stack.RaiseSocketFailure(Vr_WSAECONNABORTED); };
  auto hold = [&](const std::shared_ptr<TUse::TDescriptor>& ADescriptor, const std::string& AAddress) {
    if (!ReplaceDescriptor(held, ADescriptor)) cancelled();
    held = ADescriptor;
    AssignPeer(AAddress, APort);
  };
  // The winner becomes the handle's socket, blocking again like one connected directly.
  auto won = [&](const std::shared_ptr<TUse::TDescriptor>& ADescriptor, const std::string& AAddress) {
    if (held != ADescriptor) hold(ADescriptor, AAddress);
    pending.clear();
    stack.CheckResult(stack.SockSetNonBlocking(ADescriptor->Socket, false));
    RefreshLocal();
    RefreshPeer();
  };

  try {
    for (;;) {
      // The next attempt starts when none is pending, or the stagger has passed.
      if (next < AAddresses.size() && pending.size() < kMaxPending && (pending.empty() || TClock::now() >= nextStart)) {
        const std::string& address = AAddresses[next++];
        const int family = TVrStack::AddressFamily(address) == Vr_AF_INET6 ? Vr_AF_INET6 : Vr_AF_INET;
        auto descriptor = std::make_shared<TUse::TDescriptor>(stack.AllocSocket(Vr_SOCK_STREAM, 0, family));
        if (pending.empty()) hold(descriptor, address);
        if (ASetup) ASetup(descriptor->Socket, address);
        if (held == descriptor && !ReplaceDescriptor(held, held)) cancelled();
        stack.CheckResult(stack.SockSetNonBlocking(descriptor->Socket, true));
        nextStart = TClock::now() + std::chrono::milliseconds(std::max(AStaggerMs, 0));
        if (stack.SockConnect(descriptor->Socket, Vr_AF_INET, address, APort) == 0) {
          won(descriptor, address);
          return;
        }
        const int error = stack.LastSocketError();
        if (error == Vr_WSAEINPROGRESS || error == Vr_WSAEWOULDBLOCK) {
          pending.push_back({descriptor, address});
        } else {
          lastError = error;
          nextStart = TClock::now(); // a failure makes way for the next at once
        }
        continue;
      }
      if (pending.empty()) stack.RaiseSocketFailure(lastError);

      // A close that came just before the connect began shuts down nothing (the socket was
      // not connecting yet), so the wait is cut into slices that look for it.
      int wait = kCloseCheckMs;
      if (next < AAddresses.size() && pending.size() < kMaxPending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - TClock::now()).count();
        wait = static_cast<int>(std::clamp<int64_t>(left, 0, kCloseCheckMs));
      }
      if (bounded) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) stack.RaiseSocketFailure(Vr_WSAETIMEDOUT);
        wait = static_cast<int>(std::min<int64_t>(wait, left));
      }
      TVrSocketList writable;
      for (const TAttempt& a : pending) writable.push_back(a.Descriptor->Socket);
      stack.CheckResult(stack.SockSelect(nullptr, &writable, nullptr, wait));
      if (!ReplaceDescriptor(held, held)) cancelled();
      bool failed = false;
      for (TVrSocket ready : writable) {
        auto it = std::find_if(pending.begin(), pending.end(),
                               [ready](const TAttempt& a) { return a.Descriptor->Socket == ready; });
        if (it == pending.end()) continue;
        if (stack.SockConnectResult(ready) == 0) {
          const TAttempt winner = *it;
          won(winner.Descriptor, winner.Address);
          return;
        }
        lastError = stack.LastSocketError();
        pending.erase(it);
        failed = true;
      }
      if (failed) {
        nextStart = TClock::now();
        // The handle takes a socket still trying, so that a close reaches the connect.
        const bool heldPending = std::any_of(pending.begin(), pending.end(),
                                             [&](const TAttempt& a) { return a.Descriptor == held; });
        if (!heldPending && !pending.empty()) hold(pending.front().Descriptor, pending.front().Address);
      }
    }
  } catch (...) {
    // The handle keeps the socket of its last attempt, as after a failed direct connect,
    // for the caller's disconnect to close; the other attempts end here.
    pending.clear();
    throw;
  }
}

void TVrSocketHandle::CloseSocketHandle(bool AResetLocal) {
  std::shared_ptr<TUse::TDescriptor> descriptor = TakeDescriptor(AResetLocal);
  if (!descriptor) return;
  // Both directions: the peer gets its FIN as before, and every wait or receive blocked on
  // this socket in another thread returns now rather than when the peer speaks.
  if (TVrStack* stack = GlobalStack()) stack->SockShutdown(descriptor->Socket, Vr_SD_BOTH);
  // Released here unless a call in progress still holds it.
}

void TVrSocketHandle::ClearHandle(bool AResetLocal) {
  std::shared_ptr<TUse::TDescriptor> released;
  std::lock_guard<std::mutex> g(FLock);
  released = std::move(FDescriptor);
  FHandle.store(Vr_INVALID_SOCKET, std::memory_order_release);
  ClearAddresses(AResetLocal);
}

int TVrSocketHandle::Connect(int AFamily) {
  int result;
  {
    TUse use = Use();
    result = Stack().SockConnect(use.Handle(), AFamily, PeerIP(), PeerPort());
  }
  if (result != Vr_SOCKET_ERROR) {
    RefreshLocal();
    RefreshPeer();
  }
  return result;
}

int TVrSocketHandle::ReceiveFrom(void* ABuffer, int ALength, int AFlags, std::string& AIP, int& APort) {
  TUse use = Use();
  return Stack().SockReceiveFrom(use.Handle(), ABuffer, ALength, AFlags, AIP, APort);
}

int TVrSocketHandle::Send(const void* ABuffer, int ALength, int AFlags) {
  TUse use = Use();
  return Stack().SockSend(use.Handle(), ABuffer, ALength, AFlags);
}

int TVrSocketHandle::Receive(void* ABuffer, int ALength, int AFlags) {
  TUse use = Use();
  // Closed here, perhaps by another thread while this one was on its way: the stream ends.
  if (!use) return 0;
  return Stack().SockReceive(use.Handle(), ABuffer, ALength, AFlags);
}

void TVrSocketHandle::SetOption(int ALevel, int AOptionName, const void* AValue, int AValueLength) {
  TUse use = Use();
  Stack().CheckResult(Stack().SockSetOption(use.Handle(), ALevel, AOptionName, AValue, AValueLength));
}

void TVrSocketHandle::Bind() {
  const std::string ip = IP();
  {
    TUse use = Use();
    BindSocket(use.Handle(), ip, Port());
  }
  RefreshLocal();
  // Every address of both families reads as every address always has, not as IPv6's "::";
  // the handle remembers that it meant both, for the next socket it opens.
  std::lock_guard<std::mutex> g(FLock);
  if (ip.empty() && FIP == "::") {
    FIP = "0.0.0.0";
    FBothFamilies = true;
  }
}

void TVrSocketHandle::Listen(int ABacklog) {
  TUse use = Use();
  Stack().CheckResult(Stack().SockListen(use.Handle(), ABacklog));
}

void TVrSocketHandle::Accept(TVrSocket AListener) {
  if (!AcceptWaiting(AListener)) Stack().RaiseSocketFailure(Vr_WSAEWOULDBLOCK);
}

bool TVrSocketHandle::AcceptWaiting(TVrSocket AListener) {
  std::string ip;
  int port = 0;
  TVrSocket socket = Stack().SockAccept(AListener, ip, port);
  if (socket == Vr_INVALID_SOCKET && Stack().LastSocketError() == Vr_WSAEWOULDBLOCK) return false;
  Stack().CheckResult(socket);
  SetDescriptor(socket);
  RefreshLocal();
  // The client's address as the accept gave it: asking the socket again fails (not
  // connected) for a client that reset before it was accepted, which must not make the
  // accept fail, nor end a server's listener. Its first read reports the reset.
  AssignPeer(ip, port);
  return true;
}

void TVrSocketHandle::SetNonBlocking(bool AValue) {
  TUse use = Use();
  Stack().CheckResult(Stack().SockSetNonBlocking(use.Handle(), AValue));
}

void TVrSocketHandle::Accept(TVrSocketHandle& AListener) {
  TUse listener = AListener.Use();
  if (!listener) Stack().RaiseSocketFailure(Vr_WSAESHUTDOWN);
  Accept(listener.Handle());
}

void TVrSocketHandle::AssignPeer(const std::string& AIP, int APort) {
  std::lock_guard<std::mutex> g(FLock);
  FPeerIP = AIP;
  FPeerPort = APort;
}

void TVrSocketHandle::SendTo(const std::string& AIP, int APort, const void* ABuffer, int ACount) {
  TVrStack& stack = Stack();
  int sent;
  {
    TUse use = Use();
    sent = stack.SockSendTo(use.Handle(), ABuffer, ACount, 0, AIP, APort);
  }
  if (sent == Vr_SOCKET_ERROR) {
    const int error = stack.LastSocketError();
    if (error == Vr_WSAEMSGSIZE) throw EVrPackageSizeTooBig(RSPackageSizeTooBig);
    stack.RaiseSocketFailure(error);
  }
  if (sent != ACount) throw EVrNotAllBytesSent(RSNotAllBytesSent);
}

bool TVrSocketHandle::SelectReadable(int ATimeout) {
  TUse use = Use();
  // Closed meanwhile: readable, so that the receive that follows reports the close at once.
  if (!use) return true;
  TVrSocketList sockets{use.Handle()};
  return Stack().SockSelect(&sockets, nullptr, nullptr, ATimeout) == 1;
}

bool TVrSocketHandle::WaitSlice(int ATimeout) {
  const bool readable = SelectReadable(ATimeout);
  TVrAntiFreezeBase::DoProcess(!readable, false);
  return readable;
}

bool TVrSocketHandle::WaitReadable(int ATimeout) {
  if (!HandleAllocated()) throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
  if (ATimeout < 0) ATimeout = WaitForever;
  int idle = 0;
  if (!TVrAntiFreezeBase::ActiveIdleTimeOut(idle)) return WaitSlice(ATimeout);
  // Slices of at most IdleTimeOut, the odd remainder first, each followed by the
  // anti-freeze's turn. The idle time is read anew before every full slice, as the
  // anti-freeze may change it (or go away) while it runs.
  auto nextIdle = [&idle] {
    int value;
    if (TVrAntiFreezeBase::ActiveIdleTimeOut(value)) idle = value;
    return idle < 1 ? 1 : idle;
  };
  if (ATimeout == WaitForever) {
    for (;;) {
      if (WaitReadable(nextIdle())) return true;
    }
  }
  const int first = idle < 1 ? 1 : idle;
  if (ATimeout <= first) return WaitSlice(ATimeout);
  const int fullSlices = (ATimeout - 1) / first;
  if (WaitSlice(ATimeout - fullSlices * first)) return true;
  for (int i = 0; i < fullSlices; ++i)
    if (WaitSlice(nextIdle())) return true;
  return false;
}

void TVrSocketHandle::RefreshLocal() { RefreshAddress(false); }

void TVrSocketHandle::RefreshPeer() { RefreshAddress(true); }

void TVrSocketHandle::RefreshAddress(bool APeer) {
  int family = 0;
  std::string ip;
  int port = 0;
  {
    TUse use = Use();
    if (APeer) Stack().SockPeerName(use.Handle(), family, ip, port);
    else Stack().SockLocalName(use.Handle(), family, ip, port);
  }
  std::lock_guard<std::mutex> g(FLock);
  (APeer ? FPeerIP : FIP) = std::move(ip);
  (APeer ? FPeerPort : FPort) = port;
}

std::string TVrSocketHandle::IP() const {
  std::lock_guard<std::mutex> g(FLock);
  return FIP;
}

void TVrSocketHandle::SetIP(const std::string& AValue) {
  std::lock_guard<std::mutex> g(FLock);
  FIP = AValue;
  FBothFamilies = false;
}

int32_t TVrSocketHandle::Port() const {
  std::lock_guard<std::mutex> g(FLock);
  return FPort;
}

void TVrSocketHandle::SetPort(int32_t AValue) {
  std::lock_guard<std::mutex> g(FLock);
  FPort = AValue;
}

std::string TVrSocketHandle::PeerIP() const {
  std::lock_guard<std::mutex> g(FLock);
  return FPeerIP;
}

int32_t TVrSocketHandle::PeerPort() const {
  std::lock_guard<std::mutex> g(FLock);
  return FPeerPort;
}

// --- TVrSocketHandles ---

TVrSocketHandles::TVrSocketHandles(TPersistent* AOwner)
    : TOwnedCollection(AOwner,
                       [](TCollection* ACollection) -> TCollectionItem* { return new TVrSocketHandle(ACollection); }) {}

TVrSocketHandle* TVrSocketHandles::Add() {
  auto* item = static_cast<TVrSocketHandle*>(TOwnedCollection::Add());
  item->SetPort(FDefaultPort);
  return item;
}

TVrSocketHandle* TVrSocketHandles::Items(int AIndex) const {
  return static_cast<TVrSocketHandle*>(TOwnedCollection::Items(AIndex));
}

} // namespace vorn
