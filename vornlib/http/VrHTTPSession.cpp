#include "vornlib/http/VrHTTPSession.h"

#include <sys/random.h>

#include <cerrno>
#include <string_view>

#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

constexpr size_t kSessionIDLength = 15;
constexpr std::string_view kSessionIDAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";

// The bytes a variable list holds: every name and value with the "=" between them.
int64_t VariableBytes(const TStringList& AVariables) {
  int64_t total = 0;
  for (int i = 0; i < AVariables.Count(); ++i) total += static_cast<int64_t>(AVariables.Strings(i).size());
  return total;
}

} // namespace

TVrHTTPSession::TVrHTTPSession(TVrHTTPSessionList* AOwner, const std::string& ASessionID,
                               const std::string& ARemoteAddress)
    : FOwner(AOwner),
      FSessionID(ASessionID),
      FRemoteAddress(ARemoteAddress),
      FVariables(std::make_unique<TStringList>()) {
  Touch();
  if (AOwner != nullptr && AOwner->OnSessionStart) AOwner->OnSessionStart(this);
}

TVrHTTPSession::~TVrHTTPSession() {
  DoSessionEnd();
  if (TVrHTTPSessionList* owner = FOwner.exchange(nullptr)) owner->RemoveSession(this);
}

TDateTime TVrHTTPSession::LastAccess() const {
  std::lock_guard<std::mutex> lock(FAccessLock);
  return FLastAccess;
}

void TVrHTTPSession::Touch() {
  std::lock_guard<std::mutex> lock(FAccessLock);
  FLastAccess = Now();
  FLastUse = std::chrono::steady_clock::now();
}

bool TVrHTTPSession::IsStale() const {
  TVrHTTPSessionList* owner = FOwner.load();
  const int64_t timeout = owner != nullptr ? owner->Timeout() : 0;
  std::lock_guard<std::mutex> lock(FAccessLock);
  return std::chrono::steady_clock::now() - FLastUse > std::chrono::milliseconds(timeout);
}

void TVrHTTPSession::DoSessionEnd() {
  if (FEnded.exchange(true)) return;
  TVrHTTPSessionList* owner = FOwner.load();
  if (owner == nullptr || !owner->OnSessionEnd) return;
  try {
    owner->OnSessionEnd(this);
  } catch (...) {
    // A handler's failure must not stop the session from ending, nor reach the thread that
    // happened to end it (the cleaner, another request's lookup).
  }
}

bool TVrHTTPSession::SetVariable(const std::string& AName, const std::string& AValue) {
  TVrHTTPSessionList* owner = FOwner.load();
  const int32_t limit = owner != nullptr ? owner->MaxVariables() : 0;
  const int64_t byteLimit = owner != nullptr ? owner->MaxSessionBytes() : 0;
  std::lock_guard<TCriticalSection> lock(FSessionLock);
  const int index = FVariables->IndexOfName(AName);
  if (index < 0 && limit > 0 && FVariables->Count() >= limit) return false;
  if (byteLimit > 0) {
    const int64_t before = index >= 0 ? static_cast<int64_t>(FVariables->Strings(index).size()) : 0;
    const int64_t after = static_cast<int64_t>(AName.size() + 1 + AValue.size());
    if (VariableBytes(*FVariables) - before + after > byteLimit) return false;
  }
  FVariables->SetValue(AName, AValue);
  return true;
}

TVrHTTPSessionList::TVrHTTPSessionList() = default;

TVrHTTPSessionList::~TVrHTTPSessionList() { Clear(); }

size_t TVrHTTPSessionList::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return FSessions.size();
}

void TVrHTTPSessionList::EndAll(std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded) {
  for (std::shared_ptr<TVrHTTPSession>& session : AEnded) {
    session->DoSessionEnd();
    session->FOwner.store(nullptr);
  }
  AEnded.clear();
}

void TVrHTTPSessionList::Take(TSessions::iterator AIt, std::vector<std::shared_ptr<TVrHTTPSession>>& AEnded) {
  TVrHTTPSession& session = *AIt->second;
  (session.FReturned ? FReturned : FUnreturned).erase(session.FUsePlace);
  AEnded.push_back(std::move(AIt->second));
  FSessions.erase(AIt);
}

