#include "vornlib/core/VrTCPConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "vornlib/core/VrAntiFreezeBase.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

constexpr int kDefaultBufferSize = 32768;

// Restores a flag on every way out of a scope.
class TFlagReset {
public:
  explicit TFlagReset(std::atomic<bool>& AFlag) : FFlag(AFlag) {}
  ~TFlagReset() { FFlag.store(false, std::memory_order_release); }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;

private:
  std::atomic<bool>& FFlag;
};

} // namespace

// One send of the connection's caller (a write, a stream, a file): with a send time-out, the
// deadline that every socket send it makes shares, the sends of the calls it makes itself
// included.
class TVrTCPConnection::TSendSpan {
public:
  explicit TSendSpan(TVrTCPConnection& AConnection) : FConnection(AConnection) {
    if (FConnection.FSendSpans++ == 0 && FConnection.FSendTimeOut > 0)
      FConnection.FSendDeadline = std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(FConnection.FSendTimeOut);
  }
  ~TSendSpan() {
    if (--FConnection.FSendSpans == 0) FConnection.FSendDeadline = std::chrono::steady_clock::time_point::max();
  }
  TSendSpan(const TSendSpan&) = delete;
  TSendSpan& operator=(const TSendSpan&) = delete;

private:
  TVrTCPConnection& FConnection;
};

// --- replies ---

int16_t ParseReplyCode(std::string_view ALine) {
  if (SameText(ALine.substr(0, 3), "+OK")) return 1;
  if (SameText(ALine.substr(0, 4), "-ERR")) return 0;
  // Decimal digits only: the number reader also takes hexadecimal ("$FA" would pass for 250).
  const std::string_view code = ALine.substr(0, 3);
  const size_t digits = !code.empty() && (code[0] == '+' || code[0] == '-') ? 1 : 0;
  if (digits == code.size() ||
      !std::all_of(code.begin() + digits, code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return static_cast<int16_t>(StrToIntDef(code, 0));
}

std::string ReplyContinuationPrefix(std::string_view AFirstLine) {
  if (AFirstLine.size() > 3 && AFirstLine[3] == '-') return std::string(AFirstLine.substr(0, 3)) + ' ';
  return {};
}

bool EndsReply(std::string_view ALine, std::string_view APrefix) {
  return ALine.size() < 4 || SameText(ALine.substr(0, 4), APrefix);
}

// --- TVrTCPConnection ---

TVrTCPConnection::TVrTCPConnection(TComponent* AOwner)
    : TVrComponent(AOwner),
      FSocketHandle(std::make_unique<TVrSocketHandle>()),
      FReplyLines(std::make_unique<TStringList>()),
      FRecvBufferSize(kDefaultBufferSize) {}

TVrTCPConnection::~TVrTCPConnection() {
  // An intercept still attached to this socket would keep a dangling pointer to it.
  if (FIntercept != nullptr && FIntercept->AttachedSocket() == FSocketHandle.get()) FIntercept->DetachSocket();
  FSocketHandle.reset();
}

void TVrTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  TVrComponent::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent == FIntercept) {
    FIntercept = nullptr;
    FInterceptEnabled = false;
  }
}

void TVrTCPConnection::SetIntercept(TVrConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept != nullptr) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (AValue != nullptr) AValue->FreeNotification(this);
  else FInterceptEnabled = false;
}

void TVrTCPConnection::SetInterceptEnabled(bool AValue) {
  if (AValue && FIntercept == nullptr && !IsLoading()) throw EVrInterceptPropIsNil(RSInterceptPropIsNil);
  FInterceptEnabled = AValue;
}

void TVrTCPConnection::SetRecvBufferSize(int AValue) {
  AValue = std::max(AValue, 1);
  if (AValue != FRecvBufferSize) FReceiveChunk.reset(); // made again at the new size when needed
  FRecvBufferSize = AValue;
}

void TVrTCPConnection::SetSendBufferSize(int AValue) { FSendBufferSize = std::max(AValue, 1); }

// --- the connection ---

void TVrTCPConnection::FireDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TVrTCPConnection::ResetConnection() {
  FSocketHandle->ClearHandle(true);
  FPendingInput.Clear();
  FBulkInput = false;
  FPeerClosed.store(false, std::memory_order_release);
}

