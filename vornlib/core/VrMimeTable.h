#pragma once
// Content types by file name, learnt from the system's file-type registry, never from a
// built-in list. On Linux that registry is two files: the shared MIME type list
// (/etc/mime.types, "type ext ext ...") as the first source, and the freedesktop shared MIME
// database's glob list (/usr/share/mime/globs2, "weight:type:glob[:flags]") as the second.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

class TStrings;

/// Which content type goes with a file name. Owned by its creator (the HTTP server owns
/// one, web-daemon another). Every public operation is safe to call from many threads at
/// once; lookups run in parallel and wait only while a changed source is being stored.
/// Nothing here throws except std::bad_alloc: a source that cannot be read leaves the table
/// as it was.
class TVrMimeTable : public TObject {
public:
  static constexpr const char* DefaultFileTypesSource = "/etc/mime.types";
  static constexpr const char* DefaultTypeDatabaseSource = "/usr/share/mime/globs2";
  /// The answer when neither source knows the extension.
  static constexpr const char* FallbackType = "application/octet-stream";

  /// With AAutoFill, reads both system sources at once (blocking on file I/O). A subclass
  /// that overrides LoadFromRegistry passes false and calls it from its own constructor,
  /// since a base constructor cannot reach the override.
  explicit TVrMimeTable(bool AAutoFill = true);
  /// The same with other source files; an empty name means "no such source".
  TVrMimeTable(bool AAutoFill, std::string AFileTypesSource, std::string ATypeDatabaseSource);
  ~TVrMimeTable() override;

  /// Reads both sources and stores what they hold, adding and overwriting entries; it never
  /// clears a list first. A source whose file has not changed since it was last read (same
  /// file, size, link count, modification and change time) is not read again: the table
  /// keeps the file it read open and asks it, so calling this on every miss costs two fstat
  /// calls. A file replaced by a rename or deleted shows as changed too, since its link count
  /// drops; a source reached through a symbolic link, or absent, is checked by its path.
  /// Blocks on file I/O.
  virtual void LoadFromRegistry();

  /// The content type for the extension of AFileName (from its last "." on, in the last
  /// path segment; compared without regard to letter case): the first source's answer; on
  /// a miss, after LoadFromRegistry, the first source's answer again (a type registered
  /// meanwhile) or the second source's; else FallbackType.
  std::string GetMIMEType(const std::string& AFileName);

  /// Copies of the two lists as ".ext=type" lines, in the order they were learnt.
  void GetFileTypes(TStrings& AList) const;
  void GetTypeDatabase(TStrings& AList) const;

  const std::string& FileTypesSource() const { return FFileTypes.Path; }
  const std::string& TypeDatabaseSource() const { return FTypeDatabase.Path; }
  /// How many times a source file has been read and parsed since construction.
  int64_t SourceReads() const { return FSourceReads.load(std::memory_order_relaxed); }

protected:
  /// For overrides of LoadFromRegistry: store one pair (an empty type removes the entry).
  void StoreFileType(const std::string& AExtension, const std::string& AType);
  void StoreTypeDatabase(const std::string& AExtension, const std::string& AType);

private:
  // Name=value pairs in the order learnt, found by name without regard to case.
  class TVrMimeList {
  public:
    void Store(const std::string& AName, const std::string& AValue);
    const std::string* Find(const std::string& ALowerName) const;
    void CopyTo(TStrings& AList) const;

  private:
    std::vector<std::pair<std::string, std::string>> FLines;
    std::unordered_map<std::string, size_t> FIndex;
  };

  // What a source file looked like when it was last read.
  struct TStamp {
    enum class TState : uint8_t { Unread, Absent, Present };
    TState State = TState::Unread;
    uint64_t Device = 0, Inode = 0, Links = 0;
    int64_t Size = 0, MTimeSec = 0, MTimeNsec = 0, CTimeSec = 0, CTimeNsec = 0;
    bool operator==(const TStamp&) const = default;
  };

  using TParser = std::vector<std::pair<std::string, std::string>> (*)(const std::string& AContent);

  struct TSource {
    std::string Path;
    TParser Parse;
    // Guarded by FLock: the stamp of what was read, the pairs, and the file kept open to
    // ask for changes (-1 when the path itself is asked).
    TStamp Stamp;
    TVrMimeList List;
    int File = -1;
  };

  // Caller holds FLock (shared at least).
  static bool Unchanged(const TSource& ASource);
  void Refresh(TSource& ASource);

  mutable std::shared_mutex FLock;
  // One source file is read at a time, so that concurrent misses do not parse it twice.
  std::mutex FReloadLock;
  TSource FTypeDatabase;
  TSource FFileTypes;
  std::atomic<int64_t> FSourceReads{0};
};

} // namespace vorn
