/*
 * Checks the stream classes against one contract and then against the traits of each kind. A
 * shared script drives memory, string and file streams through a TStream pointer, so a difference
 * in reading, writing, seeking or resizing shows up as a failure in a named case. Later tests
 * cover copying between streams, open modes and their exceptions, and loading and saving files.
 * The last two work on raw descriptors, where seeking may be impossible and the test itself has to
 * close what it opened.
 */
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrSysExceptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/VrTempDir.h"

namespace vorn {
namespace {

// Rewinds first and leaves the position at the end, so callers that go on must seek again. It
// needs a stream that knows its size; ReadBuffer raises if fewer bytes arrive.
std::string ReadAll(TStream& AStream) {
  AStream.SetPosition(0);
  std::string s(static_cast<size_t>(AStream.Size()), '\0');
  AStream.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  return s;
}

// Makes one Read call and trims the string to the count returned, so a result shorter than ACount
// shows where the data ended.
std::string ReadUpTo(TStream& AStream, int64_t ACount) {
  std::string s(static_cast<size_t>(ACount), '\0');
  s.resize(static_cast<size_t>(AStream.Read(s.data(), ACount)));
  return s;
}

// The same script for every kind of stream: the contract is the base class's.
TEST(VrStream, ReadWriteSeekAndSizeBehaveAlikeOnEveryStream) {
  test::TTempDir dir;
  struct TCase {
    const char* Name;
    // A factory rather than a finished stream, so each stream is made only when its case runs.
    std::function<std::unique_ptr<TStream>()> Make;
  };
  const TCase cases[] = {
      {"memory", [] { return std::make_unique<TMemoryStream>(); }},
      {"string", [] { return std::make_unique<TStringStream>(); }},
      {"file", [&] { return std::make_unique<TFileStream>(dir / "data.bin", fmCreate); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TStream> s = c.Make();
    s->WriteString("hello world");
    EXPECT_EQ(s->Position(), 11);
    EXPECT_EQ(s->Size(), 11);
    EXPECT_EQ(s->Position(), 11) << "Size leaves the position alone";
    EXPECT_EQ(s->Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(ReadUpTo(*s, 5), "hello");
    // Five bytes were read, so one step forward lands on 6, just past the blank.
    EXPECT_EQ(s->Seek(1, TSeekOrigin::soCurrent), 6);
    EXPECT_EQ(ReadUpTo(*s, 100), "world") << "a read stops at the end";
    EXPECT_EQ(ReadUpTo(*s, 1), "");
    // Five back from the end of 11 is 6. The six bytes written there replace "world" and extend
    // the data to 12.
    EXPECT_EQ(s->Seek(-5, TSeekOrigin::soEnd), 6);
    s->WriteString("WORLD!");
    EXPECT_EQ(ReadAll(*s), "hello WORLD!");

    // ReadAll left the position at 12, so shrinking to 5 also has to pull the position back.
    s->SetSize(5);
    EXPECT_EQ(s->Size(), 5);
    EXPECT_LE(s->Position(), 5);
    s->SetPosition(8); // past the end: the gap reads as zero bytes
    s->WriteString("x");
    // Five kept bytes, three zeros and the x make 9. The length is passed because a string built
    // from the literal alone would stop at its first zero.
    EXPECT_EQ(ReadAll(*s), std::string("hello\0\0\0x", 9));

    // From 6 only three of the nine bytes remain: asking for 4 raises, asking for 3 succeeds. The
    // position is set again in between, so the second read does not depend on where the failed one
    // stopped.
    s->SetPosition(6);
    char buf[8];
    EXPECT_THROW(s->ReadBuffer(buf, 4), EReadError) << "a short read raises";
    s->SetPosition(6);
    s->ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\0\0x", 3));
  }
}

TEST(VrStream, CopyFrom) {
  struct TCase {
    const char* Name;
    int64_t StartAt;
    int64_t Count;
    const char* Expected;
  };
  // The source always starts away from 0, which separates the two modes: a count of zero or less
  // rewinds and takes everything, while a positive count starts at the current position.
  const TCase cases[] = {
      {"zero copies all from the start", 4, 0, "0123456789"},
      {"a negative count is taken as zero", 4, -1, "0123456789"},
      {"a count copies from the position", 4, 3, "456"},
      {"exactly what is left", 7, 3, "789"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringStream source("0123456789");
    source.SetPosition(c.StartAt);
    TMemoryStream dest;
    // The byte already there shows that the copy lands at the destination's position and is not
    // counted in the result.
    dest.WriteString(">");
    EXPECT_EQ(dest.CopyFrom(source, c.Count), static_cast<int64_t>(std::string(c.Expected).size()));
    EXPECT_EQ(dest.DataString(), ">" + std::string(c.Expected));
  }
  TStringStream source("abc");
  TMemoryStream dest;
  // Leaves two bytes, one fewer than requested below.
  source.SetPosition(1);
  EXPECT_THROW(dest.CopyFrom(source, 3), EReadError) << "more than the source holds";

  // Larger than one copy buffer.
  std::string big(200000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so neighbouring bytes
  // differ and a lost or shifted byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  TStringStream bigSource(big);
  TMemoryStream bigDest;
  EXPECT_EQ(bigDest.CopyFrom(bigSource, 0), static_cast<int64_t>(big.size()));
  EXPECT_EQ(bigDest.DataString(), big);
}

TEST(VrStream, StringStreamReadStringAndSeekClamps) {
  TStringStream s("abcdef");
  EXPECT_EQ(s.ReadString(2), "ab");
  EXPECT_EQ(s.ReadString(100), "cdef");
  EXPECT_EQ(s.ReadString(1), "");
  s.SetPosition(50);
  EXPECT_EQ(s.ReadString(3), "") << "past the end reads nothing";
  // 50 - 100 would be -50, which is held at 0.
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 0) << "no position before the start";
  EXPECT_EQ(s.ReadString(-1), "");
  EXPECT_EQ(s.DataString(), "abcdef");

  // Offsets at the edge of the range neither overflow nor grow the data.
  TMemoryStream m;
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soBeginning), INT64_MAX);
  // Adding the offset to the position would overflow here, so the result stays at the largest
  // value.
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soCurrent), INT64_MAX);
  EXPECT_EQ(m.Seek(INT64_MIN, TSeekOrigin::soEnd), 0);
  m.SetPosition(INT64_MAX);
  // Even one byte would end beyond the largest position. The write raises and the size stays 0.
  EXPECT_THROW(m.WriteString("x"), EWriteError);
  EXPECT_EQ(m.Size(), 0);
}

TEST(VrFileStream, OpenModesAndErrors) {
  test::TTempDir dir;
  const std::string name = dir / "f.txt";
  {
    // Each stream in this test sits in its own block, so it is closed before the next one opens
    // the same file.
    TFileStream f(name, fmCreate);
    f.WriteString("original");
    EXPECT_EQ(f.FileName(), name);
  }
  {
    TFileStream f(name, fmOpenWrite | fmShareDenyWrite);
    f.WriteString("O"); // opening for writing does not truncate
  }
  {
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(ReadAll(f), "Original");
    EXPECT_THROW(f.WriteString("x"), EWriteError) << "a file opened for reading";
  }
  {
    TFileStream f(name, fmOpenReadWrite);
    f.Seek(0, TSeekOrigin::soEnd);
    f.WriteString("!");
    EXPECT_EQ(ReadAll(f), "Original!");
  }
  {
    TFileStream f(name, fmCreate);
    EXPECT_EQ(f.Size(), 0) << "create truncates";
  }

  struct TCase {
    const char* Name;
    std::string File;
    uint16_t Mode;
  };
  const TCase cases[] = {
      {"missing file", dir / "missing.txt", fmOpenRead},
      {"missing file for writing", dir / "missing.txt", fmOpenReadWrite},
      {"a folder", dir.Path(), fmOpenRead},
      {"create in a missing folder", dir / "no/such/f.txt", fmCreate},
      {"create over a folder", dir.Path(), fmCreate},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Caught by hand because the message must contain the path. The create cases pass through the
    // same handler, so EFCreateError has to derive from EFOpenError.
    try {
      TFileStream f(c.File, c.Mode);
      ADD_FAILURE() << "opened";
    } catch (const EFOpenError& E) {
      EXPECT_NE(std::string(E.what()).find(c.File), std::string::npos) << E.what();
    }
  }
  EXPECT_THROW(TFileStream(dir / "no/f.txt", fmCreate), EFCreateError);
}

TEST(VrMemoryStream, FileRoundTripKeepsEveryByte) {
  test::TTempDir dir;
  std::string bytes;
  // Includes zero, carriage return and line feed, which any text handling on the way to disk would
  // damage. The counter is an int because a char could not count to 256.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  TMemoryStream m;
  m.WriteString(bytes);
  m.SaveToFile(dir / "bytes.bin");
  TMemoryStream back;
  // Old content that loading must replace, not extend.
  back.WriteString("stale");
  back.LoadFromFile(dir / "bytes.bin");
  EXPECT_EQ(back.DataString(), bytes);
  EXPECT_EQ(back.Position(), 0);
  EXPECT_EQ(std::string(back.Memory(), 3), std::string("\0\1\2", 3));
  back.Clear();
  EXPECT_EQ(back.Size(), 0);
  EXPECT_THROW(back.LoadFromFile(dir / "missing.bin"), EFOpenError);
}

} // namespace
} // namespace vorn

