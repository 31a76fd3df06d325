#include "vornlib/server/VrPublishedFolder.h"
#include "vornlib/server/VrServerResourceStrings.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace vorn {

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

std::string Join(const std::string& AFolder, std::string_view AName) {
  std::string path = AFolder;
  if (path.empty() || path.back() != '/') path += '/';
  path += AName;
  return path;
}

void DropLastComponent(std::string& APath) {
  const size_t slash = APath.rfind('/');
  APath.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
}

// The components of APath in order, without empty ones; a trailing "/" becomes a "." so that
// what it follows must be a folder, as the kernel wants.
void PushComponents(std::deque<std::string>& AInto, std::string_view APath) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= APath.size()) {
    size_t end = APath.find('/', start);
    if (end == std::string_view::npos) end = APath.size();
    if (end > start) parts.emplace_back(APath.substr(start, end - start));
    start = end + 1;
  }
  if (!parts.empty() && APath.back() == '/') parts.emplace_back(".");
  AInto.insert(AInto.begin(), parts.begin(), parts.end());
}

struct TDirCloser {
  void operator()(DIR* ADir) const { ::closedir(ADir); }
};

// The path of the object behind an open descriptor, or none where the system cannot say.
bool DescriptorPath(int AHandle, std::string& APath, bool& AUnknown) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(AHandle);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) {
    AUnknown = errno == ENOENT;
    return false;
  }
  APath.assign(buffer, static_cast<size_t>(n));
  return true;
}

} // namespace

// --- TVrFileHandle ---

TVrFileHandle& TVrFileHandle::operator=(TVrFileHandle&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = AOther.Release();
  }
  return *this;
}

void TVrFileHandle::Close() noexcept {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

int TVrFileHandle::Release() noexcept { return std::exchange(FHandle, -1); }

// --- TVrPublishedItem ---

size_t TVrPublishedItem::Read(char* ABuffer, size_t ACount) {
  if (!IsFile() || !IsOpen())
    throw EVrPublishedFolderError(RSPublishedFileReadError, {FPath, std::string(std::strerror(EBADF))});
  for (;;) {
    const ssize_t n = ::read(FHandle.Handle(), ABuffer, ACount);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR)
      throw EVrPublishedFolderError(RSPublishedFileReadError, {FPath, std::string(std::strerror(errno))});
  }
}

void TVrPublishedItem::ReadBlocks(size_t ABlockSize, const std::function<void(std::string_view ABlock)>& ABlock) {
  std::string block(ABlockSize > 0 ? ABlockSize : 1, '\0');
  for (;;) {
    const size_t n = Read(block.data(), block.size());
    if (n == 0) return;
    ABlock(std::string_view(block.data(), n));
  }
}

// --- TVrPublishedFolder ---

TVrPublishedFolder::TVrPublishedFolder(const std::string& ARootFolder) {
  std::unique_ptr<char, decltype(&::free)> real(
      ARootFolder.empty() ? nullptr : ::realpath(ARootFolder.c_str(), nullptr), &::free);
  struct stat info {};
  if (!real || ::stat(real.get(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw EVrPublishedFolderError(RSPublishedFolderNotFound, {ARootFolder});
  FRootFolder = real.get();
}

bool TVrPublishedFolder::Contains(std::string_view ARealPath) const {
  if (ARealPath.empty() || ARealPath[0] != '/') return false;
  if (FRootFolder == "/") return true;
  return ARealPath.starts_with(FRootFolder) &&
         (ARealPath.size() == FRootFolder.size() || ARealPath[FRootFolder.size()] == '/');
}

std::string TVrPublishedFolder::Relative(const std::string& ARealPath) const {
  if (FRootFolder == "/") return ARealPath;
  std::string relative = ARealPath.substr(FRootFolder.size());
  return relative.empty() ? "/" : relative;
}

namespace {

// The walk of ResolvePath, telling also whether a part of the path is missing.
std::string Resolve(const std::string& ARoot, std::string_view ARequestPath, bool& AMissing) {
  AMissing = false;
  if (ARequestPath.find('\0') != std::string_view::npos) return {};
  std::deque<std::string> pending;
  PushComponents(pending, ARequestPath);
  std::string resolved = ARoot;
  bool folder = true;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    // Nothing can follow what is not a folder: the kernel answers ENOTDIR.
    if (!folder) AMissing = true;
    if (part == ".") continue;
    if (part == "..") {
      DropLastComponent(resolved);
      continue;
    }
    std::string next = Join(resolved, part);
    if (AMissing) {
      resolved = std::move(next);
      continue;
    }
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      AMissing = true;
      resolved = std::move(next);
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) return {};
      char target[PATH_MAX + 1];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) {
        AMissing = true;
        resolved = std::move(next);
        continue;
      }
      const std::string_view text(target, static_cast<size_t>(n));
      if (text[0] == '/') resolved = "/";
      PushComponents(pending, text);
      continue;
    }
    folder = S_ISDIR(info.st_mode);
    resolved = std::move(next);
  }
  return resolved;
}

} // namespace

