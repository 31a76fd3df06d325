#include "tests/support/VrTestNetNamespace.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "tests/support/VrTestProcess.h"

namespace vorn::test {

namespace {

constexpr const char* kMarker = "VORN_IN_NET_NAMESPACE";
constexpr int kChildTimeoutMs = 100000;

std::string OwnExecutable() {
  char path[PATH_MAX] = {0};
  // readlink adds no terminating zero, so the length it returns decides where the path ends.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

bool InOwnNetNamespace() {
  const char* marker = std::getenv(kMarker);
  return marker != nullptr && std::string(marker) == "1";
}

TNetNamespaceRun RunCurrentTestInOwnNetNamespace(const TNetNamespace& ASetup) {
  TNetNamespaceRun run;
  const std::string unshare = FindProgram("unshare");
  const std::string ip = FindProgram("ip");
  const std::string setpriv = FindProgram("setpriv");
  if (unshare.empty() || ip.empty() || setpriv.empty()) {
    run.Impossible = true;
    run.Output = "unshare, setpriv (util-linux) and ip (iproute2) are needed";
    return run;
  }
  int probe = -1;
  run.Output = RunForOutput({unshare, "--net", "--", "true"}, &probe);
  if (probe != 0) {
    run.Impossible = true;
    run.Output = "unshare --net failed (it needs root or user namespaces)";
    return run;
  }

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string range = ASetup.PingGroupRangeOpen ? "0 2147483647" : "1 0";
  // Loopback up; the ping range as asked (in this namespace only); the dropped range
  // routed to loopback, where no address answers and nothing is forwarded.
  std::string script = "set -e; \"$IP\" link set lo up; echo '" + range +
                       "' > /proc/sys/net/ipv4/ping_group_range; \"$IP\" route add 192.0.2.0/24 dev lo; export " +
                       kMarker + "=1; ";
  if (ASetup.DualStackNames) {
    // A veth pair whose far end takes nothing: the neighbour entry sends the dead address
    // into it, where every packet is lost. The source address on it makes the system sort
    // the dead address first, as a host with a broken IPv6 route would.
    script +=
        "\"$IP\" link add v0 type veth peer name v1; \"$IP\" link set v0 up; \"$IP\" link set v1 up; "
        "\"$IP\" -6 addr add 2001:db8:6::2/64 dev v0 nodad; "
        "\"$IP\" -6 neigh replace " +
        std::string(kDeadIPv6Address) +
        " lladdr 02:00:00:00:00:01 dev v0 nud permanent; "
        "HOSTS=$(mktemp); printf '127.0.0.1 localhost\\n::1 " +
        kDualHost + "\\n127.0.0.1 " + kDualHost + "\\n" + kDeadIPv6Address + " " + kHoleHost + "\\n127.0.0.1 " +
        kHoleHost + "\\n' > \"$HOSTS\"; mount --bind \"$HOSTS\" /etc/hosts; rm -f \"$HOSTS\"; ";
  }
  if (ASetup.RawSockets) {
    script += "exec \"$0\" \"$@\" 2>&1";
  } else {
    script += "exec \"$SETPRIV\" --bounding-set -net_raw --inh-caps -net_raw \"$0\" \"$@\" 2>&1";
  }
  std::vector<std::string> command{unshare, "--net"};
  // The hosts file of the namespace's own needs a mount namespace too.
  if (ASetup.DualStackNames) command.insert(command.end(), {"--mount", "--propagation", "private"});
  command.insert(command.end(), {"--", "/bin/sh", "-c", "IP='" + ip + "' SETPRIV='" + setpriv + "'; " + script,
                                 OwnExecutable(), filter, "--gtest_color=no"});
  run.Output = RunForOutput(command, &run.ExitCode, kChildTimeoutMs);
  // A filter that matched nothing, or a body that skipped, would pass unseen otherwise.
  run.RanTheTest = run.Output.find("[  PASSED  ] 1 test.") != std::string::npos &&
                   run.Output.find("[  SKIPPED ]") == std::string::npos;
  return run;
}

} // namespace vorn::test