bool TVrTCPConnection::TransportOpen() const {
  // An intercept may be the transport itself, with no socket under it.
  TVrConnectionIntercept* intercept = Intercepting() ? FIntercept : nullptr;
  return intercept != nullptr ? intercept->TransportOpen(*FSocketHandle) : FSocketHandle->HandleAllocated();
}

void TVrTCPConnection::CheckDisconnected(bool ARaiseIfDisconnected, bool AIgnoreBuffer) {
  const bool open = TransportOpen();
  if (!PeerClosed() && open) return;
  if (open) CloseConnection();
  if (ARaiseIfDisconnected && (FPendingInput.Empty() || AIgnoreBuffer))
    throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
}

int TVrTCPConnection::ProbeForClose(bool ARaiseIfDisconnected) {
  return ReceiveFromSocket(ARaiseIfDisconnected, 1, nullptr, true);
}

bool TVrTCPConnection::IsConnected() {
  CheckDisconnected(false, false);
  return TransportOpen();
}

void TVrTCPConnection::Disconnect() { CloseConnection(); }

void TVrTCPConnection::CloseConnection() {
  if (TransportOpen() && !FClosing.exchange(true, std::memory_order_acq_rel)) {
    TFlagReset closing(FClosing);
    // Checked again now that this thread is the one closing: another may just have finished.
    if (TransportOpen()) {
      ReportStatus(TVrStatus::stDisconnecting, {FSocketHandle->PeerIP()});
      if (Intercepting()) FIntercept->CloseTransport(*FSocketHandle);
      else FSocketHandle->CloseSocketHandle(true);
      FPeerClosed.store(true, std::memory_order_release);
      ReportStatus(TVrStatus::stDisconnected, {FSocketHandle->PeerIP()});
      FireDisconnected();
    }
  }
  if (Intercepting()) FIntercept->DetachSocket();
}

// --- reading ---

bool TVrTCPConnection::InterceptHoldsInput() const {
  return Intercepting() && FIntercept->HandlesReceive() && FIntercept->HasBufferedInput();
}

bool TVrTCPConnection::ReceiveIsTheWait(int ATimeout) const {
  // Waiting without limit and with no anti-freeze to serve between slices, the wait would
  // only report what the blocking receive itself waits for (bytes, or the end of the
  // stream, which a close from another thread brings at once too): one system call in
  // place of two. An intercept that receives may read other than the socket, so it keeps
  // the wait.
  int idle;
  return ATimeout < 0 && !(Intercepting() && FIntercept->HandlesReceive()) &&
         !TVrAntiFreezeBase::ActiveIdleTimeOut(idle);
}

int TVrTCPConnection::ReceiveFromSocket(bool ARaiseIfDisconnected, int ATimeout, TVrBuffer* ABuffer,
                                        bool AUseInputBuffer) {
  CheckDisconnected(ARaiseIfDisconnected, false);
  if (!IsConnected()) return 0;
  if (!ReceiveIsTheWait(ATimeout) && !InterceptHoldsInput() && !FSocketHandle->WaitReadable(ATimeout)) return 0;

  // A chunk bound for the input buffer is received straight into its free end.
  const bool intoInput = ABuffer == nullptr && AUseInputBuffer;
  int capacity = FRecvBufferSize;
  char* target;
  if (ABuffer != nullptr) {
    capacity = static_cast<int>(std::min<size_t>(ABuffer->Size(), INT_MAX));
    target = ABuffer->Memory();
  } else if (intoInput) {
    // After a receive that came near filling its room, the bytes are taken whole rather
    // than line by line, most likely: receive them into a block that can be handed over.
    target = FBulkInput ? FPendingInput.ReserveExtractable(static_cast<size_t>(capacity))
                        : FPendingInput.Reserve(static_cast<size_t>(capacity));
  } else {
    if (!FReceiveChunk) FReceiveChunk = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity));
    target = FReceiveChunk.get();
  }

  int n = Intercepting() && FIntercept->HandlesReceive() ? FIntercept->InterceptReceive(target, capacity)
                                                         : FSocketHandle->Receive(target, capacity, 0);
  FPeerClosed.store(n == 0, std::memory_order_release);
  if (n != 0) {
    if (GlobalStack()->CheckResult(n, {Vr_WSAESHUTDOWN})) {
      n = 0;
      if (TransportOpen()) CloseConnection();
      if (FPendingInput.Empty()) GlobalStack()->RaiseSocketFailure(Vr_WSAESHUTDOWN);
    }
    if (FASCIIFilter)
      for (int i = 0; i < n; ++i) target[i] = static_cast<char>(target[i] & 0x7F);
  }
  if (!AUseInputBuffer) {
    AddWork(TWorkMode::workRead, n);
  } else if (intoInput) {
    FPendingInput.Commit(static_cast<size_t>(n));
    if (n > 0) FBulkInput = n >= capacity / 2;
  } else {
    FPendingInput.Append(target, static_cast<size_t>(n));
  }
  if (Intercepting()) FIntercept->AfterReceive(target, n);
  CheckDisconnected(ARaiseIfDisconnected, false);
  return n;
}

