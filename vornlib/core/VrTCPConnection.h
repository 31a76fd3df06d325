#pragma once
// The buffered TCP connection every TCP protocol of the library derives from: one connected
// socket turned into a conversation of lines, dot-terminated texts, counted blocks, streams
// and numbered replies, with an input buffer, work (progress) events, status events, the
// peer's close turned into EVrConnClosedGracefully, and an optional intercept that sees or
// takes over every byte.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrBuffer.h"
#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrIntercept.h"
#include "vornlib/core/VrSocketHandle.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// A line longer than the connection's MaxLineLength; the connection is closed.
VR_DECLARE_EXCEPTION(EVrMaxLineLengthExceeded, EVrTCPConnectionError);
/// A reply or a captured text of more lines than MaxReplyLines or MaxCaptureLines; the
/// connection is closed.
VR_DECLARE_EXCEPTION(EVrMaxLineCountExceeded, EVrTCPConnectionError);

// --- numbered replies, as plain code over lines ---

/// The code of a reply's last line: 1 when it begins with "+OK", 0 when it begins with
/// "-ERR" (both ignoring case), else its first three characters read as a decimal number
/// (0 when they are not one).
int16_t ParseReplyCode(std::string_view ALine);
/// For the first line of a reply: the text that begins its last line when the reply runs
/// over several lines ("250-" gives "250 "), or "" for a reply of one line.
std::string ReplyContinuationPrefix(std::string_view AFirstLine);
/// Whether ALine ends a reply of several lines whose last line begins with APrefix: it is
/// shorter than 4 characters or begins with APrefix, ignoring case.
bool EndsReply(std::string_view ALine, std::string_view APrefix);

/// Allowed reply codes; an empty list allows every code.
using TVrReplyCodes = std::vector<int16_t>;

/// One TCP conversation over the socket of SocketHandle().
///
/// Every call blocks the calling thread; time-outs are milliseconds, WaitForever for no
/// limit. Reads fail with EVrConnClosedGracefully once the peer has closed and nothing
/// they could use is buffered; socket failures are EVrSocketError; other failures are
/// listed per call. After any exception the object stays usable: a closed connection stays
/// closed and buffered bytes stay buffered.
///
/// Threads: a connection belongs to one thread at a time, which runs its events
/// (OnStatus, the work events, OnDisconnected). The one call allowed from another thread is
/// CloseConnection (a server ending its peers): it wakes the owner thread from a wait, a
/// receive or a send, which then ends through the closed-connection path.
class TVrTCPConnection : public TVrComponent {
public:
  explicit TVrTCPConnection(TComponent* AOwner);
  /// Closes an open socket without events.
  ~TVrTCPConnection() override;

  // --- reading ---

