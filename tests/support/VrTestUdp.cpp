/*
 * Exchanges single IPv4 datagrams over a blocking loopback socket, with poll bounding each wait
 * for input.
 */
#include "tests/support/VrTestUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vorn::test {

TTestUdpSocket::TTestUdpSocket() {
  FFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  // Binding to port 0 lets the system choose; getsockname then overwrites a with the port actually
  // given.
  if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // A throwing constructor never reaches the destructor, so the descriptor is closed here.
    if (FFd >= 0) close(FFd);
    throw std::runtime_error("cannot open a loopback UDP socket");
  }
  FPort = ntohs(a.sin_port);
}

TTestUdpSocket::~TTestUdpSocket() { close(FFd); }

void TTestUdpSocket::SendTo(int APort, std::string_view AData) const {
  sockaddr_in to = Loopback(APort);
  sendto(FFd, AData.data(), AData.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool TTestUdpSocket::Receive(std::string& AData, int* ASenderPort, int ATimeoutMs) const {
  pollfd p{FFd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, ATimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut; one per thread,
  // off the stack.
  static thread_local char buffer[65536];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(FFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // Only negative is failure: an empty datagram gives 0 and returns true with AData empty.
  if (n < 0) return false;
  AData.assign(buffer, static_cast<size_t>(n));
  if (ASenderPort != nullptr) *ASenderPort = ntohs(from.sin_port);
  return true;
}

} // namespace vorn::test
