#pragma once
// The TCP client: the buffered connection with the means to open it — a host and port to
// reach, an optional local address to bind, Nagle's algorithm on or off, and an optional
// route through a SOCKS 4, 4A or 5 proxy. Every protocol client of the library derives
// from it.

#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/core/VrSocks.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// A TCP connection that connects itself, directly or through a SOCKS proxy.
///
/// Threads: used by one thread, which Connect blocks until the system's connect (and the
/// proxy's dialogue) has finished; events run on that thread. Connect may be called again
/// after any disconnect or failure: the client resets itself first.
class TVrTCPClient : public TVrTCPConnection {
public:
  explicit TVrTCPClient(TComponent* AOwner);
  /// Closes an open socket without events.
  ~TVrTCPClient() override;

  /// Fires OnConnected.
  virtual void FireConnected();
  /// Opens the connection: a new socket bound to BoundIP, connected to Host:Port or to the
  /// SOCKS server of SocksInfo, which is then asked for Host:Port. Host may be a name, a
  /// dotted address or an IPv6 address (in brackets or not). A name's addresses of both
  /// families are tried in the system's order, each next one ConnectStagger milliseconds
  /// after the one before unless that failed sooner, and the first to connect wins (so a
  /// dead IPv6 route costs the stagger, not the connect time-out). With a BoundIP only the
  /// addresses of its family are tried. Reports "Resolving hostname %s." (for a name),
  /// "Connecting to %s." for each address tried and "Connected.", then fires OnConnected.
  /// Blocks, for at most ConnectTimeOut (all attempts together) when it is set.
  ///
  /// Throws EVrAlreadyConnected when connected (and leaves the connection alone). A
  /// failure to bind, resolve or connect (EVrSocketError, EVrCouldNotBindSocket,
  /// EConvertError for a BoundIP that is not an address) disconnects first, so the client
  /// is ready for the next Connect. A failure of the proxy's dialogue (an EVrSocksError,
  /// or the connection's own exceptions for SOCKS 4) leaves the socket open: the caller
  /// disconnects.
  virtual void Connect();
  /// Connect, then everything the peer sends until it closes; disconnects afterwards, also
  /// when the connect (a proxy's dialogue, say) or the read fails. Throws what they throw;
  /// EVrAlreadyConnected leaves an open connection as it was.
  virtual std::string ConnectAndReceiveAll();

  /// The local address to bind before connecting; "" (the default) binds any address.
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  /// The host name, dotted address or IPv6 address (with or without brackets) to reach.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  /// The port to reach (0 until set; protocol clients set their own default).
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  /// Milliseconds after which the next address of the host is tried while the one before
  /// has no answer yet (default 250).
  int32_t ConnectStagger() const { return FConnectStagger; }
  void SetConnectStagger(int32_t AValue) { FConnectStagger = AValue; }
  /// The longest the system's connect may take, in ms (all of a name's attempts together);
  /// 0 or less (the default) leaves it to the system. A connect that takes longer fails
  /// with EVrSocketError 10060 (timed out).
  int32_t ConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int32_t AValue) { FConnectTimeOut = AValue; }
  /// False sets the TCP no-delay option before connecting (default true).
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool AValue) { FUseNagle = AValue; }
  /// The proxy settings, owned by the client.
  TSocksInfo& SocksInfo() { return *FSocksInfo; }
  const TSocksInfo& SocksInfo() const { return *FSocksInfo; }
  /// Copies AValue into the client's own settings.
  void SetSocksInfo(const TSocksInfo& AValue) { FSocksInfo->Assign(&AValue); }

  /// Fired after a successful Connect, on the connecting thread.
  TNotifyEvent OnConnected;

protected:
  /// Connect, then ABody(); disconnects afterwards, also when Connect or ABody throws,
  /// whose exception then leaves (a failure of that disconnect is dropped), so that the
  /// next exchange finds the client closed. EVrAlreadyConnected leaves the open connection,
  /// which this call did not make, as it was. For protocols that hold one exchange per
  /// connection.
  template <class F>
  void ConnectFor(F&& ABody) {
    try {
      Connect();
    } catch (const EVrAlreadyConnected&) {
      throw;
    } catch (...) {
      // A proxy dialogue (or a subclass's opening) that failed leaves the socket open.
      DisconnectQuietly();
      throw;
    }
    try {
      ABody();
    } catch (...) {
      DisconnectQuietly();
      throw;
    }
    Disconnect();
  }
  /// Disconnect, dropping a failure of its handlers: for clean-up while another failure
  /// is on its way out.
  void DisconnectQuietly() noexcept;

  /// The dialogue with the SOCKS server of the version in SocksInfo on the connected socket;
  /// nothing when no proxy is used.
  virtual void NegotiateSocks();

private:
  // Before the server is connected to: refuses a Port outside 0..65535 (EVrSocketError, as
  // a direct connect does) and a NUL in a version 4 user id or 4A host (EVrSocksError).
  void CheckSocksTarget() const;
  void NegotiateSocksV4(bool AVersion4A);
  void NegotiateSocksV5();
  // ReceiveExact for the SOCKS 5 dialogue: any failure becomes EVrSocksServerRespondError.
  void ReceiveSocksV5(uint8_t* ABuffer, int ACount);

  std::string FBoundIP;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FConnectStagger = 250;
  int32_t FConnectTimeOut = 0;
  bool FUseNagle = true;
  std::unique_ptr<TSocksInfo> FSocksInfo;
};

} // namespace vorn