std::string TVrHTTPSessionList::NewSessionID() {
  for (;;) {
    std::string id;
    id.reserve(kSessionIDLength);
    unsigned char random[64];
    while (id.size() < kSessionIDLength) {
      ssize_t n;
      while ((n = ::getrandom(random, sizeof random, 0)) < 0 && errno == EINTR) {
      }
      if (n <= 0) throw EVrHTTPServerError(RSHTTPNoRandomSource);
      // Rejection keeps every character equally likely: 244 is the largest multiple of 61.
      for (ssize_t i = 0; i < n && id.size() < kSessionIDLength; ++i)
        if (random[i] < 244) id += kSessionIDAlphabet[random[i] % kSessionIDAlphabet.size()];
    }
    std::lock_guard<std::mutex> lock(FLock);
    if (FSessions.find(LowerCase(id)) == FSessions.end()) return id;
  }
}

std::shared_ptr<TVrHTTPSession> TVrHTTPSessionList::CreateSession(const std::string& ARemoteAddress,
                                                                  const std::string& ASessionID) {
  auto session = std::make_shared<TVrHTTPSession>(this, ASessionID, ARemoteAddress);
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const int32_t limit = FMaxSessions.load();
    // Full: one goes, found at the front of a use order rather than by a walk, so that a
    // flood of new sessions costs each of them the same little.
    while (limit > 0 && FSessions.size() >= static_cast<size_t>(limit)) {
      std::list<TVrHTTPSession*>& order = FUnreturned.empty() ? FReturned : FUnreturned;
      Take(FSessions.find(LowerCase(order.front()->SessionID())), ended);
    }
    const std::string key = LowerCase(ASessionID);
    if (auto it = FSessions.find(key); it != FSessions.end()) Take(it, ended);
    FSessions.emplace(key, session);
    session->FReturned = false;
    session->FUsePlace = FUnreturned.insert(FUnreturned.end(), session.get());
  }
  EndAll(ended);
  return session;
}

std::shared_ptr<TVrHTTPSession> TVrHTTPSessionList::GetSession(const std::string& ASessionID,
                                                               const std::string& ARemoteAddress) {
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  std::shared_ptr<TVrHTTPSession> found;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FSessions.find(LowerCase(ASessionID));
    if (it != FSessions.end()) {
      if (it->second->IsStale()) {
        Take(it, ended);
      } else if (ARemoteAddress.empty() || SameText(it->second->RemoteAddress(), ARemoteAddress)) {
        found = it->second;
        found->Touch();
        // Now the most recently used of the sessions in use.
        FReturned.splice(FReturned.end(), found->FReturned ? FReturned : FUnreturned, found->FUsePlace);
        found->FReturned = true;
      }
    }
  }
  EndAll(ended);
  return found;
}

void TVrHTTPSessionList::PurgeStaleSessions(bool APurgeAll) {
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FSessions.begin(); it != FSessions.end();) {
      auto next = std::next(it);
      if (APurgeAll || it->second->IsStale()) Take(it, ended);
      it = next;
    }
  }
  EndAll(ended);
}

void TVrHTTPSessionList::RemoveSession(TVrHTTPSession* ASession) {
  if (ASession == nullptr) return;
  std::vector<std::shared_ptr<TVrHTTPSession>> ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FSessions.find(LowerCase(ASession->SessionID()));
    if (it != FSessions.end() && it->second.get() == ASession) Take(it, ended);
  }
  EndAll(ended);
}

void TVrHTTPSessionList::Clear() { PurgeStaleSessions(true); }

TVrHTTPSessionCleanerThread::TVrHTTPSessionCleanerThread(TVrHTTPSessionList* ASessionList)
    : TVrThread(true), FSessionList(ASessionList), FWake(true, false) {
  SetPriority(TThreadPriority::tpIdle);
}

void TVrHTTPSessionCleanerThread::TerminateAndWaitFor() {
  FWake.SetEvent();
  TVrThread::TerminateAndWaitFor();
}

void TVrHTTPSessionCleanerThread::Run() {
  // An interruptible second: stopping never waits for it to pass.
  FWake.WaitFor(1000);
  FSessionList->PurgeStaleSessions(Terminated());
}

void TVrHTTPSessionCleanerThread::AfterRun() {
  FSessionList->PurgeStaleSessions(true);
  TVrThread::AfterRun();
}

} // namespace vorn
