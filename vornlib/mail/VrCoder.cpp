/*
 * Buffers input, cuts it into blocks, queues what each block yields, and looks up coder classes by
 * MIME type and encoding. CodeString fills the buffer and calls ProcessFullBuffer for each full
 * block; Complete runs ProcessRest on the remainder. Both emit through OutputData, which, like
 * OutputNotice, either calls an event or appends to one shared queue, so data and notices keep
 * their order until TakeOutput or TakeData removes them. The registry is searched front to back,
 * so registration order decides between several matches.
 */
#include "vornlib/mail/VrCoder.h"

#include <cstring>
#include <utility>

#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrCoderIMF.h"
#include "vornlib/mail/VrCoderText.h"
#include "vornlib/mail/VrCoderUUE.h"
#include "vornlib/mail/VrCoderXXE.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {
constexpr int32_t kDefaultBufferSize = 4096;
}

// --- TVrCoder ---

TVrCoder::TVrCoder(TComponent* AOwner) : TVrBaseComponent(AOwner) { SetBufferSize(kDefaultBufferSize); }

TVrCoder::~TVrCoder() = default;

void TVrCoder::SetBufferSize(int32_t ASize) {
  if (ASize < 1) ASize = 1;
  // Storage only grows here; CodeString copies up to FBufferSize bytes into it and relies on that
  // much being present.
  if (FBuffer.size() < static_cast<size_t>(ASize)) FBuffer.resize(static_cast<size_t>(ASize));
  FBufferSize = ASize;
  FBufferFill = 0;
}

void TVrCoder::KeepBufferTail(int32_t AKeep) {
  if (AKeep <= 0) {
    FBufferFill = 0;
    return;
  }
  // The ranges can overlap, hence memmove: with 10 bytes waiting and 7 kept, bytes 3 to 9 move to
  // 0 to 6.
  if (AKeep < FBufferFill)
    std::memmove(FBuffer.data(), FBuffer.data() + (FBufferFill - AKeep), static_cast<size_t>(AKeep));
  FBufferFill = AKeep;
}

void TVrCoder::CodeString(std::string_view AText, std::string& AResult) {
  AddToCounter64(FInputBytes, AText.size());
  while (!AText.empty()) {
    size_t room = static_cast<size_t>(FBufferSize - FBufferFill);
    if (room == 0) {
      // A subclass left its buffer full: give it more room instead of spinning.
      FBufferSize *= 2;
      // Resizing keeps the waiting bytes. The doubled block size stays in force afterwards, even
      // across Reset.
      FBuffer.resize(static_cast<size_t>(FBufferSize));
      continue;
    }
    // Strictly less, so a text that exactly fills the buffer is processed now. With an empty
    // 4096-byte buffer, 5000 bytes give one block and leave 904 waiting.
    if (AText.size() < room) {
      std::memcpy(FBuffer.data() + FBufferFill, AText.data(), AText.size());
      FBufferFill += static_cast<int32_t>(AText.size());
      break;
    }
    std::memcpy(FBuffer.data() + FBufferFill, AText.data(), room);
    AText.remove_prefix(room);
    // Must be set before the call, because ProcessFullBuffer takes its length from the fill. An
    // override may leave a tail, which the next round's room accounts for.
    FBufferFill = FBufferSize;
    ProcessFullBuffer();
  }
  if (FFinishEachCall) Complete(AResult);
  else TakeOutput(AResult);
}

void TVrCoder::ProcessFullBuffer() {
  CountConsumed(static_cast<uint64_t>(FBufferFill));
  OutputData(std::string(FBuffer.data(), static_cast<size_t>(FBufferFill)));
  FBufferFill = 0;
}

void TVrCoder::ProcessRest() {
  // Without this check an empty rest would still emit a lone CR LF when FAppendLineBreak is set.
  if (FBufferFill > 0) OutputData(std::string(FBuffer.data(), static_cast<size_t>(FBufferFill)));
  CountConsumed(static_cast<uint64_t>(FBufferFill));
  FBufferFill = 0;
}

void TVrCoder::Complete(std::string& AResult) {
  // Set before ProcessRest so that event handlers called from there already see Finished() as
  // true.
  FFinished = true;
  ProcessRest();
  TakeOutput(AResult);
}

void TVrCoder::Reset() {
  SetBufferSize(FBufferSize);
  FFinished = false;
  FQueue.clear();
}

void TVrCoder::OutputData(std::string AText) {
  // Appended before counting, so OutputBytes includes the line break; the "0;" prefix added by
  // TakeOutput is not counted.
  if (FAppendLineBreak) AText += "\r\n";
  AddToCounter64(FOutputBytes, AText.size());
  if (FDeliverByEvent) {
    if (OnData) OnData(this, AText);
  } else {
    FQueue.push_back(TEntry{0, std::move(AText)});
  }
}

void TVrCoder::OutputNotice(int32_t ACode, const std::string& AText) {
  if (FDeliverByEvent) {
    if (OnNotice) OnNotice(this, ACode, AText);
  } else {
    // ACode must not be 0, since the queue marks data with that code.
    FQueue.push_back(TEntry{ACode, AText});
  }
}