std::string TVrTCPConnection::ReceiveLine(const std::string& ATerminator, int ATimeout) {
  FLineTimedOut = false;
  const std::string_view terminator = ATerminator.empty() ? std::string_view("\n", 1) : std::string_view(ATerminator);
  // More bytes without a terminator than this can only start a line too long: the line's
  // bytes, the start of a terminator straddling the next receive, and a CR the default
  // terminator drops.
  const size_t maxLength = FMaxLineLength > 0 ? static_cast<size_t>(FMaxLineLength) : 0;
  const size_t maxBuffered = maxLength > 0 ? maxLength + terminator.size() - 1 + (ATerminator.empty() ? 1 : 0) : 0;
  // Most lines are buffered already: the receives are kept out of the way of taking them.
  size_t found = FPendingInput.Find(terminator);
  if (found == TVrBuffer::npos && (found = ReceiveUntil(terminator, ATimeout, maxBuffered)) == TVrBuffer::npos) {
    FLineTimedOut = true;
    return {};
  }
  // With the default terminator a CR before the LF goes too.
  const char* start = FPendingInput.Memory();
  const size_t length = ATerminator.empty() && found > 0 && start[found - 1] == '\r' ? found - 1 : found;
  if (maxLength > 0 && length > maxLength) RaiseLineTooLong();
  std::string line(start, length);
  // What DiscardInput would do, without checking again what the search has shown, nor
  // calling out for every line when there is no span to count in.
  const size_t taken = found + terminator.size();
  FPendingInput.Remove(taken);
  if (WorkSpanOpen(TWorkMode::workRead)) AddWork(TWorkMode::workRead, static_cast<int64_t>(taken));
  return line;
}

size_t TVrTCPConnection::ReceiveUntil(std::string_view ATerminator, int ATimeout, size_t AMaxBuffered) {
  size_t found;
  do {
    // The bytes searched so far hold no terminator: only what the receive adds is searched
    // (with the few bytes before it that a terminator could straddle).
    const size_t held = FPendingInput.Size();
    const size_t searched = held >= ATerminator.size() ? held - ATerminator.size() + 1 : 0;
    CheckDisconnected(true, true);
    // Checked before every receive, so that the buffer never holds more than the limit
    // and one receive.
    if (AMaxBuffered > 0 && held > AMaxBuffered) RaiseLineTooLong();
    if (ReceiveFromSocket(true, ATimeout, nullptr, true) == 0) return TVrBuffer::npos;
    found = FPendingInput.Find(ATerminator, searched);
  } while (found == TVrBuffer::npos);
  return found;
}

void TVrTCPConnection::RaiseLineTooLong() {
  // The rest of the line cannot be told from what follows it: the conversation is over.
  CloseConnection();
  throw EVrMaxLineLengthExceeded(RSMaxLineLengthExceeded, {FMaxLineLength});
}

void TVrTCPConnection::RaiseTooManyLines(int ALimit) {
  CloseConnection();
  throw EVrMaxLineCountExceeded(RSMaxLineCountExceeded, {ALimit});
}

std::string TVrTCPConnection::ReceiveNonBlankLine() {
  for (;;) {
    std::string line = Trim(ReceiveLine("", WaitForever));
    if (!line.empty()) return line;
  }
}

