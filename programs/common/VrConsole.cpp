/*
 * Escapes text and carries it line by line to standard output through a bounded queue, and to
 * standard error directly. An added line is queued under FLock; then whichever thread gets
 * FWriteLock (the adder, the writer's thread or a caller of Flush) runs Pump, which looks at what
 * the descriptor is now, writes a chunk and takes the written bytes off the queue. FLock guards
 * the queue and its counters and is not held during a write; where both locks are needed,
 * FWriteLock is taken first. Lines beyond the limits are counted, and the count later joins the
 * queue as an entry of its own.
 */
#include "programs/common/VrConsole.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/rtl/VrFormat.h"

namespace vorn {

std::string VrEscapeControlCharacters(std::string_view AText) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(AText.size());
  const auto escape = [&](unsigned char AByte) {
    out += "\\x";
    out += kHex[AByte >> 4];
    out += kHex[AByte & 15];
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    // A C1 control in UTF-8 is 0xC2 followed by 0x80 to 0x9F, so it takes a look at the next byte:
    // C2 9B becomes "\xc2\x9b", while C2 A9 passes unchanged.
    const bool c1 = c == 0xC2 && i + 1 < AText.size() && static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(AText[i + 1]) <= 0x9F;
    if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(AText[++i]));
    } else if ((c < ' ' && c != '\t') || c == 0x7F) {
      escape(c);
    } else if (c == '\\') {
      // Doubled so that a backslash typed in the text can't be mistaken for the start of an escape
      // written here.
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string VrNotShownText(uint64_t ACount) {
  std::string digits = std::to_string(ACount);
  // Sets the commas from the right, so that earlier insertions don't shift later ones: 1234567
  // becomes "1234,567" with i at 7, then "1,234,567" with i at 4.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return Format(LoadResString(ACount == 1 ? RSLogLineNotShown : RSLogLinesNotShown), {digits});
}

void VrWriteStdoutLine(const std::string& ALine) { TVrLineWriter::Stdout().Add(VrEscapeControlCharacters(ALine)); }

void VrWriteStdoutLineLater(std::string ALine) { VrWriteStdoutLine(ALine); }

bool VrFlushStdoutLines(int ATimeoutMs, int AMaxMs) { return TVrLineWriter::Stdout().Flush(ATimeoutMs, AMaxMs); }

void VrWriteStderrText(const std::string& AText) {
  // Held for the whole text, so the lines of two callers don't mix.
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  size_t start = 0;
  while (true) {
    const size_t end = AText.find_first_of("\r\n", start);
    const std::string part = VrEscapeControlCharacters(
        std::string_view(AText).substr(start, end == std::string::npos ? end : end - start));
    std::fwrite(part.data(), 1, part.size(), stderr);
    std::fputc('\n', stderr);
    if (end == std::string::npos) break;
    // CR LF counts as one line end. "a\r\nb\n" gives two lines, since a line end at the close of
    // the text adds no empty one; an empty AText gives one empty line.
    start = end + (AText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (start >= AText.size()) break;
  }
  std::fflush(stderr);
}

// --- TVrLineWriter ---

namespace {

// How long the writer's thread waits in one poll before it looks whether it should end.
constexpr int kThreadWaitMs = 100;
// How long after a failed start the writer tries its thread again.
constexpr auto kThreadRetry = std::chrono::seconds(1);
// The most one write hands over.
constexpr size_t kChunkBytes = 64u << 10;

} // namespace

TVrLineWriter::TVrLineWriter(int ADescriptor, size_t AMaxWaitingLines, size_t AMaxWaitingBytes,
                             TVrThreadStarter AStartThread)
    : FDescriptor(ADescriptor),
      FMaxLines(std::max<size_t>(AMaxWaitingLines, 2)),
      FMaxBytes(std::max<size_t>(AMaxWaitingBytes, 2)),
      FStartThread(std::move(AStartThread)) {
  OnThreadFailure = [](const std::string& AText) { VrWriteStderrText(AText); };
}

TVrLineWriter::~TVrLineWriter() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Set under FLock: otherwise the thread could test its wait condition, miss the change and
    // sleep through the notification, and the join would hang.
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  // Closed after the join, because the thread may use it until then. FDescriptor stays open, as it
  // belongs to the caller.
  if (FPrivate >= 0) close(FPrivate);
}

TVrLineWriter& TVrLineWriter::Stdout() {
  static TVrLineWriter* writer = new TVrLineWriter(STDOUT_FILENO);
  return *writer;
}

uint64_t TVrLineWriter::DroppedCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDroppedTotal;
}

