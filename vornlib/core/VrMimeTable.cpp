#include "vornlib/core/VrMimeTable.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// The system's lists are tens of kilobytes; anything far larger is not one of them.
constexpr int64_t MaxSourceSize = 16 * 1024 * 1024;

bool IsBlank(char AChar) { return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\f' || AChar == '\v'; }

// Calls AOnLine for every line of AContent (split at LF; a CR before it stays in the line).
template <typename F>
void ForEachLine(std::string_view AContent, F AOnLine) {
  while (!AContent.empty()) {
    size_t end = AContent.find('\n');
    AOnLine(AContent.substr(0, end));
    if (end == std::string_view::npos) break;
    AContent.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> SplitAtBlanks(std::string_view ALine) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && IsBlank(ALine[i])) ++i;
    size_t start = i;
    while (i < ALine.size() && !IsBlank(ALine[i])) ++i;
    if (i > start) words.push_back(ALine.substr(start, i - start));
  }
  return words;
}

// "type/subtype ext ext ..." lines; "#" starts a comment. Pairs come in file order, so a
// later line naming an extension again wins, as it does for other readers of the file.
TPairs ParseMimeTypes(const std::string& AContent) {
  TPairs pairs;
  ForEachLine(AContent, [&](std::string_view ALine) {
    ALine = ALine.substr(0, ALine.find('#'));
    std::vector<std::string_view> words = SplitAtBlanks(ALine);
    if (words.size() < 2 || words[0].find('/') == std::string_view::npos) return;
    for (size_t i = 1; i < words.size(); ++i) {
      std::string_view ext = words[i];
      if (ext.front() == '.') ext.remove_prefix(1);
      if (!ext.empty()) pairs.emplace_back("." + std::string(ext), std::string(words[0]));
    }
  });
  return pairs;
}

// "weight:type:glob[:flags]" lines. Only globs of the form "*.ext" name an extension the
// table can look up. Several globs may claim one extension; the strongest wins: the higher
// weight, then at equal weight a glob written in lower case over one with capitals (the
// table ignores case, so "*.C" and "*.c" are one key to it), then the earlier line. A glob
// flagged case-sensitive that holds capitals is dropped for the same reason.
TPairs ParseGlobs2(const std::string& AContent) {
  struct TBest {
    int Weight;
    bool LowerCase;
    std::string Extension;
    std::string Type;
  };
  std::vector<std::string> order;
  std::unordered_map<std::string, TBest> best;
  ForEachLine(AContent, [&](std::string_view ALine) {
    if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
    if (ALine.empty() || ALine.front() == '#') return;
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      size_t colon = ALine.find(':', start);
      fields.push_back(ALine.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (fields.size() < 3) return;
    int weight = 0;
    auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), weight);
    if (ec != std::errc() || end != fields[0].data() + fields[0].size()) return;
    std::string_view type = fields[1], glob = fields[2];
    if (type.find('/') == std::string_view::npos || glob.size() < 3 || glob.substr(0, 2) != "*.") return;
    std::string_view body = glob.substr(2);
    if (body.find_first_of("*?[]./\\") != std::string_view::npos) return;
    bool caseSensitive = false;
    for (size_t i = 3; i < fields.size(); ++i) {
      for (std::string_view flags = fields[i]; !flags.empty();) {
        size_t comma = flags.find(',');
        if (flags.substr(0, comma) == "cs") caseSensitive = true;
        flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
      }
    }
    std::string key = LowerCase(body);
    const bool lower = key == body;
    if (caseSensitive && !lower) return;
    auto it = best.find(key);
    if (it == best.end()) {
      order.push_back(key);
      best.emplace(key, TBest{weight, lower, "." + std::string(body), std::string(type)});
    } else if (weight > it->second.Weight || (weight == it->second.Weight && lower && !it->second.LowerCase)) {
      it->second = TBest{weight, lower, "." + std::string(body), std::string(type)};
    }
  });
  TPairs pairs;
  pairs.reserve(order.size());
  for (const std::string& key : order) {
    TBest& b = best.at(key);
    pairs.emplace_back(std::move(b.Extension), std::move(b.Type));
  }
  return pairs;
}

template <typename TStamp>
TStamp StampOf(const struct stat& AInfo) {
  TStamp s;
  s.State = TStamp::TState::Present;
  s.Device = static_cast<uint64_t>(AInfo.st_dev);
  s.Inode = static_cast<uint64_t>(AInfo.st_ino);
  s.Links = static_cast<uint64_t>(AInfo.st_nlink);
  s.Size = static_cast<int64_t>(AInfo.st_size);
  s.MTimeSec = static_cast<int64_t>(AInfo.st_mtim.tv_sec);
  s.MTimeNsec = static_cast<int64_t>(AInfo.st_mtim.tv_nsec);
  s.CTimeSec = static_cast<int64_t>(AInfo.st_ctim.tv_sec);
  s.CTimeNsec = static_cast<int64_t>(AInfo.st_ctim.tv_nsec);
  return s;
}

// The stamp of the open file AFile, else of what APath names now (Absent when nothing).
template <typename TStamp>
TStamp StampNow(int AFile, const std::string& APath) {
  struct stat info;
  if ((AFile >= 0 ? ::fstat(AFile, &info) : ::stat(APath.c_str(), &info)) != 0) {
    TStamp absent;
    absent.State = TStamp::TState::Absent;
    return absent;
  }
  return StampOf<TStamp>(info);
}

