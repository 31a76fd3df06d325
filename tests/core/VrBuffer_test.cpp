/*
 * Checks TVrBuffer as a queue of bytes, filled at the back and drained at the front. Reserve gives
 * room, the caller writes into it, and Commit then takes in the bytes written, in that order. The
 * tests look at the content, compare long mixed runs with a plain string, and use addresses to
 * tell whether Extract handed over its block or copied.
 */
#include "vornlib/core/VrBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace vorn;

namespace {

TEST(VrBuffer, DrainsFromTheFrontAndFillsAtTheBack) {
  TVrBuffer b;
  EXPECT_TRUE(b.Empty());
  b.Append("hello world");
  b.Remove(6);
  EXPECT_EQ(b.View(), "world");
  // Positions count from the first byte still held: the o of "world" is at 1, although it was
  // appended at 7.
  EXPECT_EQ(b.Find("o"), 1u);
  EXPECT_EQ(b.Find("o", 2), TVrBuffer::npos);
  EXPECT_EQ(b.Find("rl"), 2u);
  EXPECT_EQ(b.Find("xyz"), TVrBuffer::npos);
  b.SetSize(7);
  EXPECT_EQ(b.View(), std::string_view("world\0\0", 7));
  b.SetSize(2);
  EXPECT_EQ(b.View(), "wo");
  b.Remove(100);
  EXPECT_TRUE(b.Empty());
}

TEST(VrBuffer, KeepsItsContentThroughSlidesGrowthAndBlockChanges) {
  // Bytes taken in pieces while more arrive, into either kind of block, against a plain
  // string doing the same.
  TVrBuffer b;
  std::string model;
  // The fixed seed and the wrapping unsigned arithmetic give the same sizes on every run, so a
  // failing round can be repeated.
  unsigned seed = 7;
  for (int round = 0; round < 3000; ++round) {
    seed = seed * 1103515245 + 12345;
    const size_t add = (seed >> 8) % 700;
    std::string chunk(add, static_cast<char>('a' + round % 26));
    const bool extractable = (seed >> 20) % 3 == 0;
    // Reserves 100 bytes more than are written, so the content stays right only if Commit counts
    // the bytes given to it, not the room.
    char* room = extractable ? b.ReserveExtractable(add + 100) : b.Reserve(add + 100);
    std::memcpy(room, chunk.data(), add);
    b.Commit(add);
    model += chunk;
    const size_t take = (seed >> 4) % 650;
    if ((seed >> 24) % 2 == 0) {
      b.Remove(take);
    } else {
      ASSERT_EQ(b.Extract(take), model.substr(0, take)) << "round " << round;
    }
    model.erase(0, std::min(take, model.size()));
    ASSERT_EQ(b.View(), model) << "round " << round;
  }
}

TEST(VrBuffer, ExtractHandsOverOnlyABlockMadeForItThatTheBytesFill) {
  const std::string many(300, 'a');
  auto fill = [&](TVrBuffer& ABuffer, bool AExtractable, size_t ACount) {
    char* room = AExtractable ? ABuffer.ReserveExtractable(ACount) : ABuffer.Reserve(ACount);
    std::memcpy(room, many.data(), ACount);
    ABuffer.Commit(ACount);
    return room;
  };
  TVrBuffer b;
  const char* block = fill(b, true, 300); // a block of 512
  std::string taken = b.Extract(1000);
  EXPECT_EQ(taken, many);
  EXPECT_EQ(taken.data(), block);
  EXPECT_TRUE(b.Empty());
  // The same after a long line grew an uncleared block: the new block is sized to the ask.
  fill(b, false, 300);
  b.Append(std::string(20000, 'x'));
  b.Remove(b.Size());
  block = fill(b, true, 300);
  taken = b.Extract(300);
  EXPECT_EQ(taken, many);
  EXPECT_EQ(taken.data(), block);

  struct TCase {
    const char* Name;
    bool Extractable;
    size_t Count, Drained;
  };
  const TCase copied[] = {
      {"an uncleared block", false, 300, 0},
      {"too little of the block", true, 100, 0},
      {"bytes behind drained ones", true, 300, 1},
  };
  for (const TCase& c : copied) {
    SCOPED_TRACE(c.Name);
    TVrBuffer other;
    block = fill(other, c.Extractable, c.Count);
    other.Remove(c.Drained);
    taken = other.Extract(c.Count);
    // In the third row one of the 300 bytes is drained first, so asking for 300 gives the 299
    // left.
    EXPECT_EQ(taken, many.substr(0, c.Count - c.Drained));
    EXPECT_NE(taken.data(), block + c.Drained);
    EXPECT_TRUE(other.Empty());
  }
  // Having given its block away, the buffer must still answer, here with an empty string.
  EXPECT_EQ(b.Extract(5), "");
}

} // namespace