size_t TVrLineWriter::WaitingCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return FWaiting.size();
}

// ABytes includes the LF. A partly written front entry still counts with its full size, and a line
// larger than FMaxBytes doesn't fit even into an empty queue.
bool TVrLineWriter::Full(size_t ABytes) const { return FWaiting.size() >= FMaxLines || FBytes + ABytes > FMaxBytes; }

// Both measures must be down to half: with the default limits, 5000 lines and 2 MiB. The gap to
// Full keeps the writer from switching between taking and dropping at every line.
bool TVrLineWriter::BelowLowWater() const { return FWaiting.size() <= FMaxLines / 2 && FBytes <= FMaxBytes / 2; }

void TVrLineWriter::PushEntry(TEntry AEntry) {
  FBytes += AEntry.Text.size();
  ++FAdded;
  FWaiting.push_back(std::move(AEntry));
}

// Not checked against Full, so a note can take the queue slightly past its limits. FDroppedTotal
// keeps its value; the count since the last note starts again at 0.
void TVrLineWriter::PushNote() {
  const uint64_t count = FDroppedSinceNote;
  FDroppedSinceNote = 0;
  PushEntry({VrNotShownText(count) + "\n", count});
}

void TVrLineWriter::Add(std::string_view ALine) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FDropping && !BelowLowWater()) {
      ++FDroppedSinceNote;
      ++FDroppedTotal;
      return;
    }
    FDropping = false;
    // The note goes in before the new line, so it stands in the output where the dropped lines
    // would have been.
    if (FDroppedSinceNote > 0) PushNote();
    if (Full(ALine.size() + 1)) {
      FDropping = true;
      ++FDroppedSinceNote;
      ++FDroppedTotal;
      return;
    }
    std::string text;
    text.reserve(ALine.size() + 1);
    text.append(ALine).push_back('\n');
    PushEntry({std::move(text), 0});
  }
  // At once when no one else writes and the output takes it; else the writer's thread.
  {
    // If another thread is writing, the line simply stays queued and the caller goes on. The order
    // holds either way, since writers take entries from the front of the one queue.
    std::unique_lock<std::mutex> w(FWriteLock, std::try_to_lock);
    if (w.owns_lock()) Pump(0);
  }
  WakeWriter();
}

void TVrLineWriter::WakeWriter() {
  std::string failure;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FWaiting.empty()) return;
    failure = StartThread();
  }
  FWake.notify_one();
  // Called with neither lock held, so a handler that uses the writer itself doesn't deadlock.
  if (!failure.empty() && OnThreadFailure) OnThreadFailure(failure);
}

// Needs FLock, which also holds a new thread at the start of Work until the caller lets go. The
// text comes back for the first failure; later ones return an empty string and just move the next
// attempt on by kThreadRetry.
std::string TVrLineWriter::StartThread() {
  if (FThread.joinable() || FStop) return {};
  const auto now = std::chrono::steady_clock::now();
  if (FThreadFailed && now < FRetryThreadAt) return {};
  try {
    FThread = FStartThread ? FStartThread([this] { Work(); }) : std::thread([this] { Work(); });
    return {};
  } catch (const std::exception& e) {
    const bool first = !FThreadFailed;
    FThreadFailed = true;
    FRetryThreadAt = now + kThreadRetry;
    return first ? Format(LoadResString(RSOutputThreadFailed), {std::string(e.what())}) : std::string();
  }
}

void TVrLineWriter::Work() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    FWake.wait(l, [&] { return FStop || !FWaiting.empty(); });
    if (FStop) return;
    // Pump takes FLock itself, and other threads take FLock while holding FWriteLock, so keeping
    // it here would deadlock.
    l.unlock();
    {
      std::lock_guard<std::mutex> w(FWriteLock);
      Pump(kThreadWaitMs);
    }
    l.lock();
  }
}