  /// The next line. The terminator is ATerminator, or LF when it is empty, in which case a
  /// CR before the LF is dropped too (so LF and CR LF both end lines). Each receive waits at
  /// most ATimeout; when one ends without data (or with the close while an unterminated
  /// line is buffered) the result is "" with LineTimedOut() true. A line longer than
  /// MaxLineLength (without its terminator) closes the connection and throws
  /// EVrMaxLineLengthExceeded, as soon as the bytes buffered show it.
  virtual std::string ReceiveLine(const std::string& ATerminator = "", int ATimeout = WaitForever);
  /// The next line that is not blank, trimmed of blanks and control characters.
  std::string ReceiveNonBlankLine();
  /// Reads lines until one equals ADelimiter (not stored), removing the first dot of lines
  /// that begin with ".." when AUnstuffDots. Each line goes to ADest: appended to a TStrings,
  /// written with CR LF to a TStream, dropped when ADest is none. Throws
  /// EVrObjectTypeNotSupported for any other kind of target; more than MaxCaptureLines
  /// lines close the connection and throw EVrMaxLineCountExceeded.
  void ReceiveLines(TObject* ADest, const std::string& ADelimiter = ".", bool AUnstuffDots = true);
  /// Waits for bytes (or the close) and returns all that are buffered; "" when not connected.
  std::string ReceiveAvailable();
  /// Everything until the peer closes.
  virtual std::string ReceiveAll();
  /// Exactly ACount bytes into ABuffer (nothing when ACount <= 0 or no buffer).
  void ReceiveExact(void* ABuffer, int ACount);
  /// Four bytes as an integer, from network byte order when AConvert.
  int32_t ReceiveInt32(bool AConvert = true);
  /// Appends ACount bytes to AStream at its position (ACount -1: the count comes first from
  /// the peer as ReceiveInt32), or everything until the peer closes when
  /// AReadUntilDisconnect. The stream is cut after the bytes written. A counted read throws
  /// EVrConnClosedGracefully when the peer closes early.
  void ReceiveToStream(TStream& AStream, int ACount = -1, bool AReadUntilDisconnect = false);
  /// The count of buffered bytes.
  int InputSize() const { return static_cast<int>(FPendingInput.Size()); }
  /// Removes and returns the first ACount buffered bytes, counting them as read work.
  /// Throws EVrNotEnoughDataInBuffer when fewer are buffered (and keeps them).
  virtual std::string TakeInput(int ACount);
  /// Drops the first ACount buffered bytes, counting them as read work. Throws
  /// EVrNotEnoughDataInBuffer when fewer are buffered.
  virtual void DiscardInput(int ACount);
  /// One receive: waits up to ATimeout, then reads what came into ABuffer (its Size() at
  /// most; none = a chunk of RecvBufferSize) and appends it to the input buffer when
  /// AUseInputBuffer, else counts it as read work and leaves it in ABuffer. Returns the
  /// count; 0 means a time-out or the close (PeerClosed tells them apart). With
  /// ARaiseIfDisconnected a close with nothing buffered throws EVrConnClosedGracefully.
  virtual int ReceiveFromSocket(bool ARaiseIfDisconnected, int ATimeout, TVrBuffer* ABuffer, bool AUseInputBuffer);

  // --- numbered replies ---

  /// Reads one reply ("250-" continuation lines up to the "250 " line, "+OK", "-ERR") into
  /// ReplyLines and ReplyCode and returns CheckReply of its code. A reply of more than
  /// MaxReplyLines lines (blank ones it skips included) closes the connection and throws
  /// EVrMaxLineCountExceeded.
  virtual int16_t ReceiveReply(const TVrReplyCodes& AAllowed = {});
  /// ACode when AAllowed is empty or holds it; otherwise throws EVrProtocolReplyError with
  /// the code and the last reply line.
  virtual int16_t CheckReply(int16_t ACode, const TVrReplyCodes& AAllowed);
  /// Sends AOut as a line (when not empty), then reads the reply.
  virtual int16_t SendCommand(const std::string& AOut, const TVrReplyCodes& AAllowed);
  /// The same with one allowed code, or any code when ACode is -1.
  int16_t SendCommand(const std::string& AOut, int16_t ACode = -1);
  /// The last line of the last reply, "" when there is none.
  std::string GetCmdResult() const;
  /// Throws EVrProtocolReplyError with ReplyCode and GetCmdResult.
  [[noreturn]] virtual void RaiseReplyError();
  /// Throws an E whose message is GetCmdResult.
  template <class E>
  [[noreturn]] void RaiseReplyErrorAs() {
    throw E(GetCmdResult());
  }

  // --- writing ---