std::string TVrPublishedFolder::ResolvePath(std::string_view ARequestPath) const {
  bool missing = false;
  return Resolve(FRootFolder, ARequestPath, missing);
}

TVrPublishedItem TVrPublishedFolder::ItemAt(std::string APath, bool AMissing) const {
  TVrPublishedItem item;
  if (!Contains(APath)) return item;
  item.FKind = TVrPublishedKind::pkNotFound;
  item.FRelativePath = Relative(APath);
  item.FPath = std::move(APath);
  struct stat info {};
  if (AMissing || ::stat(item.FPath.c_str(), &info) != 0) return item;
  if (S_ISDIR(info.st_mode)) item.FKind = TVrPublishedKind::pkFolder;
  else if (S_ISREG(info.st_mode)) item.FKind = TVrPublishedKind::pkFile;
  else return item;
  item.FInfo = info;
  return item;
}

TVrPublishedItem TVrPublishedFolder::Locate(std::string_view ARequestPath) const {
  bool missing = false;
  std::string path = Resolve(FRootFolder, ARequestPath, missing);
  return ItemAt(std::move(path), missing);
}

TVrPublishedItem TVrPublishedFolder::Open(std::string_view ARequestPath) const {
  TVrPublishedItem item = Locate(ARequestPath);
  if (!item.Published()) return item;
  const bool folder = item.IsFolder();
  const auto refuse = [&item] {
    item.FHandle.Close();
    item.FKind = TVrPublishedKind::pkNotFound;
    item.FInfo = {};
  };
  // Not blocking on open: what was a regular file a moment ago may be a FIFO now. No link
  // is followed any more, since the path was resolved without any.
  item.FHandle = TVrFileHandle(::open(
      item.FPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
  struct stat info {};
  if (!item.FHandle.IsOpen() || ::fstat(item.FHandle.Handle(), &info) != 0 ||
      (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))) {
    refuse();
    return item;
  }
  // A folder on the way may have been replaced by a link since the path was resolved: what
  // was opened must still lie inside.
  std::string opened;
  bool unknown = false;
  if (DescriptorPath(item.FHandle.Handle(), opened, unknown) ? !Contains(opened) : !unknown) {
    refuse();
    return item;
  }
  item.FInfo = info;
  return item;
}

void TVrPublishedFolder::ForEachEntry(
    const TVrPublishedItem& AFolder,
    const std::function<bool(const std::string& AName, TVrPublishedItem& AEntry)>& AEntry) const {
  if (!AFolder.IsFolder()) return;
  TVrPublishedItem opened;
  int handle = -1;
  if (AFolder.IsOpen()) {
    handle = ::fcntl(AFolder.Handle(), F_DUPFD_CLOEXEC, 0);
  } else {
    opened = Open(AFolder.RelativePath());
    if (opened.IsFolder()) handle = opened.FHandle.Release();
  }
  if (handle < 0) return;
  const std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(handle));
  if (!dir) {
    ::close(handle);
    return;
  }
  // A duplicate shares the position of the original: start from the first entry.
  ::rewinddir(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == ".") continue;
    TVrPublishedItem item = Locate(Join(AFolder.RelativePath(), name));
    if (item.Published() && !AEntry(name, item)) break;
  }
}

} // namespace vorn
