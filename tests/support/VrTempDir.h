#pragma once
// A fresh folder for a test's files, removed with everything in it when the test ends.

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace vorn::test {

class TTempDir {
public:
  TTempDir() {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    ::nftw(
        FPath.c_str(), [](const char* APath, const struct stat*, int, struct FTW*) { return ::remove(APath); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  /// The folder, without a trailing "/".
  const std::string& Path() const { return FPath; }
  /// APath below the folder.
  std::string operator/(const std::string& APath) const { return FPath + "/" + APath; }

private:
  std::string FPath;
};

} // namespace vorn::test
