#pragma once
// Streaming coders: a coder is fed bytes in pieces of any size (CodeString), works on
// whole blocks of its input buffer, and hands its results out of a queue of entries (or
// through events). The registry finds the coder for a MIME content type and
// content-transfer-encoding.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

class TVrCoder;

/// Receives one output chunk (line break already appended when AppendLineBreak is set).
using TVrCoderDataEvent = std::function<void(TObject* ASender, const std::string& AText)>;
/// Receives one notification (5 = file name found, 21..26 MIME structure, 41..48 UU/XX framing).
using TVrCoderNoticeEvent = std::function<void(TObject* ASender, int32_t ACode, const std::string& AText)>;

/// Adds AValue to a 64-bit counter; a sum that does not fit in 64 bits resets it to zero.
inline void AddToCounter64(uint64_t& ACounter, uint64_t AValue) {
  ACounter = (ACounter > UINT64_MAX - AValue) ? 0 : ACounter + AValue;
}

/// The abstract coder, and on its own the pass-through coder: output equals input.
///
/// Input collects in a buffer of BufferSize bytes; each full buffer is processed at once
/// (ProcessFullBuffer), the rest at the end of the input (ProcessRest, from Complete).
/// Output is queued as entries (data chunks and notifications) and taken with TakeOutput or
/// TakeData, or delivered at once through OnData/OnNotice when DeliverByEvent is set.
/// A coder is used by one thread at a time. Decoders raise EVrException subclasses on bad
/// input (EVrTableNotFound); the coder's state is then undefined and it should be discarded
/// or Reset.
class TVrCoder : public TVrBaseComponent {
public:
  explicit TVrCoder(TComponent* AOwner);
  ~TVrCoder() override;

  /// Feeds AText; AResult receives what TakeOutput gives afterwards (or what Complete
  /// gives when FinishEachCall is set). Cost is linear in the length of AText.
  void CodeString(std::string_view AText, std::string& AResult);
  /// Ends the input: Finished := true, processes what is buffered, then TakeOutput(AResult).
  virtual void Complete(std::string& AResult);
  /// The next data chunk without its "0;" prefix, one queue entry only; empty when the queue
  /// is empty or starts with a notification (which is skipped when DropNotices is set).
  virtual void TakeData(std::string& AResult);
  /// The next queue entry: "0;" followed by every directly consecutive data chunk, or a
  /// whole notification ("code;text"); empty when the queue is empty.
  virtual void TakeOutput(std::string& AResult);
  /// Empties the input buffer and the output queue and clears Finished; subclasses also
  /// forget their own state. Counters and settings stay.
  virtual void Reset();
  /// Stores a text that no coder of this library reads.
  virtual void SetCoderOption(const std::string& AOption) { FCoderOption = AOption; }
  const std::string& CoderOption() const { return FCoderOption; }
  /// Sets the block size (at least 1; smaller values are raised to 1) and empties the buffer.
  virtual void SetBufferSize(int32_t ASize);
  int32_t BufferSize() const { return FBufferSize; }

  bool AppendLineBreak() const { return FAppendLineBreak; }
  void SetAppendLineBreak(bool AValue) { FAppendLineBreak = AValue; }
  bool FinishEachCall() const { return FFinishEachCall; }
  void SetFinishEachCall(bool AValue) { FFinishEachCall = AValue; }
  bool DeliverByEvent() const { return FDeliverByEvent; }
  void SetDeliverByEvent(bool AValue) { FDeliverByEvent = AValue; }
  bool DropData() const { return FDropData; }
  void SetDropData(bool AValue) { FDropData = AValue; }
  bool DropNotices() const { return FDropNotices; }
  void SetDropNotices(bool AValue) { FDropNotices = AValue; }
  bool Finished() const { return FFinished; }
  const std::string& TargetName() const { return FTargetName; }
  void SetTargetName(const std::string& AValue) { FTargetName = AValue; }

  /// Input bytes the coder has processed, bytes handed to CodeString, bytes produced.
  uint64_t ConsumedBytes() const { return FConsumedBytes; }
  uint64_t InputBytes() const { return FInputBytes; }
  uint64_t OutputBytes() const { return FOutputBytes; }
  /// Number of entries waiting in the output queue.
  int QueuedCount() const { return static_cast<int>(FQueue.size()); }

  TVrCoderDataEvent OnData;
  TVrCoderNoticeEvent OnNotice;

protected:
  /// Processes a full buffer (BufferFill() == BufferSize()). It must leave fewer than
  /// BufferSize bytes waiting (SetBufferFill), normally none. The base passes the bytes on.
  virtual void ProcessFullBuffer();
  /// Processes what waits in the buffer at the end of the input and empties it.
  virtual void ProcessRest();

  /// Emits one data chunk (CR LF appended when AppendLineBreak).
  void OutputData(std::string AText);
  /// Emits one notification.
  void OutputNotice(int32_t ACode, const std::string& AText);
  void CountConsumed(uint64_t ACount) { AddToCounter64(FConsumedBytes, ACount); }
  void SetFinished(bool AValue) { FFinished = AValue; }

