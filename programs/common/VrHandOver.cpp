#include "programs/common/VrHandOver.h"

#include <QListWidget>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "programs/common/VrApplication.h"

namespace vorn {

namespace {

// Standard output's own writer: lines wait here, not on the threads that log them. Never
// destroyed, so that a late logger never meets it gone; its thread starts with the first
// line.
class TStdoutWriter {
public:
  void Add(std::string ALine) {
    std::unique_lock<std::mutex> l(FLock);
    FRoom.wait(l, [&] { return FBytes < kMaxWaitingBytes; });
    FBytes += ALine.size() + 1;
    FWaiting.push_back(std::move(ALine));
    ++FAdded;
    if (!FThread.joinable()) FThread = std::thread([this] { Work(); });
    FChanged.notify_one();
  }

  bool Flush(int ATimeoutMs) {
    std::unique_lock<std::mutex> l(FLock);
    const uint64_t target = FAdded;
    for (;;) {
      const uint64_t before = FWritten;
      if (FRoom.wait_for(l, std::chrono::milliseconds(ATimeoutMs), [&] { return FWritten >= target; })) return true;
      if (FWritten == before) return false; // standard output took nothing for so long
    }
  }

private:
  static constexpr size_t kMaxWaitingBytes = 16u << 20;

  void Work() {
    std::vector<std::string> batch;
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
      FChanged.wait(l, [&] { return !FWaiting.empty(); });
      batch.swap(FWaiting);
      l.unlock();
      size_t bytes = 0;
      for (const std::string& line : batch) {
        VrWriteStdoutLine(line);
        bytes += line.size() + 1;
      }
      const uint64_t count = batch.size();
      batch.clear();
      l.lock();
      FBytes -= bytes;
      FWritten += count;
      FRoom.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::condition_variable FRoom;
  std::vector<std::string> FWaiting;
  size_t FBytes = 0;
  uint64_t FAdded = 0;
  uint64_t FWritten = 0;
  std::thread FThread;
};

TStdoutWriter& StdoutWriter() {
  static TStdoutWriter* writer = new TStdoutWriter;
  return *writer;
}

} // namespace

void VrWriteStdoutLineLater(std::string ALine) { StdoutWriter().Add(std::move(ALine)); }

bool VrFlushStdoutLines(int ATimeoutMs) { return StdoutWriter().Flush(ATimeoutMs); }

// --- TVrLineLog ---

struct TVrLineLog::TShared {
  mutable std::mutex Lock;
  std::deque<std::string> Waiting;
  uint64_t Dropped = 0; // since the last batch
  bool Scheduled = false;
  bool Gone = false;
  QListWidget* List = nullptr;
  int MaxLines = 10000;
};

TVrLineLog::TVrLineLog(QListWidget* AList, int AMaxLines) : FShared(std::make_shared<TShared>()) {
  FShared->List = AList;
  FShared->MaxLines = AMaxLines < 1 ? 1 : AMaxLines;
  // Every row as high as the first: an added row then costs the view the same however
  // many it holds, instead of a measure of every row on each layout.
  AList->setUniformItemSizes(true);
}

TVrLineLog::~TVrLineLog() {
  std::lock_guard<std::mutex> g(FShared->Lock);
  FShared->Gone = true;
  FShared->Waiting.clear();
}

int TVrLineLog::MaxLines() const { return FShared->MaxLines; }

size_t TVrLineLog::WaitingCount() const {
  std::lock_guard<std::mutex> g(FShared->Lock);
  return FShared->Waiting.size();
}

std::string TVrLineLog::NotShownText(uint64_t ACount) {
  std::string digits = std::to_string(ACount);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return "\u2026 " + digits + (ACount == 1 ? " line not shown" : " lines not shown");
}

void TVrLineLog::Add(std::string ALine) {
  if (Application() != nullptr && Application()->Headless()) {
    VrWriteStdoutLineLater(std::move(ALine));
    return;
  }
  bool schedule;
  {
    std::lock_guard<std::mutex> g(FShared->Lock);
    if (FShared->Gone) return;
    FShared->Waiting.push_back(std::move(ALine));
    // More waiting than the list keeps (with the line that counts the dropped ones): the
    // oldest would only pass through it unseen.
    const size_t keep = static_cast<size_t>(FShared->MaxLines);
    const size_t room = FShared->Dropped > 0 || FShared->Waiting.size() > keep ? keep - 1 : keep;
    while (FShared->Waiting.size() > room) {
      FShared->Waiting.pop_front();
      ++FShared->Dropped;
    }
    schedule = !FShared->Scheduled;
    FShared->Scheduled = true;
  }
  if (schedule) Schedule(FShared);
}

void TVrLineLog::Flush() { ShowWaiting(FShared); }

void TVrLineLog::Schedule(std::shared_ptr<TShared> AShared) {
  TThread::Queue([AShared = std::move(AShared)] { ShowWaiting(AShared); });
}

void TVrLineLog::ShowWaiting(const std::shared_ptr<TShared>& AShared) {
  std::deque<std::string> lines;
  uint64_t dropped;
  {
    std::lock_guard<std::mutex> g(AShared->Lock);
    AShared->Scheduled = false;
    if (AShared->Gone) return;
    lines.swap(AShared->Waiting);
    dropped = AShared->Dropped;
    AShared->Dropped = 0;
  }
  if (lines.empty() && dropped == 0) return;
  QStringList batch;
  batch.reserve(static_cast<qsizetype>(lines.size()) + 1);
  if (dropped > 0) batch.push_back(VrToQ(NotShownText(dropped)));
  for (const std::string& line : lines) batch.push_back(VrToQ(line));
  QListWidget* list = AShared->List;
  list->addItems(batch);
  // The oldest rows leave in one step, not one by one.
  const int excess = list->count() - AShared->MaxLines;
  if (excess > 0) list->model()->removeRows(0, excess);
  list->scrollToBottom();
}

} // namespace vorn
