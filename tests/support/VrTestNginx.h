#pragma once
// nginx as the web server behind the relay tests: one worker on a free port of 127.0.0.1,
// serving a folder the test fills, with persistent connections, as a child process of the
// test that is stopped with it.

#include <string>

#include "tests/support/VrTestDaemon.h"

namespace vorn::test {

/// nginx serving Root(). Check Ready() (and Missing()) before use.
class TTestNginx : public TTestDaemon {
public:
  TTestNginx();
  /// The folder served (readable by nginx's workers); put the files in before asking.
  std::string Root() const { return Dir() / "www"; }
  /// Writes AContent as the file ARelativePath below Root(), readable by the workers.
  void Publish(const std::string& ARelativePath, const std::string& AContent) const;
};

} // namespace vorn::test
