#include "vornlib/core/VrBuffer.h"

#include <algorithm>
#include <utility>

namespace vorn {

void TVrBuffer::SetSize(size_t ASize) {
  const size_t held = Size();
  if (ASize > held) std::memset(Reserve(ASize - held), 0, ASize - held);
  FEnd = FStart + ASize;
}

void TVrBuffer::Append(const void* AData, size_t ACount) {
  if (ACount == 0) return;
  std::memcpy(Reserve(ACount), AData, ACount);
  FEnd += ACount;
}

char* TVrBuffer::Reserve(size_t ACount) { return MakeRoom(ACount, false); }

char* TVrBuffer::ReserveExtractable(size_t ACount) { return MakeRoom(ACount, true); }

char* TVrBuffer::MakeRoom(size_t ACount, bool AExtractable) {
  const bool kindFits = !AExtractable || FBlock == FText.data();
  if (kindFits && FCapacity - FEnd >= ACount) return FBlock + FEnd;
  const size_t held = Size();
  if (kindFits && FStart >= held && FCapacity - held >= ACount) {
    // The drained part is at least as large as the live part: sliding costs no more than
    // what was drained since the last slide.
    std::memmove(FBlock, FBlock + FStart, held);
  } else {
    // A block of the other kind is sized to what is asked now, not to the old one, which
    // may have grown for a single long line.
    size_t capacity = std::max<size_t>(kindFits ? FCapacity * 2 : 0, 256);
    while (capacity < held + ACount) capacity *= 2;
    if (AExtractable) {
      std::string block;
      block.reserve(capacity);
      if (held != 0) block.append(FBlock + FStart, held);
      block.resize(capacity);
      FText = std::move(block);
      FRaw.reset();
      FBlock = FText.data();
    } else {
      auto block = std::make_unique_for_overwrite<char[]>(capacity);
      if (held != 0) std::memcpy(block.get(), FBlock + FStart, held);
      FRaw = std::move(block);
      FText = std::string();
      FBlock = FRaw.get();
    }
    FCapacity = capacity;
  }
  FStart = 0;
  FEnd = held;
  return FBlock + FEnd;
}

void TVrBuffer::Remove(size_t ACount) {
  if (ACount >= Size()) {
    Clear();
    return;
  }
  FStart += ACount;
}

std::string TVrBuffer::Extract(size_t ACount) {
  ACount = std::min(ACount, Size());
  if (ACount != 0 && ACount == Size() && FStart == 0 && FBlock == FText.data() && ACount >= FCapacity / 2) {
    // Cutting a string shorter keeps its block.
    FText.resize(ACount);
    std::string taken = std::exchange(FText, std::string());
    FBlock = nullptr;
    FCapacity = 0;
    Clear();
    return taken;
  }
  std::string taken(Memory(), ACount);
  Remove(ACount);
  return taken;
}

} // namespace vorn