  /// The input buffer: BufferFill() bytes are waiting at its start. Its storage holds at
  /// least BufferSize() bytes.
  char* Buffer() { return FBuffer.data(); }
  int32_t BufferFill() const { return FBufferFill; }
  /// Keeps the first AFill bytes waiting (0 <= AFill <= BufferSize).
  void SetBufferFill(int32_t AFill) { FBufferFill = AFill; }
  /// Keeps the last AKeep of the waiting bytes, moved to the front of the buffer.
  void KeepBufferTail(int32_t AKeep);

private:
  struct TEntry {
    int32_t Code; // 0 = data
    std::string Text;
  };
  bool DropsEverything() const { return FDropData && FDropNotices; }

  bool FAppendLineBreak = false;
  bool FFinishEachCall = false;
  uint64_t FConsumedBytes = 0;
  uint64_t FInputBytes = 0;
  uint64_t FOutputBytes = 0;
  int32_t FBufferSize = 0;
  int32_t FBufferFill = 0;
  std::string FBuffer;
  std::string FTargetName;
  bool FDropData = false;
  bool FDropNotices = false;
  bool FFinished = false;
  bool FDeliverByEvent = false;
  std::deque<TEntry> FQueue;
  std::string FCoderOption;
};

/// A class reference for coders: the class name and how to construct one with an owner
/// (the owner then deletes it) or without (the caller deletes it).
struct TVrCoderClass {
  std::string Name;
  std::function<TVrCoder*(TComponent* AOwner)> Create;
};
#define VR_CODER_CLASS(T)                                                              \
  ::vorn::TVrCoderClass {                                                              \
#T, [](::vorn::TComponent * AOwner) -> ::vorn::TVrCoder* { return new T(AOwner); } \
  }

enum TVrCoderKind : uint8_t { ckEncoder = 0, ckDecoder = 128 };

/// One registry entry.
class TVrCoderItem : public TCollectionItem {
public:
  explicit TVrCoderItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

  const TVrCoderClass& CoderClass() const { return FCoderClass; }
  uint8_t Kind() const { return FKind; }
  uint8_t Priority() const { return FPriority; }
  const std::string& ContentType() const { return FContentType; }
  const std::string& TransferEncoding() const { return FTransferEncoding; }

  /// A new coder of the entry's class, owned by AOwner (which must not be null).
  TVrCoder* CreateCoder(TComponent* AOwner) const { return FCoderClass.Create(AOwner); }
  /// A new coder of the entry's class without owner.
  std::unique_ptr<TVrCoder> CreateCoder() const { return std::unique_ptr<TVrCoder>(FCoderClass.Create(nullptr)); }

private:
  friend class TVrCoderCollection;
  TVrCoderClass FCoderClass;
  uint8_t FKind = ckEncoder;
  uint8_t FPriority = 0;
  std::string FContentType;
  std::string FTransferEncoding;
};

/// The registry of coder classes. One exists per process (CoderRegistry()), filled with the
/// library's coders on first use; lookups and registration are not synchronised, so
/// programs register their own coders at start-up, before other threads look up.
class TVrCoderCollection : public TCollection {
public:
  TVrCoderCollection();

  TVrCoderItem* Items(int AIndex) const { return static_cast<TVrCoderItem*>(TCollection::Items(AIndex)); }
  /// Appends an entry.
  TVrCoderItem* RegisterCoder(TVrCoderClass AClass, uint8_t AKind, uint8_t APriority, const std::string& AContentType,
                              const std::string& ATransferEncoding);
  /// The first entry of that kind whose content type and transfer encoding both equal the
  /// arguments ignoring case, or null.
  TVrCoderItem* FindExactCoder(const std::string& AContentType, const std::string& ATransferEncoding,
                               uint8_t AKind) const;
  /// The best entry: exact match, else by transfer encoding, else (only without transfer
  /// encoding) by content type, else the pass-through entry. Null only when the
  /// pass-through entries were not registered.
  TVrCoderItem* FindCoder(const std::string& AContentType, const std::string& ATransferEncoding, uint8_t AKind) const;
};

/// The process's registry, created with the library's coders on first use.
TVrCoderCollection& CoderRegistry();
/// Registry shortcuts.
TVrCoderItem* RegisterCoder(TVrCoderClass AClass, uint8_t AKind, uint8_t APriority, const std::string& AContentType,
                            const std::string& ATransferEncoding);
TVrCoderItem* FindExactCoder(const std::string& AContentType, const std::string& ATransferEncoding, uint8_t AKind);
TVrCoderItem* FindCoder(const std::string& AContentType, const std::string& ATransferEncoding, uint8_t AKind);

/// The seven top-level MIME type prefixes.
inline constexpr std::array<std::string_view, 7> MIMETypePrefixes = {"application/", "audio/", "image/", "message/",
                                                                     "multipart/",   "text/",  "video/"};

} // namespace vorn