void TVrCoder::TakeOutput(std::string& AResult) {
  AResult.clear();
  if (DropsEverything()) {
    FQueue.clear();
    return;
  }
  if (FQueue.empty()) return;
  if (FQueue.front().Code != 0) {
    AResult = IntToStr(FQueue.front().Code) + ";" + FQueue.front().Text;
    FQueue.pop_front();
    return;
  }
  // Starts at 2 for the "0;" prefix. Chunks "ab" and "cd" followed by notice 5 give "0;abcd" here,
  // and the notice comes out on the next call.
  size_t total = 2, count = 0;
  for (const TEntry& e : FQueue) {
    if (e.Code != 0) break;
    total += e.Text.size();
    ++count;
  }
  AResult.reserve(total);
  AResult.append("0;");
  for (size_t i = 0; i < count; ++i) {
    AResult += FQueue.front().Text;
    FQueue.pop_front();
  }
}

void TVrCoder::TakeData(std::string& AResult) {
  AResult.clear();
  if (DropsEverything()) {
    FQueue.clear();
    return;
  }
  // Without FDropNotices a notice at the front blocks TakeData until TakeOutput removes it.
  if (FDropNotices)
    while (!FQueue.empty() && FQueue.front().Code != 0) FQueue.pop_front();
  if (FQueue.empty() || FQueue.front().Code != 0) return;
  AResult = std::move(FQueue.front().Text);
  FQueue.pop_front();
}

// --- registry ---

TVrCoderCollection::TVrCoderCollection()
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TVrCoderItem(c); }) {}

TVrCoderItem* TVrCoderCollection::RegisterCoder(TVrCoderClass AClass, uint8_t AKind, uint8_t APriority,
                                                const std::string& AContentType, const std::string& ATransferEncoding) {
  // The factory passed to TCollection in the constructor creates TVrCoderItem objects, which makes
  // this cast valid. Duplicates are not rejected; the earlier entry wins lookups.
  auto* item = static_cast<TVrCoderItem*>(Add());
  item->FCoderClass = std::move(AClass);
  item->FKind = AKind;
  item->FPriority = APriority;
  item->FContentType = AContentType;
  item->FTransferEncoding = ATransferEncoding;
  return item;
}

TVrCoderItem* TVrCoderCollection::FindExactCoder(const std::string& AContentType, const std::string& ATransferEncoding,
                                                 uint8_t AKind) const {
  for (int i = 0; i < Count(); ++i) {
    TVrCoderItem* item = Items(i);
    if (item->Kind() == AKind && SameText(item->ContentType(), AContentType) &&
        SameText(item->TransferEncoding(), ATransferEncoding))
      return item;
  }
  return nullptr;
}

TVrCoderItem* TVrCoderCollection::FindCoder(const std::string& AContentType, const std::string& ATransferEncoding,
                                            uint8_t AKind) const {
  if (TVrCoderItem* exact = FindExactCoder(AContentType, ATransferEncoding, AKind)) return exact;
  for (int i = 0; i < Count(); ++i) {
    TVrCoderItem* item = Items(i);
    if (item->Kind() != AKind) continue;
    // A given transfer encoding rules out matching by content type alone: an unknown encoding goes
    // straight to the octet-stream entry, even if the content type is registered.
    if (!ATransferEncoding.empty()) {
      if (SameText(item->TransferEncoding(), ATransferEncoding)) return item;
    } else if (!AContentType.empty() && SameText(item->ContentType(), AContentType)) {
      return item;
    }
  }
  return FindExactCoder("application/octet-stream", std::string(), AKind);
}

namespace {
// The library's coders, in the order in which their units register: the plain coder, the
// three-to-four coders, the message decoder, the text coders. Lookups take the first match.
void RegisterLibraryCoders(TVrCoderCollection& ARegistry) {
  // These two entries are what FindCoder falls back to, so their content type and empty encoding
  // must match its last lookup.
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckEncoder, 0, "application/octet-stream", "");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "application/octet-stream", "");
  RegisterCoders3To4(ARegistry);
  RegisterCodersUUE(ARegistry);
  RegisterCodersXXE(ARegistry);
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "", "7bit");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "", "8bit");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrCoder), ckDecoder, 0, "", "binary");
  // After the plain "8bit" decoder, which therefore wins a lookup by that encoding alone.
  RegisterCodersIMF(ARegistry);
  RegisterCodersText(ARegistry);
}
} // namespace

TVrCoderCollection& CoderRegistry() {
  static TVrCoderCollection registry;
  // Initialised once, after the registry it fills. Registration functions must use the reference
  // they are given: calling CoderRegistry() from inside would re-enter this initialisation, which
  // is undefined behaviour.
  static const bool filled = (RegisterLibraryCoders(registry), true);
  (void)filled;
  return registry;
}

// The first call fills the registry before adding AClass, so an entry added afterwards stands
// behind the library's and does not override one with the same kind, type and encoding.
TVrCoderItem* RegisterCoder(TVrCoderClass AClass, uint8_t AKind, uint8_t APriority, const std::string& AContentType,
                            const std::string& ATransferEncoding) {
  return CoderRegistry().RegisterCoder(std::move(AClass), AKind, APriority, AContentType, ATransferEncoding);
}

TVrCoderItem* FindExactCoder(const std::string& AContentType, const std::string& ATransferEncoding, uint8_t AKind) {
  return CoderRegistry().FindExactCoder(AContentType, ATransferEncoding, AKind);
}

TVrCoderItem* FindCoder(const std::string& AContentType, const std::string& ATransferEncoding, uint8_t AKind) {
  return CoderRegistry().FindCoder(AContentType, ATransferEncoding, AKind);
}

} // namespace vorn
