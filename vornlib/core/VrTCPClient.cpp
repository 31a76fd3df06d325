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
  socket.AllocateSocket(Vr_SOCK_STREAM, 0);
  try {
    TVrStack& stack = *GlobalStack();
    socket.SetIP(FBoundIP);
    socket.Bind();
    const bool proxied = SocksProxied(FSocksInfo->Version());
    if (proxied) CheckSocksTarget();
    const std::string& host = proxied ? FSocksInfo->Host() : FHost;
    const int32_t port = proxied ? FSocksInfo->Port() : FPort;
    if (!stack.IsDottedAddress(host)) ReportStatus(TVrStatus::stResolving, {host});
    socket.AssignPeer(stack.ResolveHostAddress(host), port);
    if (!FUseNagle) {
      const int32_t on = 1;
      socket.SetOption(Vr_IPPROTO_TCP, Vr_TCP_NODELAY, &on, sizeof on);
    }
    ReportStatus(TVrStatus::stConnecting, {socket.PeerIP()});
    if (FConnectTimeOut > 0) {
      // A blocking connect ends with the send time-out; cleared again once connected.
      const uint32_t ms = static_cast<uint32_t>(FConnectTimeOut);
      socket.SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &ms, sizeof ms);
      const int result = socket.Connect(Vr_AF_INET);
      if (result != 0 && stack.LastSocketError() == Vr_WSAEINPROGRESS)
        EVrSocketError::RaiseWithCode(Vr_WSAETIMEDOUT, TVrStack::StandardSocketErrorText(Vr_WSAETIMEDOUT));
      stack.CheckResult(result);
      const uint32_t none = 0;
      socket.SetOption(Vr_SOL_SOCKET, Vr_SO_SNDTIMEO, &none, sizeof none);
    } else {
      stack.CheckResult(socket.Connect(Vr_AF_INET));
    }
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
  ConnectFor([&] { result = ReceiveAll(); });
  return result;
}

void TVrTCPClient::CheckSocksTarget() const {
  // Refused as a direct connect refuses it, instead of wrapping round to another port.
  if (FPort < 0 || FPort > 65535) GlobalStack()->RaiseSocketFailure(Vr_WSAEINVAL);
  const TSocksVersion version = FSocksInfo->Version();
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
  const auto port = static_cast<uint16_t>(FPort);
  std::string request;
  if (AVersion4A) {
    request = SocksV4ARequest(port, FSocksInfo->UserID(), FHost);
  } else {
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
  CheckSocksV5Method(method, answer[1]);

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
