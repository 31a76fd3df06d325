#pragma once
// Streams: the abstract byte stream, memory, string and file streams.

#include <cstdint>
#include <string>
#include <vector>

#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

/// A seekable byte stream. Read and Write move the position and return the count done;
/// ReadBuffer and WriteBuffer insist on the whole count and raise EReadError or EWriteError.
class TStream : public TObject {
public:
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  virtual void SetSize(int64_t ASize);

  void ReadBuffer(void* ABuffer, int64_t ACount);
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  void WriteString(const std::string& AText) { WriteBuffer(AText.data(), static_cast<int64_t>(AText.size())); }
  /// Copies ACount bytes from the current position of ASource; 0 (or less) copies the whole
  /// of ASource from its start. Returns the count copied; raises EReadError when ASource
  /// holds fewer bytes, EWriteError when this stream takes fewer.
  int64_t CopyFrom(TStream& ASource, int64_t ACount);
};

/// A stream over a growing block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t ASize) override;

  void Clear();
  char* Memory() { return FData.data(); }
  const char* Memory() const { return FData.data(); }
  void LoadFromStream(TStream& AStream);
  void LoadFromFile(const std::string& AFileName);
  void SaveToStream(TStream& AStream) const;
  void SaveToFile(const std::string& AFileName) const;
  std::string DataString() const { return FData; }

private:
  std::string FData;
  int64_t FPosition = 0;
};

/// A stream over a byte string; DataString is its whole content.
class TStringStream : public TStream {
public:
  explicit TStringStream(std::string AData = {}) : FData(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t ASize) override;

  const std::string& DataString() const { return FData; }
  /// Reads up to ACount bytes from the current position.
  std::string ReadString(int64_t ACount);

private:
  std::string FData;
  int64_t FPosition = 0;
};

/// File open modes: one access mode, optionally or-ed with a sharing mode (sharing is
/// accepted for compatibility and not enforced on this platform).
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

/// A stream over a descriptor someone else opened and closes (standard input or output, a
/// pipe, a socket): reads and writes go straight to it, EINTR retried; a descriptor that
/// cannot seek answers -1. Read returns 0 only at the end of the data: a read that fails
/// (EIO, EBADF, EISDIR) raises EReadError naming the error.
class THandleStream : public TStream {
public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ASize) override;
  int Handle() const { return FHandle; }

protected:
  THandleStream() = default;
  int FHandle = -1;
};

/// A stream over an open file. The constructor raises EFOpenError (or EFCreateError) when
/// the file cannot be opened; the destructor closes it.
class TFileStream : public THandleStream {
public:
  TFileStream(const std::string& AFileName, uint16_t AMode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

class EFCreateError : public EFOpenError {
  using EFOpenError::EFOpenError;
};

} // namespace vorn