// A pipe is what a CGI program's standard input and output are: bytes pass, seeking does not,
// and the stream leaves the descriptor open for its owner.
TEST(VrHandleStream, PassesBytesOverAPipeAndLeavesItOpen) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    vorn::THandleStream out(fds[1]);
    // Three bytes fit in the pipe's buffer, so the write returns although nobody is reading yet.
    EXPECT_EQ(out.Write("abc", 3), 3);
    EXPECT_EQ(out.Seek(0, vorn::TSeekOrigin::soCurrent), -1);
  }
  // Zero-filled, so the three bytes read are followed by a terminator when buf is turned into a
  // string.
  char buf[8] = {};
  {
    vorn::THandleStream in(fds[0]);
    // Asks for 8 and gets the 3 available, without waiting for more although the write end is
    // still open.
    EXPECT_EQ(in.Read(buf, sizeof buf), 3);
  }
  EXPECT_EQ(std::string(buf), "abc");
  // A close that returns 0 proves the descriptor was still open after its stream was destroyed.
  EXPECT_EQ(::close(fds[0]), 0);
  EXPECT_EQ(::close(fds[1]), 0);
}

// A read that fails is not the end of the data: each failure raises, naming the error,
// while a pipe whose writer has closed still reads 0 at its end.
TEST(VrHandleStream, AFailedReadRaisesInsteadOfEndingTheData) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<vorn::THandleStream>()> Make;
    const char* Error;
  };
  const TCase cases[] = {
      // Address 0 of the process is never mapped: its memory file answers EIO there.
      {"I/O error", [] { return std::make_unique<vorn::TFileStream>("/proc/self/mem", vorn::fmOpenRead); },
       "Input/output error"},
      {"a folder", [&] { return std::make_unique<vorn::THandleStream>(folder); }, "Is a directory"},
      {"the write end of a pipe", [&] { return std::make_unique<vorn::THandleStream>(pipeEnds[1]); },
       "Bad file descriptor"},
      {"no descriptor", [] { return std::make_unique<vorn::THandleStream>(-1); }, "Bad file descriptor"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<vorn::THandleStream> s = c.Make();
    char buf[16];
    try {
      s->Read(buf, sizeof buf);
      ADD_FAILURE() << "no exception";
    } catch (const vorn::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
    // ReadBuffer raises the same type for a plain short read, so the system's error text is
    // checked on Read above.
    EXPECT_THROW(s->ReadBuffer(buf, sizeof buf), vorn::EReadError);
  }
  // Must come after the loop, which uses this end, and before the read below: with a writer still
  // open, reading an empty pipe would wait instead of returning 0.
  EXPECT_EQ(::close(pipeEnds[1]), 0);
  vorn::THandleStream atEnd(pipeEnds[0]);
  char buf[4];
  EXPECT_EQ(atEnd.Read(buf, sizeof buf), 0);
  EXPECT_EQ(::close(pipeEnds[0]), 0);
  EXPECT_EQ(::close(folder), 0);
}