void TVrTCPConnection::ReceiveLines(TObject* ADest, const std::string& ADelimiter, bool AUnstuffDots) {
  TVrWorkSpan span(*this, TWorkMode::workRead, 0);
  auto* lines = dynamic_cast<TStrings*>(ADest);
  auto* stream = dynamic_cast<TStream*>(ADest);
  for (int count = 0;;) {
    std::string line = ReceiveLine("", WaitForever);
    // An unlimited read ends without a line only at the close, with an unterminated rest
    // buffered: that rest is no line, and the next read reports the close.
    if (LineTimedOut()) continue;
    if (line == ADelimiter) break;
    if (++count > FMaxCaptureLines && FMaxCaptureLines > 0) RaiseTooManyLines(FMaxCaptureLines);
    if (AUnstuffDots && line.starts_with("..")) line.erase(0, 1);
    if (ADest == nullptr) continue;
    if (lines != nullptr) {
      lines->Add(line);
    } else if (stream != nullptr) {
      line += "\r\n";
      stream->WriteString(line);
    } else {
      throw EVrObjectTypeNotSupported(RSObjectTypeNotSupported);
    }
  }
}

std::string TVrTCPConnection::ReceiveAvailable() {
  if (!IsConnected()) return {};
  ReceiveFromSocket(false, WaitForever, nullptr, true);
  return TakeInput(InputSize());
}

std::string TVrTCPConnection::ReceiveAll() {
  TVrWorkSpan span(*this, TWorkMode::workRead, 0);
  std::string result;
  while (IsConnected()) result += ReceiveAvailable();
  return result;
}

void TVrTCPConnection::ReceiveExact(void* ABuffer, int ACount) {
  if (ACount <= 0 || ABuffer == nullptr) return;
  while (InputSize() < ACount) {
    // Without a time-out a receive of nothing is the close; with bytes still buffered it
    // does not raise by itself, and would otherwise be asked again forever.
    if (ReceiveFromSocket(true, WaitForever, nullptr, true) == 0 && !TransportOpen()) CheckDisconnected(true, true);
  }
  std::memcpy(ABuffer, FPendingInput.Memory(), static_cast<size_t>(ACount));
  DiscardInput(ACount);
}

int32_t TVrTCPConnection::ReceiveInt32(bool AConvert) {
  uint32_t value = 0;
  ReceiveExact(&value, sizeof value);
  if (AConvert) value = GlobalStack()->NetToHostLong(value);
  return static_cast<int32_t>(value);
}

void TVrTCPConnection::ReceiveToStream(TStream& AStream, int ACount, bool AReadUntilDisconnect) {
  if (ACount == -1 && !AReadUntilDisconnect) ACount = ReceiveInt32(true);
  // The stream grows as the bytes come rather than being sized to the announced count
  // first: a peer must not make us allocate what it only claims it will send.
  int64_t remaining = AReadUntilDisconnect ? INT32_MAX : ACount;
  {
    TVrWorkSpan span(*this, TWorkMode::workRead, AReadUntilDisconnect ? 0 : ACount);
    const int64_t buffered = std::min<int64_t>(remaining, InputSize());
    if (buffered > 0) {
      AStream.WriteBuffer(FPendingInput.Memory(), buffered);
      FPendingInput.Remove(static_cast<size_t>(buffered));
      remaining -= buffered;
    }
    TVrBuffer scratch;
    while (IsConnected() && remaining > 0) {
      scratch.SetSize(static_cast<size_t>(std::min<int64_t>(remaining, RecvBufferSize())));
      const int n = ReceiveFromSocket(!AReadUntilDisconnect, WaitForever, &scratch, false);
      AStream.WriteBuffer(scratch.Memory(), n);
      remaining -= n;
    }
  }
  if (AStream.Size() > AStream.Position()) AStream.SetSize(AStream.Position());
}

std::string TVrTCPConnection::TakeInput(int ACount) {
  if (ACount > InputSize()) throw EVrNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
  if (ACount <= 0) return {};
  // All that a bulk receive brought leaves with its block rather than as a copy.
  std::string result = FPendingInput.Extract(static_cast<size_t>(ACount));
  AddWork(TWorkMode::workRead, ACount);
  return result;
}

void TVrTCPConnection::DiscardInput(int ACount) {
  if (ACount > InputSize()) throw EVrNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
  if (ACount <= 0) return;
  FPendingInput.Remove(static_cast<size_t>(ACount));
  AddWork(TWorkMode::workRead, ACount);
}

// --- replies ---