// Opens and reads a regular file of bounded size; never blocks on a FIFO or device.
// AStamp receives what the file looked like before it was read, so that a change made while
// reading shows as a change on the next look. Returns the open file when it is worth keeping
// to ask for changes (a regular file not reached through a symbolic link), else -1.
template <typename TStamp>
int ReadSourceFile(const std::string& APath, TStamp& AStamp, std::string& AContent, bool& AOk) {
  AOk = false;
  int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    AStamp = StampNow<TStamp>(-1, APath);
    return -1;
  }
  AStamp = StampOf<TStamp>(info);
  if (S_ISREG(info.st_mode) && info.st_size <= MaxSourceSize) {
    AContent.clear();
    char buffer[16384];
    AOk = true;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || static_cast<int64_t>(AContent.size()) + n > MaxSourceSize) {
        AOk = false;
        break;
      }
      if (n == 0) break;
      AContent.append(buffer, static_cast<size_t>(n));
    }
  }
  struct stat link;
  if (!S_ISREG(info.st_mode) || ::lstat(APath.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

void TVrMimeTable::TVrMimeList::Store(const std::string& AName, const std::string& AValue) {
  std::string key = LowerCase(AName);
  auto it = FIndex.find(key);
  if (AValue.empty()) {
    if (it == FIndex.end()) return;
    size_t gone = it->second;
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(gone));
    FIndex.erase(it);
    for (auto& entry : FIndex)
      if (entry.second > gone) --entry.second;
    return;
  }
  if (it != FIndex.end()) {
    FLines[it->second] = {AName, AValue};
  } else {
    FIndex.emplace(std::move(key), FLines.size());
    FLines.emplace_back(AName, AValue);
  }
}

const std::string* TVrMimeTable::TVrMimeList::Find(const std::string& ALowerName) const {
  auto it = FIndex.find(ALowerName);
  return it == FIndex.end() ? nullptr : &FLines[it->second].second;
}

void TVrMimeTable::TVrMimeList::CopyTo(TStrings& AList) const {
  AList.BeginUpdate();
  AList.Clear();
  for (const auto& [name, value] : FLines) AList.Add(name + "=" + value);
  AList.EndUpdate();
}

TVrMimeTable::TVrMimeTable(bool AAutoFill)
    : TVrMimeTable(AAutoFill, DefaultFileTypesSource, DefaultTypeDatabaseSource) {}

TVrMimeTable::TVrMimeTable(bool AAutoFill, std::string AFileTypesSource, std::string ATypeDatabaseSource) {
  FFileTypes.Path = std::move(AFileTypesSource);
  FFileTypes.Parse = &ParseMimeTypes;
  FTypeDatabase.Path = std::move(ATypeDatabaseSource);
  FTypeDatabase.Parse = &ParseGlobs2;
  if (AAutoFill) LoadFromRegistry();
}

TVrMimeTable::~TVrMimeTable() {
  for (const TSource* source : {&FFileTypes, &FTypeDatabase})
    if (source->File >= 0) ::close(source->File);
}

void TVrMimeTable::LoadFromRegistry() {
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (Unchanged(FFileTypes) && Unchanged(FTypeDatabase)) return;
  }
  Refresh(FFileTypes);
  Refresh(FTypeDatabase);
}

bool TVrMimeTable::Unchanged(const TSource& ASource) {
  return ASource.Path.empty() || StampNow<TStamp>(ASource.File, ASource.Path) == ASource.Stamp;
}

void TVrMimeTable::Refresh(TSource& ASource) {
  if (ASource.Path.empty()) return;
  std::lock_guard<std::mutex> reload(FReloadLock);
  {
    // Another miss may have read this very version while we waited.
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (Unchanged(ASource)) return;
  }
  TStamp stamp;
  std::string content;
  bool ok = false;
  const int file = ReadSourceFile(ASource.Path, stamp, content, ok);
  // Parsed before the table is locked: lookups wait only while the pairs are stored.
  const TPairs pairs = ok ? ASource.Parse(content) : TPairs();
  int previous;
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    for (const auto& [extension, type] : pairs) ASource.List.Store(extension, type);
    ASource.Stamp = stamp;
    previous = std::exchange(ASource.File, file);
  }
  // Closed outside the lock: no reader can still hold it, since readers ask it only locked.
  if (previous >= 0) ::close(previous);
  if (ok) FSourceReads.fetch_add(1, std::memory_order_relaxed);
}

std::string TVrMimeTable::GetMIMEType(const std::string& AFileName) {
  const std::string key = LowerCase(ExtractFileExt(AFileName));
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    if (const std::string* type = FFileTypes.List.Find(key)) return *type;
  }
  LoadFromRegistry();
  std::shared_lock<std::shared_mutex> lock(FLock);
  // The first source again: the rescan may just have learnt the extension there.
  if (const std::string* type = FFileTypes.List.Find(key)) return *type;
  if (const std::string* type = FTypeDatabase.List.Find(key)) return *type;
  return FallbackType;
}

void TVrMimeTable::GetFileTypes(TStrings& AList) const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  FFileTypes.List.CopyTo(AList);
}

void TVrMimeTable::GetTypeDatabase(TStrings& AList) const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  FTypeDatabase.List.CopyTo(AList);
}

void TVrMimeTable::StoreFileType(const std::string& AExtension, const std::string& AType) {
  std::unique_lock<std::shared_mutex> lock(FLock);
  FFileTypes.List.Store(AExtension, AType);
}

void TVrMimeTable::StoreTypeDatabase(const std::string& AExtension, const std::string& AType) {
  std::unique_lock<std::shared_mutex> lock(FLock);
  FTypeDatabase.List.Store(AExtension, AType);
}

} // namespace vorn