bool TVrLineWriter::Flush(int AIdleMs, int AMaxMs) {
  using TClock = std::chrono::steady_clock;
  const auto start = TClock::now();
  auto progressAt = start;
  uint64_t target, done;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Entries leave in the order they came, so FDone reaching this number means that all queued up
    // to now are gone. Lines added later don't prolong the wait.
    target = FAdded;
    done = FDone;
  }
  for (;;) {
    const auto now = TClock::now();
    const auto elapsed = [&](TClock::time_point AFrom) {
      return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - AFrom).count());
    };
    int left = AIdleMs - elapsed(progressAt);
    if (AMaxMs >= 0) left = std::min(left, AMaxMs - elapsed(start));
    if (left <= 0) return false;
    // Short turns, so that Flush soon tries again to write by itself if no other thread does.
    const int wait = std::min(left, 50);
    {
      // Written here when no thread does (none could be started, or it is between turns).
      std::unique_lock<std::mutex> w(FWriteLock, std::try_to_lock);
      if (w.owns_lock()) Pump(wait);
    }
    std::unique_lock<std::mutex> l(FLock);
    if (FDone < target) FProgress.wait_for(l, std::chrono::milliseconds(wait), [&] { return FDone >= target; });
    if (FDone >= target) return true;
    if (FDone != done) {
      done = FDone;
      // An entry that has left restarts the idle time; the AMaxMs limit keeps running from start.
      progressAt = TClock::now();
    }
  }
}

