#pragma once
// Tests that need a network of their own (ICMP echo, which the host may not allow, or an
// address that never answers): the test runs again in a child process inside a network
// namespace made for it, with loopback up and the settings it asks for, and the child's
// result becomes the test's.
//
//   TEST(IcmpTest, PingsLoopback) {
//     VR_IN_OWN_NET_NAMESPACE(TNetNamespace{});
//     ... the body, run in the child only ...
//   }

#include <gtest/gtest.h>

#include <string>

#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// The address range that the namespace routes to loopback without any address answering:
/// packets to it are dropped (192.0.2.0/24 is kept for documentation).
inline constexpr const char* kDroppedAddress = "192.0.2.1";

/// How a namespace is set up.
struct TNetNamespace {
  /// net.ipv4.ping_group_range open to every group (datagram ICMP sockets allowed), or closed
  /// as the kernel's default ("1 0").
  bool PingGroupRangeOpen = true;
  /// Keep CAP_NET_RAW (raw sockets allowed) or drop it from the child altogether.
  bool RawSockets = true;
  /// Names of both families, from a hosts file of the namespace's own (the machine's stays
  /// as it is): kDualHost is ::1 and 127.0.0.1, kHoleHost kDeadIPv6Address (first) and
  /// 127.0.0.1. kDeadIPv6Address is routed into a link that drops everything, so a connect
  /// to it gets no answer at all, and the system still prefers it (the namespace has a
  /// global IPv6 source address).
  bool DualStackNames = false;
};

/// Names of a namespace with DualStackNames.
inline constexpr const char* kDualHost = "dual.vorn.test";
inline constexpr const char* kHoleHost = "hole.vorn.test";
inline constexpr const char* kDeadIPv6Address = "2001:db8:6::1";

/// True in the child that runs a test inside its namespace.
bool InOwnNetNamespace();

/// The end of running the current test in a child.
struct TNetNamespaceRun {
  /// The namespace could not be made here (no unshare, no privilege for it).
  bool Impossible = false;
  int ExitCode = -1;
  /// What the child wrote (standard output and error), or why it was impossible.
  std::string Output;
  /// The child ran this one test to its end, passed (not skipped).
  bool RanTheTest = false;
};

/// Runs the current test (by its full name) again in a child process in a new network
/// namespace set up as ASetup says. Blocks until the child has ended (at most 100 s).
TNetNamespaceRun RunCurrentTestInOwnNetNamespace(const TNetNamespace& ASetup);

} // namespace vorn::test

/// In the parent: runs the test in a namespace set up as ASetup and returns from the test
/// with the child's result (skipped where no namespace can be made, unless peers are
/// required). In the child: goes on with the test body.
#define VR_IN_OWN_NET_NAMESPACE(ASetup)                                                                   \
  do {                                                                                                    \
    if (!::vorn::test::InOwnNetNamespace()) {                                                             \
      const ::vorn::test::TNetNamespaceRun vrRun = ::vorn::test::RunCurrentTestInOwnNetNamespace(ASetup); \
      if (vrRun.Impossible) {                                                                             \
        if (::vorn::test::PeersRequired()) FAIL() << "no network namespace: " << vrRun.Output;            \
        GTEST_SKIP() << "no network namespace of the test's own can be made here: " << vrRun.Output;      \
      }                                                                                                   \
      EXPECT_EQ(vrRun.ExitCode, 0) << vrRun.Output;                                                       \
      EXPECT_TRUE(vrRun.RanTheTest) << vrRun.Output;                                                      \
      return;                                                                                             \
    }                                                                                                     \
  } while (false)