int16_t TVrTCPConnection::ReceiveReply(const TVrReplyCodes& AAllowed) {
  FReplyLines->Clear();
  int count = 0;
  std::string line = ReceiveReplyLine(count);
  FReplyLines->Add(line);
  const std::string prefix = ReplyContinuationPrefix(line);
  if (!prefix.empty()) {
    do {
      line = ReceiveReplyLine(count);
      FReplyLines->Add(line);
    } while (!EndsReply(line, prefix));
  }
  FReplyCode = ParseReplyCode(line);
  return CheckReply(FReplyCode, AAllowed);
}

std::string TVrTCPConnection::ReceiveReplyLine(int& ALines) {
  for (;;) {
    std::string line = Trim(ReceiveLine("", WaitForever));
    // Blank lines count too: a peer sending only those must not hold a reply open for ever.
    if (++ALines > FMaxReplyLines && FMaxReplyLines > 0) RaiseTooManyLines(FMaxReplyLines);
    if (!line.empty()) return line;
  }
}

int16_t TVrTCPConnection::CheckReply(int16_t ACode, const TVrReplyCodes& AAllowed) {
  if (!AAllowed.empty() && std::find(AAllowed.begin(), AAllowed.end(), ACode) == AAllowed.end()) RaiseReplyError();
  return ACode;
}

int16_t TVrTCPConnection::SendCommand(const std::string& AOut, const TVrReplyCodes& AAllowed) {
  if (!AOut.empty()) SendLine(AOut);
  return ReceiveReply(AAllowed);
}

int16_t TVrTCPConnection::SendCommand(const std::string& AOut, int16_t ACode) {
  return SendCommand(AOut, ACode == -1 ? TVrReplyCodes{} : TVrReplyCodes{ACode});
}

std::string TVrTCPConnection::GetCmdResult() const {
  const int count = FReplyLines->Count();
  return count == 0 ? std::string() : FReplyLines->Get(count - 1);
}

void TVrTCPConnection::RaiseReplyError() { throw EVrProtocolReplyError::CreateWithCode(FReplyCode, GetCmdResult()); }

// --- writing ---

void TVrTCPConnection::SendBytes(const void* ABuffer, int ACount, bool AWriteNow) {
  if (ACount <= 0 || ABuffer == nullptr) return;
  CheckDisconnected(true, true);
  if (FPendingOutput && !AWriteNow) {
    FPendingOutput->Append(ABuffer, static_cast<size_t>(ACount));
    if (FOutputThreshold > 0 && FPendingOutput->Size() >= static_cast<size_t>(FOutputThreshold))
      FlushPendingWrites(FOutputThreshold);
    return;
  }
  TSendSpan span(*this);
  TVrStack* stack = GlobalStack();
  const char* next = static_cast<const char*>(ABuffer);
  int left = ACount;
  while (left > 0) {
    int n;
    int error = 0;
    // Checked here too for the sends that bypass the stack (an intercept's own).
    if (FSendDeadline != std::chrono::steady_clock::time_point::max() &&
        std::chrono::steady_clock::now() >= FSendDeadline)
      stack->RaiseSocketFailure(Vr_WSAETIMEDOUT);
    TVrSendDeadline bound(FSendDeadline);
    if (Intercepting() && FIntercept->HandlesSend()) {
      n = FIntercept->InterceptSend(next, left);
      if (n == Vr_SOCKET_ERROR) error = stack->LastSocketError();
    } else {
      n = FSocketHandle->Send(next, left, 0);
      // Read before the anti-freeze runs other code on this thread.
      if (n == Vr_SOCKET_ERROR) error = stack->LastSocketError();
      TVrAntiFreezeBase::DoProcess(false, false);
    }
    FPeerClosed.store(n == 0, std::memory_order_release);
    // A send that took nothing is the close, and the bytes left cannot go: that raises
    // whatever is buffered for reading, or the loop would offer them for ever.
    CheckDisconnected(true, true);
    if (n == Vr_SOCKET_ERROR) {
      if (error == Vr_WSAESHUTDOWN) CloseConnection();
      stack->RaiseSocketFailure(error);
    }
    AddWork(TWorkMode::workWrite, n);
    if (Intercepting()) FIntercept->AfterSend(next, left);
    next += n;
    left -= n;
  }
}

