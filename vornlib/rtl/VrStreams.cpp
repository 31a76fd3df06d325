#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

// Measures by seeking to the end, then goes back, so the position is the same afterwards.
int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Does nothing by default; streams that can be resized override it.
void TStream::SetSize(int64_t /*ASize*/) {}

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  auto* p = static_cast<char*>(ABuffer);
  while (ACount > 0) {
    int64_t n = Read(p, ACount);
    // The end of the data also counts as an error here, and without this exit the loop would not
    // end. Bytes read before the error stay consumed.
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  const auto* p = static_cast<const char*>(ABuffer);
  while (ACount > 0) {
    // A short write is no error: the loop goes on with the remainder.
    int64_t n = Write(p, ACount);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    ACount -= n;
  }
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  // A count of 0 or less copies the whole source from its start; a positive count copies from the
  // current position of the source.
  if (ACount <= 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  int64_t total = ACount;
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(ACount, 61440)) + 1);
  while (ACount > 0) {
    // The buffer holds at most 61441 bytes, so 100000 bytes go as 61441 and 38559. If the source
    // runs out early, the blocks already written stay in this stream.
    int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(buffer.size()));
    ASource.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    ACount -= n;
  }
  return total;
}

namespace {
// Clamps at 0 but not at the end: with size 10, -3 from the end gives 7 and -20 gives 0, while a
// position beyond 10 is allowed.
int64_t SeekIn(int64_t ASize, int64_t ACurrent, int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0 : (AOrigin == TSeekOrigin::soCurrent ? ACurrent : ASize);
  int64_t target;
  // Signed overflow is undefined in C++, so the sum is checked and then pinned to the nearer
  // limit.
  if (__builtin_add_overflow(base, AOffset, &target)) target = AOffset < 0 ? 0 : INT64_MAX;
  return std::max<int64_t>(0, target);
}

int64_t ReadFrom(const std::string& AData, int64_t& APosition, void* ABuffer, int64_t ACount) {
  int64_t size = static_cast<int64_t>(AData.size());
  // The position can lie past the end after a seek; the test also keeps the size passed to memcpy
  // positive.
  if (ACount <= 0 || APosition >= size) return 0;
  int64_t n = std::min(ACount, size - APosition);
  std::memcpy(ABuffer, AData.data() + APosition, static_cast<size_t>(n));
  APosition += n;
  return n;
}

int64_t WriteTo(std::string& AData, int64_t& APosition, const void* ABuffer, int64_t ACount) {
  int64_t last;
  // Returns 0 when the end position would overflow, which WriteBuffer turns into EWriteError.
  if (ACount <= 0 || __builtin_add_overflow(APosition, ACount, &last)) return 0;
  size_t end = static_cast<size_t>(last);
  // Writing past the end fills the gap with zero bytes: size 3, position 5 and 2 bytes give size
  // 7. The resize must come before data() is taken, as it can move the storage.
  if (end > AData.size()) AData.resize(end);
  std::memcpy(AData.data() + APosition, ABuffer, static_cast<size_t>(ACount));
  APosition += ACount;
  return ACount;
}
} // namespace

// --- TMemoryStream ---

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) { return ReadFrom(FData, FPosition, ABuffer, ACount); }
int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) { return WriteTo(FData, FPosition, ABuffer, ACount); }
int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  FPosition = SeekIn(Size(), FPosition, AOffset, AOrigin);
  return FPosition;
}
void TMemoryStream::SetSize(int64_t ASize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0)));
  // Shrinking pulls the position back to the new end; growing leaves it where it is.
  FPosition = std::min(FPosition, Size());
}
void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}
void TMemoryStream::LoadFromStream(TStream& AStream) {
  // Loads the whole source wherever it stood, then leaves this stream at its start.
  AStream.SetPosition(0);
  int64_t n = AStream.Size();
  FData.assign(static_cast<size_t>(n), '\0');
  if (n > 0) AStream.ReadBuffer(FData.data(), n);
  FPosition = 0;
}
void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream f(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}
void TMemoryStream::SaveToStream(TStream& AStream) const {
  // Writes all the data regardless of FPosition, at the current position of the target.
  if (!FData.empty()) AStream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}
void TMemoryStream::SaveToFile(const std::string& AFileName) const {
  // Creating empties an existing file before the data is written, so a failed write does not leave
  // the old content.
  TFileStream f(AFileName, fmCreate);
  SaveToStream(f);
}

// --- TStringStream ---

int64_t TStringStream::Read(void* ABuffer, int64_t ACount) { return ReadFrom(FData, FPosition, ABuffer, ACount); }
int64_t TStringStream::Write(const void* ABuffer, int64_t ACount) { return WriteTo(FData, FPosition, ABuffer, ACount); }
int64_t TStringStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  FPosition = SeekIn(Size(), FPosition, AOffset, AOrigin);
  return FPosition;
}
void TStringStream::SetSize(int64_t ASize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0)));
  FPosition = std::min(FPosition, Size());
}
std::string TStringStream::ReadString(int64_t ACount) {
  // Returns only what is left when ACount asks for more; the outer max covers a negative count.
  int64_t n = std::max<int64_t>(0, std::min(ACount, Size() - FPosition));
  if (n == 0) return {}; // also when the position is past the end
  std::string s = FData.substr(static_cast<size_t>(FPosition), static_cast<size_t>(n));
  FPosition += n;
  return s;
}

// --- TFileStream ---

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : FFileName(AFileName) {
  if (AMode == fmCreate || (AMode & 0xFF00) == fmCreate) {
    // The permissions 0666 are still reduced by the umask of the process. O_CLOEXEC keeps the
    // handle out of programs started with exec.
    FHandle = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = O_CLOEXEC;
  // Only the low two bits of AMode choose the access; any value but write or read-write opens for
  // reading.
  switch (AMode & 0x0003) {
  case fmOpenWrite:
    flags |= O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  default:
    flags |= O_RDONLY;
    break;
  }
  FHandle = ::open(AFileName.c_str(), flags);
  if (FHandle >= 0) {
    struct stat st;
    // open() succeeds on a directory when only reading is asked, so that case is turned into an
    // open error here.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      // Set after close(), which may change errno itself; the throw below reports it.
      errno = EISDIR;
    }
  }
  if (FHandle < 0) throw EFOpenError(FileOpenErrorText(AFileName, errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// --- THandleStream ---

int64_t THandleStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(FHandle, ABuffer, static_cast<size_t>(ACount));
  } while (n < 0 && errno == EINTR);
  // A failed read is not the end of the data: a caller taking 0 for the end would pass
  // on a truncated file as a whole one.
  if (n < 0) throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
  return n;
}

int64_t THandleStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  ssize_t n;
  do {
    // A signal can interrupt the call before any byte is written, so EINTR means try again.
    n = ::write(FHandle, ABuffer, static_cast<size_t>(ACount));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                                                   : (AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t ASize) {
  if (::ftruncate(FHandle, static_cast<off_t>(ASize)) != 0) throw EWriteError("Stream write error");
  // ftruncate leaves the file position alone; without this step a later write past the new end
  // would leave a gap of zero bytes.
  if (Position() > ASize) SetPosition(ASize);
}

} // namespace vorn
