#include "vornlib/core/VrTCPClient.h"

#include <array>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStack.h"

namespace vorn {

TVrTCPClient::TVrTCPClient(TComponent* AOwner) : TVrTCPConnection(AOwner), FSocksInfo(std::make_unique<TSocksInfo>()) {}

TVrTCPClient::~TVrTCPClient() = default;

void TVrTCPClient::FireConnected() {
  if (OnConnected) OnConnected(this);
}

void TVrTCPClient::Connect() {
  TVrSocketHandle& socket = *SocketHandle();
  if (socket.HandleAllocated()) throw EVrAlreadyConnected(RSAlreadyConnected);
  ResetConnection();
  try {
    TVrStack& stack = *GlobalStack();
    // A bound address that is none fails before anything is looked up, as it always has.
    const int boundFamily = FBoundIP.empty() ? 0 : TVrStack::AddressFamily(FBoundIP);
    if (!FBoundIP.empty() && boundFamily == 0) stack.TextToInAddr(FBoundIP);
    const bool proxied = SocksProxied(FSocksInfo->Version());
    if (proxied) CheckSocksTarget();
    const std::string& host = proxied ? FSocksInfo->Host() : FHost;
    const int32_t port = proxied ? FSocksInfo->Port() : FPort;
    if (TVrStack::AddressFamily(host) == 0) ReportStatus(TVrStatus::stResolving, {host});
    std::vector<std::string> addresses = stack.ResolveHostAddresses(host);
    if (boundFamily != 0) {
      // A socket bound to an address of one family reaches only that family.
      std::erase_if(addresses, [&](const std::string& a) { return TVrStack::AddressFamily(a) != boundFamily; });
      if (addresses.empty()) stack.RaiseSocketFailure(Vr_WSAEAFNOSUPPORT);
    }
    socket.ConnectToFirst(
        addresses, port, FConnectStagger,
        [&](TVrSocket ASocket, const std::string& AAddress) {
          TVrSocketHandle::BindSocket(ASocket, FBoundIP, 0);
          if (!FUseNagle) {
            const int32_t on = 1;
            stack.CheckResult(stack.SockSetOption(ASocket, Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &on, sizeof on));
          }
          ReportStatus(TVrStatus::stConnecting, {AAddress});
        },
        FConnectTimeOut);
  } catch (...) {
    DisconnectQuietly();
    throw;
  }
  if (InterceptEnabled() && Intercept() != nullptr) {
    // The name the caller asked for, not the address it resolved to (nor a proxy's).
    Intercept()->SetPeerHostName(FHost);
    Intercept()->AttachSocket(&socket);
  }
  NegotiateSocks();
  ReportStatus(TVrStatus::stConnected, {socket.PeerIP()});
  FireConnected();
}

void TVrTCPClient::DisconnectQuietly() noexcept {
  try {
    Disconnect();
  } catch (...) {
    // The failure on its way out is the one to report; a handler failing during the
    // clean-up must not hide it.
  }
}

std::string TVrTCPClient::ConnectAndReceiveAll() {
  std::string result;
  // ReceiveAll returns once the connection has closed; if it throws, the text gathered so far is
  // lost, because result is assigned only on return.
  ConnectFor([&] { result = ReceiveAll(); });
  return result;
}

void TVrTCPClient::CheckSocksTarget() const {
  // Refused as a direct connect refuses it, instead of wrapping round to another port.
  if (FPort < 0 || FPort > 65535) GlobalStack()->RaiseSocketFailure(Vr_WSAEINVAL);
  const TSocksVersion version = FSocksInfo->Version();
  // Version 4 carries four address bytes and nothing else.
  if (version == TSocksVersion::svSocks4 && TVrStack::AddressFamily(FHost) == Vr_AF_INET6)
    throw EVrSocksError(RSSocksV4NoIPv6, {FHost});
  if (version == TSocksVersion::svSocks4 || version == TSocksVersion::svSocks4A)
    CheckSocksV4Fields(FSocksInfo->UserID(), version == TSocksVersion::svSocks4A ? std::string_view(FHost) : "");
}

void TVrTCPClient::NegotiateSocks() {
  switch (FSocksInfo->Version()) {
  case TSocksVersion::svSocks4:
    NegotiateSocksV4(false);
    break;
  case TSocksVersion::svSocks4A:
    NegotiateSocksV4(true);
    break;
  case TSocksVersion::svSocks5:
    NegotiateSocksV5();
    break;
  default:
    break;
  }
}

void TVrTCPClient::NegotiateSocksV4(bool AVersion4A) {
  // The cast relies on the range check in CheckSocksTarget: without it, 70000 would silently
  // become 4464.
  const auto port = static_cast<uint16_t>(FPort);
  std::string request;
  if (AVersion4A) {
    request = SocksV4ARequest(port, FSocksInfo->UserID(), FHost);
  } else {
    // Plain version 4 carries a numeric address, so the target's name is resolved on this side; 4A
    // passes FHost on for the server to resolve.
    TVrStack& stack = *GlobalStack();
    TVrInAddrBytes address{};
    stack.ParseDottedAddress(stack.ResolveHostAddress(FHost), address);
    request = SocksV4Request(port, address, FSocksInfo->UserID());
  }
  // Sent at once even while writes are being collected: the reply is awaited next.
  SendBytes(request.data(), static_cast<int>(request.size()), true);
  std::array<uint8_t, SocksV4ReplySize> reply{};
  ReceiveExact(reply.data(), static_cast<int>(reply.size()));
  CheckSocksV4Reply(reply[1]);
}

void TVrTCPClient::ReceiveSocksV5(uint8_t* ABuffer, int ACount) {
  try {
    ReceiveExact(ABuffer, ACount);
  } catch (...) {
    throw EVrSocksServerRespondError(RSSocksServerRespondError);
  }
}

void TVrTCPClient::NegotiateSocksV5() {
  const TSocksAuthentication auth = FSocksInfo->Authentication();
  const uint8_t method = SocksV5Method(auth);
  // Every request is built before anything goes out, so that a field the request cannot
  // hold fails before the server has seen half a dialogue.
  const std::string greeting = SocksV5Greeting(auth);
  const std::string login = auth == TSocksAuthentication::saUsernamePassword
                                ? SocksV5AuthRequest(FSocksInfo->UserID(), FSocksInfo->Password())
                                : std::string();
  const std::string request = SocksV5ConnectRequest(FHost, static_cast<uint16_t>(FPort));

  std::array<uint8_t, 2> answer{};
  SendBytes(greeting.data(), static_cast<int>(greeting.size()), true);
  ReceiveSocksV5(answer.data(), 2);
  // The server answers with the method it picked, which must agree with the one derived from the
  // same settings as the greeting.
  CheckSocksV5Method(method, answer[1]);

  // An empty login means no user name and password were configured, so the dialogue goes straight
  // to the connect request.
  if (!login.empty()) {
    SendBytes(login.data(), static_cast<int>(login.size()), true);
    ReceiveSocksV5(answer.data(), 2);
    CheckSocksV5AuthReply(answer[1]);
  }

  SendBytes(request.data(), static_cast<int>(request.size()), true);
  std::array<uint8_t, SocksV5ReplyHeadSize> head{};
  ReceiveSocksV5(head.data(), SocksV5ReplyHeadSize);
  CheckSocksV5Reply(head[1]);
  // The bound address and port the server reports are of no use here.
  std::vector<uint8_t> rest(static_cast<size_t>(SocksV5ReplyRemainder(head[3], head[4])));
  ReceiveSocksV5(rest.data(), static_cast<int>(rest.size()));
}

} // namespace vorn
