#include "programs/common/VrHandOver.h"

#include <QListWidget>
#include <QStringList>

#include "programs/common/VrConsole.h"
#include "programs/common/VrProgramContext.h"

namespace vorn {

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

std::string TVrLineLog::NotShownText(uint64_t ACount) { return VrNotShownText(ACount); }

void TVrLineLog::Add(std::string ALine) {
  if (ProgramContext() != nullptr && ProgramContext()->Headless()) {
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