  /// Sends ACount bytes, or collects them while buffered writes are on (unless AWriteNow).
  /// Throws EVrConnClosedGracefully on a closed connection (whatever is buffered), and
  /// EVrSocketError when the send fails (10058, shut down, after closing the connection).
  void SendBytes(const void* ABuffer, int ACount, bool AWriteNow = false);
  virtual void SendText(const std::string& AOut);
  /// AOut and CR LF.
  virtual void SendLine(const std::string& AOut = "");
  void SendLines(const TStrings& ALines);
  /// Four bytes, in network byte order when AConvert.
  void SendInt32(int32_t AValue, bool AConvert = true);
  /// The stream from its position (from its start when AFromStart) to its end, in chunks of
  /// SendBufferSize, preceded by its length as SendInt32 when AWriteSize. Throws
  /// EVrNoDataToRead when the stream yields fewer bytes than its size promised.
  virtual void SendStream(TStream& AStream, bool AFromStart = true, bool AWriteSize = false);
  /// A whole file; returns its size. Uses the stack's FileTransmitter when there is one,
  /// AUseFastPath is true, nothing is intercepted and writes are not being buffered.
  /// Throws EFOpenError when the file cannot be opened.
  virtual int64_t SendFile(const std::string& AFileName, bool AUseFastPath = true);
  /// The first ACount bytes of the open file AFile (from its start; the descriptor stays
  /// open and its position is not used); returns the bytes sent, fewer only when the file is
  /// shorter. Uses the stack's OpenFileTransmitter when nothing is collected or intercepted.
  int64_t SendFileRange(int AFile, int64_t ACount);
  /// From now on SendBytes collects the bytes and sends them once AThreshold have gathered
  /// (AThreshold <= 0: only on FlushPendingWrites). Called while collecting, it keeps what
  /// was collected and only sets the new threshold.
  void BeginBufferedWrites(int AThreshold = 0);
  /// Sends the first ACount collected bytes (ACount -1: all of them).
  void FlushPendingWrites(int ACount = -1);
  /// Forgets the collected bytes.
  void DropPendingWrites();
  /// Sends what was collected and turns buffered writes off.
  void EndBufferedWrites();

  // --- the connection ---

  /// Fires OnDisconnected.
  virtual void FireDisconnected();
  /// Forgets the socket and the buffered input: a fresh state for the next connect.
  virtual void ResetConnection();
  /// When the peer has closed or the transport is not open: closes the connection, and with
  /// ARaiseIfDisconnected throws EVrConnClosedGracefully unless bytes are buffered and not
  /// AIgnoreBuffer.
  virtual void CheckDisconnected(bool ARaiseIfDisconnected = true, bool AIgnoreBuffer = false);
  /// A 1 ms receive that buffers whatever arrived and notices a close.
  virtual int ProbeForClose(bool ARaiseIfDisconnected = false);
  /// Notices a close, then whether the transport is open: the socket, or, when the intercept
  /// enabled carries the connection itself (a memory transport, say), the intercept.
  virtual bool IsConnected();
  virtual void Disconnect();
  /// Closes an open transport (the socket, through the intercept's CloseTransport when one is
  /// enabled) with the status events ("Disconnecting from %s.", "Not connected.") and
  /// OnDisconnected, and detaches the intercept. Buffered input stays.
  /// May be called from another thread than the owner's; when two threads close at once,
  /// one of them does it.
  virtual void CloseConnection();

  // --- properties ---

