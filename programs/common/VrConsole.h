#pragma once
// What headless programs write to the terminal: standard output and standard error, one
// output line per line, with the text from the network escaped on the way, so that it can
// neither steer the terminal nor forge lines. Standard output goes through a writer that
// never makes a logging thread wait for it: a reader that stops reading costs lines (counted,
// and said so once it reads again), never a served client. Uses no Qt.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vorn {

/// AText as it may go to a terminal: control characters but TAB (CR and LF among them) and
/// the C1 controls written in UTF-8 become "\xHH", a backslash becomes "\\"; all else
/// stays.
std::string VrEscapeControlCharacters(std::string_view AText);
/// Writes ALine to standard output as one output line, escaped (VrEscapeControlCharacters):
/// at once when standard output takes it, else by the output's writer thread, in the order
/// of the calls. Never waits for standard output; when more than the writer keeps wait
/// already, the line is dropped and counted (see TVrLineWriter). Any thread.
void VrWriteStdoutLine(const std::string& ALine);
/// Writes ALine to standard output as VrWriteStdoutLine does (the caller never waits for
/// standard output; a line beyond what the writer keeps waiting is dropped and counted, and
/// "… 1,234 lines not shown" goes out once standard output takes lines again). Any thread.
void VrWriteStdoutLineLater(std::string ALine);
/// Waits until every line handed to VrWriteStdoutLine(Later) so far has been written, or
/// until standard output has taken nothing for ATimeoutMs, or AMaxMs (negative: no limit)
/// have passed; true when all went. Any thread.
bool VrFlushStdoutLines(int ATimeoutMs = 5000, int AMaxMs = -1);
/// Writes AText to standard error at once, each of its lines (ended by CR LF, LF or CR) as
/// an output line, escaped otherwise. Any thread.
void VrWriteStderrText(const std::string& AText);
/// The line that stands for ACount lines that were dropped: "… 1,234 lines not shown".
std::string VrNotShownText(uint64_t ACount);

/// How a TVrLineWriter starts its thread; the default makes a std::thread. It may throw
/// (std::system_error when the system has no thread to give).
using TVrThreadStarter = std::function<std::thread(std::function<void()> ABody)>;

/// Writes lines to a descriptor that may stop taking them (a pipe that nobody reads, a
/// stopped terminal) without ever making the adding thread wait: what the descriptor takes
/// at once is written by the adding thread, the rest by a thread of the writer's own, which
/// waits for the descriptor with poll(2). At most AMaxWaitingLines lines or AMaxWaitingBytes
/// bytes wait; a line beyond that is dropped and counted, and so is every following one
/// until half of the waiting ones have gone; then VrNotShownText of the count goes out
/// first. Writes to a pipe go through a non-blocking opening of its own, so the descriptor's
/// shared flags stay as they are; a reader that has gone (EPIPE) raises no SIGPIPE, and the
/// lines meant for it count as dropped. When its thread cannot be started, the writer
/// reports it once (OnThreadFailure) and the adding threads and Flush write what the
/// descriptor takes, trying the thread again later.
class TVrLineWriter {
public:
  static constexpr size_t kMaxWaitingLines = 10000;
  static constexpr size_t kMaxWaitingBytes = 4u << 20;

  /// ADescriptor is not owned and may be replaced under the writer (dup2): the writer
  /// follows it.
  explicit TVrLineWriter(int ADescriptor, size_t AMaxWaitingLines = kMaxWaitingLines,
                         size_t AMaxWaitingBytes = kMaxWaitingBytes, TVrThreadStarter AStartThread = {});
  /// Ends and joins the writer's thread; lines still waiting are not written.
  ~TVrLineWriter();
  TVrLineWriter(const TVrLineWriter&) = delete;
  TVrLineWriter& operator=(const TVrLineWriter&) = delete;

  /// Queues ALine (written as given, followed by LF). Any thread; never waits for the
  /// descriptor.
  void Add(std::string_view ALine);
  /// Waits until every line added so far has been written (or given up for a reader that
  /// has gone): true then. False when the descriptor took nothing for AIdleMs, or when
  /// AMaxMs (negative: no limit) have passed. Any thread.
  bool Flush(int AIdleMs, int AMaxMs = -1);
  /// How many lines were dropped since the writer was made; any thread.
  uint64_t DroppedCount() const;
  /// How many lines wait to be written; any thread.
  size_t WaitingCount() const;

  /// Called once, on the adding thread, with the text (RSOutputThreadFailed) when the
  /// writer's thread cannot be started; the default writes it to standard error. Set it
  /// before the first Add.
  std::function<void(const std::string& AText)> OnThreadFailure;

  /// The writer of standard output, made on first use and never destroyed, so that a late
  /// logger never meets it gone.
  static TVrLineWriter& Stdout();

private:
  struct TEntry {
    std::string Text;      // with its LF
    uint64_t NotShown = 0; // a note: the count of dropped lines it stands for
  };
  enum class TOutputKind : uint8_t { okNone, okDirect, okPrivate, okSocket, okPolled };

  // Writes what the descriptor takes, waiting up to AWaitMs for it to take more; returns
  // when nothing waits, or when the descriptor has taken nothing for AWaitMs. Holds FWriteLock.
  void Pump(int AWaitMs);
  void FollowOutput();
  ssize_t WriteSome(const char* AData, size_t ALength);
  bool WaitWritable(int AWaitMs);
  void Consume(size_t ABytes);
  void DiscardWaiting();
  // Under FLock.
  bool Full(size_t ABytes) const;
  bool BelowLowWater() const;
  void PushNote();
  void PushEntry(TEntry AEntry);
  std::string StartThread();
  void Work();
  void WakeWriter();

  const int FDescriptor;
  const size_t FMaxLines;
  const size_t FMaxBytes;
  TVrThreadStarter FStartThread;

  mutable std::mutex FLock;
  std::condition_variable FWake;     // to the thread: lines wait, or stop
  std::condition_variable FProgress; // to Flush: lines have left
  std::deque<TEntry> FWaiting;
  size_t FFrontWritten = 0; // bytes of the first entry written already
  size_t FBytes = 0;
  uint64_t FAdded = 0; // entries queued
  uint64_t FDone = 0;  // entries written or given up
  uint64_t FDroppedSinceNote = 0;
  uint64_t FDroppedTotal = 0;
  bool FDropping = false; // full: drop until below the low-water mark
  bool FStop = false;
  bool FThreadFailed = false;
  std::chrono::steady_clock::time_point FRetryThreadAt;
  std::thread FThread;

  // Who writes: one thread at a time, and only it touches what follows.
  std::mutex FWriteLock;
  TOutputKind FKind = TOutputKind::okNone;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  bool FKnown = false;
  int FPrivate = -1;
};

} // namespace vorn