void TVrTCPConnection::SendText(const std::string& AOut) {
  if (!AOut.empty()) SendBytes(AOut.data(), static_cast<int>(AOut.size()));
}

void TVrTCPConnection::SendLine(const std::string& AOut) { SendText(AOut + "\r\n"); }

void TVrTCPConnection::SendLines(const TStrings& ALines) {
  for (int i = 0; i < ALines.Count(); ++i) SendLine(ALines.Get(i));
}

void TVrTCPConnection::SendInt32(int32_t AValue, bool AConvert) {
  uint32_t value = static_cast<uint32_t>(AValue);
  if (AConvert) value = GlobalStack()->HostToNetLong(value);
  SendBytes(&value, sizeof value);
}

void TVrTCPConnection::SendStream(TStream& AStream, bool AFromStart, bool AWriteSize) {
  TSendSpan span(*this);
  if (AFromStart) AStream.SetPosition(0);
  int64_t size = AStream.Size() - AStream.Position();
  if (AWriteSize) SendInt32(static_cast<int32_t>(size), true);
  TVrWorkSpan work(*this, TWorkMode::workWrite, size);
  std::vector<char> chunk(static_cast<size_t>(FSendBufferSize));
  while (size > 0) {
    const int64_t n = AStream.Read(chunk.data(), std::min<int64_t>(size, FSendBufferSize));
    if (n <= 0) throw EVrNoDataToRead(RSNoDataToRead);
    SendBytes(chunk.data(), static_cast<int>(n));
    size -= n;
  }
}

int64_t TVrTCPConnection::SendFile(const std::string& AFileName, bool AUseFastPath) {
  TSendSpan span(*this);
  // The fast path sends at once, so it would overtake writes still being collected.
  if (TVrFileTransmitter transmit = FileTransmitter();
      transmit && !FInterceptEnabled && AUseFastPath && !FPendingOutput) {
    TVrSocketHandle::TUse use = FSocketHandle->Use();
    TVrSendDeadline bound(FSendDeadline);
    return transmit(use.Handle(), AFileName);
  }
  TFileStream file(AFileName, fmOpenRead | fmShareDenyNone);
  SendStream(file, true, false);
  return file.Size();
}

int64_t TVrTCPConnection::SendFileRange(int AFile, int64_t ACount) {
  if (ACount <= 0) return 0;
  CheckDisconnected(true, true);
  TSendSpan span(*this);
  if (TVrOpenFileTransmitter transmit = OpenFileTransmitter(); transmit && !FInterceptEnabled && !FPendingOutput) {
    TVrSocketHandle::TUse use = FSocketHandle->Use();
    TVrSendDeadline bound(FSendDeadline);
    return transmit(use.Handle(), AFile, ACount);
  }
  TVrWorkSpan work(*this, TWorkMode::workWrite, ACount);
  std::string chunk;
  int64_t sent = 0;
  while (sent < ACount) {
    chunk.resize(static_cast<size_t>(std::min<int64_t>(ACount - sent, std::max(SendBufferSize(), 4096))));
    const ssize_t n = ::pread(AFile, chunk.data(), chunk.size(), static_cast<off_t>(sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // the file became shorter, or cannot be read further
    SendBytes(chunk.data(), static_cast<int>(n));
    sent += n;
  }
  return sent;
}

void TVrTCPConnection::BeginBufferedWrites(int AThreshold) {
  // Already collecting: the bytes collected so far stay and go first.
  if (!FPendingOutput) FPendingOutput = std::make_unique<TVrBuffer>();
  FOutputThreshold = AThreshold;
}

void TVrTCPConnection::FlushPendingWrites(int ACount) {
  if (!FPendingOutput || FPendingOutput->Empty()) return;
  TSendSpan span(*this);
  const int held = static_cast<int>(FPendingOutput->Size());
  if (ACount < 0 || ACount > held) {
    SendBytes(FPendingOutput->Memory(), held, true);
    DropPendingWrites();
  } else {
    SendBytes(FPendingOutput->Memory(), ACount, true);
    FPendingOutput->Remove(static_cast<size_t>(ACount));
  }
}

void TVrTCPConnection::DropPendingWrites() {
  if (FPendingOutput) FPendingOutput->Clear();
}

void TVrTCPConnection::EndBufferedWrites() {
  FlushPendingWrites(-1);
  FPendingOutput.reset();
}

} // namespace vorn