  /// Clear the top bit of every received byte.
  bool ASCIIFilter() const { return FASCIIFilter; }
  void SetASCIIFilter(bool AValue) { FASCIIFilter = AValue; }
  /// The intercept (not owned; forgotten when it is freed, which also disables it).
  TVrConnectionIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TVrConnectionIntercept* AValue);
  bool InterceptEnabled() const { return FInterceptEnabled; }
  /// Throws EVrInterceptPropIsNil when enabling without an intercept (outside loading).
  void SetInterceptEnabled(bool AValue);
  /// How long one send of the caller may take, in milliseconds (default 0: no limit): one
  /// SendBytes (and so SendText, SendLine, a flush of buffered writes), or one SendStream,
  /// SendFile or SendFileRange as a whole, however the peer's reading splits it into partial
  /// sends. Past it the send fails with EVrSocketError 10060 ("Connection timed out."); what
  /// went out before is no whole answer. Through an intercept that sends itself, the bound
  /// is checked between its sends.
  int SendTimeOut() const { return FSendTimeOut; }
  void SetSendTimeOut(int AValue) { FSendTimeOut = std::max(AValue, 0); }
  /// Largest single receive, in bytes (default 32768, at least 1).
  int RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int AValue);
  /// Chunk size of SendStream, in bytes (default 32768, at least 1).
  int SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int AValue);
  /// The longest line ReceiveLine takes, in bytes without its terminator (default 1 MiB;
  /// 0 or less: no limit). What a peer can make the input buffer hold is bounded by it.
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int AValue) { FMaxLineLength = AValue; }
  /// The most lines one reply may have (default 10,000; 0 or less: no limit).
  int MaxReplyLines() const { return FMaxReplyLines; }
  void SetMaxReplyLines(int AValue) { FMaxReplyLines = AValue; }
  /// The most lines one ReceiveLines may take before its delimiter (default 10,000,000;
  /// 0 or less: no limit).
  int MaxCaptureLines() const { return FMaxCaptureLines; }
  void SetMaxCaptureLines(int AValue) { FMaxCaptureLines = AValue; }

  /// The connection's socket; owned.
  TVrSocketHandle* SocketHandle() const { return FSocketHandle.get(); }
  /// Received bytes not yet consumed, oldest first.
  const TVrBuffer& PendingInput() const { return FPendingInput; }
  /// The peer closed (a receive or send returned 0), or the socket was closed here.
  bool PeerClosed() const { return FPeerClosed.load(std::memory_order_acquire); }
  int16_t ReplyCode() const { return FReplyCode; }
  TStrings& ReplyLines() { return *FReplyLines; }
  const TStrings& ReplyLines() const { return *FReplyLines; }
  bool LineTimedOut() const { return FLineTimedOut; }

  /// Fired after the socket was closed, on the thread that closed it.
  TNotifyEvent OnDisconnected;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  bool Intercepting() const { return FInterceptEnabled && FIntercept != nullptr; }

private:
  class TSendSpan;

  // Whether the transport is open: the socket, or an intercept that carries the connection
  // itself.
  bool TransportOpen() const;
  // Whether the intercept holds received bytes, so that a receive needs no wait.
  bool InterceptHoldsInput() const;
  // Whether a receive waiting up to ATimeout may block in the receive itself.
  bool ReceiveIsTheWait(int ATimeout) const;
  // Receives until ATerminator is buffered; its offset, or npos when a receive ended
  // without bytes (time-out, or the close with bytes still buffered). AMaxBuffered
  // bytes without the terminator (0: no limit) are a line too long.
  size_t ReceiveUntil(std::string_view ATerminator, int ATimeout, size_t AMaxBuffered);
  // A read limit passed: closes the connection and throws.
  [[noreturn]] void RaiseLineTooLong();
  [[noreturn]] void RaiseTooManyLines(int ALimit);
  // The next non-blank line of a reply, counting in ALines every line read.
  std::string ReceiveReplyLine(int& ALines);

  bool FASCIIFilter = false;
  std::unique_ptr<TVrSocketHandle> FSocketHandle;
  TVrBuffer FPendingInput;
  // The last receive into FPendingInput filled at least half of its room.
  bool FBulkInput = false;
  std::atomic<bool> FPeerClosed{false};
  // Set by the thread that is closing, so that a second closer leaves it to the first.
  std::atomic<bool> FClosing{false};
  std::unique_ptr<TStringList> FReplyLines;
  TVrConnectionIntercept* FIntercept = nullptr;
  bool FInterceptEnabled = false;
  bool FLineTimedOut = false;
  int FRecvBufferSize;
  // The block a receive that bypasses the input buffer fills when its caller gives none;
  // made on first need (a connection that idles, or that only buffers, never needs it),
  // of FRecvBufferSize bytes, and not cleared (a receive only reads what it wrote).
  std::unique_ptr<char[]> FReceiveChunk;
  int16_t FReplyCode = 0;
  int FSendBufferSize = 32768;
  int FMaxLineLength = 1 << 20;
  int FMaxReplyLines = 10000;
  int FMaxCaptureLines = 10000000;
  std::unique_ptr<TVrBuffer> FPendingOutput;
  int FOutputThreshold = 0;
  int FSendTimeOut = 0;
  // The end of the caller's send under way (its outermost TSendSpan); max() while none, or
  // without a send time-out.
  std::chrono::steady_clock::time_point FSendDeadline = std::chrono::steady_clock::time_point::max();
  int FSendSpans = 0;
};

} // namespace vorn
