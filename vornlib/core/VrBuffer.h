#pragma once
// The byte block a connection keeps its received and collected bytes in.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

/// A growable block of bytes, filled at the back and drained from the front. Draining only
/// moves an offset, and the live bytes slide to the start of the block only once the
/// drained part is at least as large as what remains, so filling and draining cost
/// amortised constant time per byte however the bytes arrive or leave.
///
/// A block is made uncleared, so that only the pages written to cost memory, unless it is
/// asked for with ReserveExtractable: such a block is a string (cleared when made, as a
/// string cannot grow otherwise) that Extract hands over whole instead of copying it out.
/// Not thread-safe.
class TVrBuffer {
public:
  TVrBuffer() = default;
  explicit TVrBuffer(size_t ASize) { SetSize(ASize); }
  TVrBuffer(const TVrBuffer&) = delete;
  TVrBuffer& operator=(const TVrBuffer&) = delete;

  /// The count of bytes held.
  size_t Size() const { return FEnd - FStart; }
  bool Empty() const { return FEnd == FStart; }
  /// The first byte held; valid until the next change.
  char* Memory() { return FBlock + FStart; }
  const char* Memory() const { return FBlock + FStart; }
  std::string_view View() const { return {Memory(), Size()}; }
  /// Grows the content with zero bytes, or cuts it, to ASize bytes.
  void SetSize(size_t ASize);
  void Clear() { FStart = FEnd = 0; }
  void Append(const void* AData, size_t ACount);
  void Append(std::string_view AData) { Append(AData.data(), AData.size()); }
  /// Room for at least ACount more bytes after the content; Commit(n) then keeps the first
  /// n bytes written there. The room is valid until the next change.
  char* Reserve(size_t ACount);
  /// The same, in a block that Extract can hand over: one is made (and the content moved
  /// to it) when the present block is not such a one or has no room.
  char* ReserveExtractable(size_t ACount);
  void Commit(size_t ACount) { FEnd += ACount; }
  /// Drops the first ACount bytes (all of them when ACount is larger than Size()).
  void Remove(size_t ACount);
  /// Removes the first ACount bytes (at most Size()) and returns them. When they are all
  /// that is held, from the start of a block made by ReserveExtractable that they fill at
  /// least half of, the block itself becomes the result, and the buffer has none until it
  /// is filled again.
  std::string Extract(size_t ACount);
  /// Offset of the first ANeedle at or after offset AFrom, npos when there is none.
  size_t Find(std::string_view ANeedle, size_t AFrom = 0) const {
    if (ANeedle.size() != 1) return View().find(ANeedle, AFrom);
    if (AFrom >= Size()) return npos;
    const void* hit = std::memchr(Memory() + AFrom, ANeedle[0], Size() - AFrom);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - Memory()) : npos;
  }

  static constexpr size_t npos = std::string_view::npos;

private:
  char* MakeRoom(size_t ACount, bool AExtractable);

  // The block is either FRaw or, when made to be handed over, FText (whose size is the
  // block's capacity); FBlock points to it.
  std::unique_ptr<char[]> FRaw;
  std::string FText;
  char* FBlock = nullptr;
  size_t FCapacity = 0;
  size_t FStart = 0;
  size_t FEnd = 0;
};

} // namespace vorn