void TVrLineWriter::Pump(int AWaitMs) {
  // The bytes at the head of the queue, copied once and handed over as the output takes
  // them: only this writer takes entries away, adders only append.
  std::string chunk;
  size_t sent = 0;
  for (;;) {
    // Looked at before each write, so a descriptor replaced by dup2 between two writes is noticed.
    FollowOutput();
    if (sent == chunk.size()) {
      chunk.clear();
      sent = 0;
      std::lock_guard<std::mutex> g(FLock);
      // Applies to the first entry alone: with 2 bytes of "hello\n" written, the chunk starts with
      // "llo\n".
      size_t skip = FFrontWritten;
      for (const TEntry& entry : FWaiting) {
        if (chunk.size() >= kChunkBytes) break;
        chunk.append(entry.Text, skip, std::min(entry.Text.size() - skip, kChunkBytes - chunk.size()));
        skip = 0;
      }
    }
    if (chunk.empty()) return;
    const ssize_t written = WriteSome(chunk.data() + sent, chunk.size() - sent);
    if (written > 0) {
      sent += static_cast<size_t>(written);
      Consume(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // With AWaitMs 0, as from Add, the rest stays queued, and FFrontWritten tells the next
      // writer where to go on.
      if (AWaitMs <= 0 || !WaitWritable(AWaitMs)) return;
      continue;
    }
    // The output takes nothing any more (its reader has gone, it was closed).
    DiscardWaiting();
    return;
  }
}

void TVrLineWriter::FollowOutput() {
  struct stat st {};
  if (fstat(FDescriptor, &st) != 0) {
    if (FPrivate >= 0) close(FPrivate);
    FPrivate = -1;
    // Makes the next successful fstat examine the output anew, even if device and inode are the
    // same as before.
    FKnown = false;
    FKind = TOutputKind::okNone;
    return;
  }
  if (FKnown && st.st_dev == FDevice && st.st_ino == FInode) return;
  // Left open, it would keep a write end of the old pipe alive, and that pipe's reader would see
  // no end of file.
  if (FPrivate >= 0) close(FPrivate);
  FPrivate = -1;
  FKnown = true;
  FDevice = st.st_dev;
  FInode = st.st_ino;
  if (S_ISSOCK(st.st_mode)) {
    FKind = TOutputKind::okSocket;
  } else if (S_ISFIFO(st.st_mode)) {
    // A non-blocking opening of the same pipe: the descriptor's own flags are shared with
    // whoever else holds it (the shell, the reader's side of a terminal), so they stay.
    const std::string path = "/proc/self/fd/" + std::to_string(FDescriptor);
    const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat ownSt {};
    // The descriptor may have been replaced between fstat and open, so the opening is used only if
    // it is the very same pipe.
    if (own >= 0 && fstat(own, &ownSt) == 0 && ownSt.st_dev == st.st_dev && ownSt.st_ino == st.st_ino) {
      FPrivate = own;
      FKind = TOutputKind::okPrivate;
    } else {
      if (own >= 0) close(own);
      FKind = TOutputKind::okPolled;
    }
  } else if (S_ISCHR(st.st_mode)) {
    FKind = TOutputKind::okPolled;
  } else {
    FKind = TOutputKind::okDirect; // a file: it takes what it is given without waiting for a reader
  }
}

ssize_t TVrLineWriter::WriteSome(const char* AData, size_t ALength) {
  const TVrNoSigPipe noSigPipe;
  switch (FKind) {
  case TOutputKind::okNone:
    errno = EBADF;
    return -1;
  case TOutputKind::okSocket:
    // MSG_DONTWAIT makes this one call non-blocking and leaves the socket's shared flags alone.
    return send(FDescriptor, AData, ALength, MSG_DONTWAIT | MSG_NOSIGNAL);
  case TOutputKind::okPrivate:
    return write(FPrivate, AData, ALength);
  case TOutputKind::okPolled: {
    // Room for PIPE_BUF bytes at least once poll says so; a write of no more does not wait.
    pollfd p{FDescriptor, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) {
      // Tells Pump to wait or come back later; the EPIPE below makes it discard the waiting lines
      // instead.
      errno = EAGAIN;
      return -1;
    }
    if ((p.revents & POLLOUT) == 0) {
      errno = EPIPE;
      return -1;
    }
    return write(FDescriptor, AData, std::min<size_t>(ALength, PIPE_BUF));
  }
  case TOutputKind::okDirect:
    return write(FDescriptor, AData, ALength);
  }
  return -1;
}

bool TVrLineWriter::WaitWritable(int AWaitMs) {
  pollfd p{FPrivate >= 0 ? FPrivate : FDescriptor, POLLOUT, 0};
  int n;
  do n = poll(&p, 1, AWaitMs);
  while (n < 0 && errno == EINTR);
  // Also true when poll reports an error or hang-up; the write that follows then finds out.
  return n > 0;
}

// With "ab\n" and "cde\n" waiting, 5 bytes remove the first entry and leave FFrontWritten at 2 in
// the second.
void TVrLineWriter::Consume(size_t ABytes) {
  {
    std::lock_guard<std::mutex> g(FLock);
    while (ABytes > 0 && !FWaiting.empty()) {
      TEntry& front = FWaiting.front();
      const size_t rest = front.Text.size() - FFrontWritten;
      if (ABytes < rest) {
        FFrontWritten += ABytes;
        break;
      }
      ABytes -= rest;
      FBytes -= front.Text.size();
      FWaiting.pop_front();
      FFrontWritten = 0;
      ++FDone;
    }
    // The output takes lines again: it hears first how many it missed.
    if (FDroppedSinceNote > 0 && (!FDropping || BelowLowWater())) {
      FDropping = false;
      PushNote();
    }
  }
  FProgress.notify_all();
}

void TVrLineWriter::DiscardWaiting() {
  {
    std::lock_guard<std::mutex> g(FLock);
    for (const TEntry& entry : FWaiting) {
      if (entry.NotShown > 0) {
        // A discarded note hands its count back: a note for 5 lines and two plain lines add 7 to
        // the next note, but 2 to the total.
        FDroppedSinceNote += entry.NotShown; // counted in the total already
      } else {
        ++FDroppedSinceNote;
        ++FDroppedTotal;
      }
      // Given-up entries count as done, so a waiting Flush can finish.
      ++FDone;
    }
    FWaiting.clear();
    FFrontWritten = 0;
    FBytes = 0;
  }
  FProgress.notify_all();
}

} // namespace vorn
