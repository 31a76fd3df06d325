#pragma once
// A folder of the file system published read-only, the part every file server shares: a
// request path is taken below the root, its "." and ".." segments and symbolic links are
// resolved the way the kernel resolves them, and only what then lies inside the root
// (compared by whole components, case-sensitively) is published. Containment is decided
// before existence, so every path outside the root gets the same answer whether or not
// something is there. Only folders and regular files are published: a FIFO or a device
// would block or steer the peer thread that opened it.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/server/VrServerResourceStrings.h"

namespace vorn {

/// The published folder cannot be published (the root is no folder) or an opened item cannot
/// be read.
VR_DECLARE_EXCEPTION(EVrPublishedFolderError, EVrException);

/// What a request path names.
enum class TVrPublishedKind : uint8_t {
  /// The path leads outside the root (or holds a NUL byte), whatever is there.
  pkOutside,
  /// Inside the root, but nothing published is there (missing, or neither folder nor regular file).
  pkNotFound,
  pkFolder,
  pkFile,
};

/// An open descriptor, closed with the object. Move-only.
class TVrFileHandle {
public:
  TVrFileHandle() = default;
  explicit TVrFileHandle(int AHandle) : FHandle(AHandle) {}
  ~TVrFileHandle() { Close(); }
  TVrFileHandle(TVrFileHandle&& AOther) noexcept : FHandle(AOther.Release()) {}
  TVrFileHandle& operator=(TVrFileHandle&& AOther) noexcept;
  TVrFileHandle(const TVrFileHandle&) = delete;
  TVrFileHandle& operator=(const TVrFileHandle&) = delete;

  int Handle() const { return FHandle; }
  bool IsOpen() const { return FHandle >= 0; }
  void Close() noexcept;
  /// Hands the descriptor over to the caller, who closes it from then on.
  int Release() noexcept;

private:
  int FHandle = -1;
};

/// What a request path resolved to: its kind, where it is, and (when opened) its descriptor.
/// Move-only; not shared between threads.
class TVrPublishedItem {
public:
  TVrPublishedKind Kind() const { return FKind; }
  bool IsFolder() const { return FKind == TVrPublishedKind::pkFolder; }
  bool IsFile() const { return FKind == TVrPublishedKind::pkFile; }
  /// A folder or a regular file.
  bool Published() const { return IsFolder() || IsFile(); }
  /// The real path (for pkNotFound too, when the path stays inside the root); empty for
  /// pkOutside.
  const std::string& Path() const { return FPath; }
  /// The real path relative to the root, beginning with "/": "/sub/inner.txt", "/" for the
  /// root itself; empty for pkOutside.
  const std::string& RelativePath() const { return FRelativePath; }
  /// The status of the item (of the open descriptor, when opened). Zero when not published.
  const struct stat& Info() const { return FInfo; }
  int64_t Size() const { return static_cast<int64_t>(FInfo.st_size); }
  time_t ModificationTime() const { return FInfo.st_mtime; }

  /// Whether the item was opened (TVrPublishedFolder::Open).
  bool IsOpen() const { return FHandle.IsOpen(); }
  /// The open descriptor (non-blocking, close-on-exec); -1 when not opened.
  int Handle() const { return FHandle.Handle(); }
  /// Reads up to ACount bytes of an opened file at the descriptor's position; 0 at its end.
  /// Raises EVrPublishedFolderError when the read fails or the item is not an opened file.
  size_t Read(char* ABuffer, size_t ACount);
  /// Reads the opened file from where it stands to its end in blocks of at most ABlockSize
  /// bytes, handing each to ABlock. Raises like Read.
  void ReadBlocks(size_t ABlockSize, const std::function<void(std::string_view ABlock)>& ABlock);

private:
  friend class TVrPublishedFolder;
  TVrPublishedKind FKind = TVrPublishedKind::pkOutside;
  std::string FPath;
  std::string FRelativePath;
  struct stat FInfo {};
  TVrFileHandle FHandle;
};

/// One folder published read-only. Immutable after construction: every operation may run on
/// many threads at once. Operations block on file-system calls only.
class TVrPublishedFolder {
public:
  /// Publishes the folder ARootFolder (its real path). Raises EVrPublishedFolderError
  /// (RSPublishedFolderNotFound) when it is not an existing folder.
  explicit TVrPublishedFolder(const std::string& ARootFolder);

  /// The real path of the root, without a trailing "/" (but "/" itself).
  const std::string& RootFolder() const { return FRootFolder; }

  /// Whether the real path ARealPath is the root or lies below it, by whole components,
  /// case-sensitively ("/srv/web" is not inside "/srv/Web", nor "/srv/Web2").
  bool Contains(std::string_view ARealPath) const;

  /// The real path of ARequestPath taken below the root (a leading "/" or none, "" is the
  /// root), resolved as the kernel would, also where its last parts do not exist (they are
  /// then kept as written, with "." and ".." applied). Empty for a path holding a NUL byte
  /// or a loop of symbolic links.
  std::string ResolvePath(std::string_view ARequestPath) const;

  /// What ARequestPath names, without opening it: pkOutside when its real path is not
  /// inside the root (decided before asking whether it exists), pkNotFound when nothing
  /// published is there.
  TVrPublishedItem Locate(std::string_view ARequestPath) const;
  /// Locate, then opens a folder or regular file once, read-only and non-blocking, and takes
  /// its status from the descriptor. What is no longer a folder or regular file when opened,
  /// cannot be opened, or lies outside the root by then (a folder on the way replaced by a
  /// link), is pkNotFound. Never raises for what the path names.
  TVrPublishedItem Open(std::string_view ARequestPath) const;

  /// Calls AEntry for each entry of the folder AFolder (located or opened) in the order the
  /// folder gives them, with its name and what it names (located, not opened), while AEntry
  /// returns true. "." is left out, and so is every entry that is not published: outside the
  /// root (".." of the root, a link leading out), missing or neither folder nor regular
  /// file. A folder that cannot be read has no entries. AEntry may take the item over.
  void ForEachEntry(const TVrPublishedItem& AFolder,
                    const std::function<bool(const std::string& AName, TVrPublishedItem& AEntry)>& AEntry) const;

private:
  // The item at the resolved path APath: its kind and status, not opened.
  TVrPublishedItem ItemAt(std::string APath, bool AMissing) const;
  std::string Relative(const std::string& ARealPath) const;

  std::string FRootFolder;
};

} // namespace vorn
