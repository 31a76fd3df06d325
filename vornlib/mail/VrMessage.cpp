/*
 * Holds a mail message and its parts in memory and converts between the message's fields and
 * header lines. For sending, BuildHeader encodes the fields into a fresh header list; for
 * receiving, ApplyReceivedHeader reads FHeaderLines, which must be filled first, back into the
 * same fields. Text parts and attachments join a TVrMessageParts list through their constructors,
 * and copying that list rebuilds each part. A date of 0 has a special meaning throughout: no fixed
 * date is set.
 */
#include "vornlib/mail/VrMessage.h"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// Tells BuildHeader whether a sender's display name needs quoting or encoding. The cast to
// unsigned char matters: where char is signed, an 8-bit byte would otherwise become a negative
// number, pass for a control character and be unusable as an index into the set.
bool HoldsAddressSpecialOr8Bit(const std::string& AText) {
  const TVrByteSet& specials = AddressSpecials();
  for (char ch : AText) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c >= 127 || specials[c]) return true;
  }
  return false;
}

// Appends one line of ExtraHeaders. A line break inside it would start a header line of
// its own (or end the block): each further piece becomes a continuation line instead, and
// an empty line is left out.
void AppendExtraLine(TVrHeaderList& AHeader, const std::string& ALine) {
  // For "X-A: 1" CR LF "X-B: 2" the pieces are "X-A: 1", an empty one between CR and LF, and "X-B:
  // 2"; the list receives "X-A: 1" and " X-B: 2".
  size_t pos = 0;
  bool first = true;
  while (pos <= ALine.size()) {
    size_t end = ALine.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = ALine.size();
    const std::string piece = ALine.substr(pos, end - pos);
    if (!TrimRight(piece).empty()) {
      // The first piece goes in unchanged even when it starts with a blank, so an ExtraHeaders
      // entry that is itself a continuation line still continues the entry above it.
      if (first || piece.front() == ' ' || piece.front() == '\t') AHeader.Add(piece);
      else AHeader.Add(" " + piece);
      first = false;
    }
    if (end == ALine.size()) break;
    pos = end + 1;
  }
}

// The offset of a zone name (RFC 5322 4.3), in hours; 0 for UT, GMT, a military letter
// (whose sign was written both ways, so it tells nothing) and a name not known.
int ObsoleteZoneHours(std::string_view AZone) {
  static constexpr std::pair<std::string_view, int> kZones[] = {
      {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
  };
  for (const auto& [name, hours] : kZones)
    if (SameText(AZone, name)) return hours;
  return 0;
}

} // namespace

// Converts a header date to local time, or returns 0 when the date cannot be parsed. Parsing
// consumes the date and time from the front of the working copy, so what remains starts with the
// zone.
TDateTime MessageDateToLocal(std::string_view AText) {
  std::string rest(AText);
  // "Fri,5 Jan": the day-name reader takes what runs up to a blank.
  const size_t comma = rest.find(',');
  if (comma != std::string::npos && comma + 1 < rest.size() && rest[comma + 1] != ' ' && rest[comma + 1] != '\t')
    rest.insert(comma + 1, 1, ' ');
  const TDateTime parsed = ParseRfcDateTime(rest);
  if (parsed == 0) return 0;
  const std::string zone = rest.substr(0, rest.find_first_of(" \t("));
  TDateTime offset = 0;
  // A signed zone is read only if more than four characters remain, as in "+0500"; a shorter
  // remainder counts as UTC. Zone names give whole hours, divided by 24 because TDateTime counts
  // days.
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) offset = rest.size() > 4 ? TextToUtcOffset(rest) : 0;
  else offset = ObsoleteZoneHours(zone) / 24.0;
  // Subtracting the sender's offset gives UTC: 10:00 EST has offset -5/24, so it becomes 15:00 UTC
  // before the local offset is added.
  return parsed - offset + LocalUtcOffset();
}

TVrMessagePriority ReadPriority(const std::string& AValue) {
  const std::string lower = LowerCase(AValue);
  if (lower.find("urgent") != std::string::npos) return mpHigh;
  if (lower.find("non-priority") != std::string::npos) return mpLow;
  // Only the first word counts, so "1 (Highest)" is read as 1. A leading "+" is removed because
  // from_chars does not accept one.
  std::string rest = Trim(AValue);
  std::string word = Fetch(rest, " ");
  std::string_view digits(word);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // An empty word, trailing characters or a number out of range falls back to 3. The whole word
  // must be consumed, so "2x" is not taken as 2.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      number - 1 < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
    number = 3;
  // Header numbers start at 1 and the enum at 0; BuildHeader adds the 1 back when it writes
  // X-Priority.
  return static_cast<TVrMessagePriority>(static_cast<int32_t>(number - 1));
}

// --- parts ---

TVrMessagePart::TVrMessagePart(TCollection* ACollection)
    : TCollectionItem(nullptr),
      FExtraHeaders(std::make_unique<TVrHeaderList>()),
      FHeaderLines(std::make_unique<TVrHeaderList>()) {
  // Joined only once the part is whole, so that a failure above leaves no half-made item.
  SetCollection(ACollection);
}

// Removes the data file from disk if this part owns it. Assign copies neither the path nor the
// ownership, so a copy does not delete its source's file.
TVrMessagePart::~TVrMessagePart() {
  if (FOwnsDataFile && !FDataFilePath.empty()) ::unlink(FDataFilePath.c_str());
}

// Accepts a part of another class too, and then transfers just these shared fields. The
// descendants call this first and add their own fields when the classes match exactly.
void TVrMessagePart::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVrMessagePart*>(ASource)) {
    SetContentTransfer(source->ContentTransfer());
    SetContentType(source->ContentType());
    FExtraHeaders->Assign(source->FExtraHeaders.get());
    return;
  }
  TCollectionItem::Assign(ASource);
}

// The base gets no collection, so the part joins the list only after its body has been filled.
TVrText::TVrText(TCollection* ACollection, const TStrings* ABody)
    : TVrMessagePart(nullptr), FBody(std::make_unique<TStringList>()) {
  if (ABody != nullptr) FBody->Assign(ABody);
  SetCollection(ACollection);
}

void TVrText::Assign(const TPersistent* ASource) {
  TVrMessagePart::Assign(ASource);
  if (ASource != nullptr && typeid(*ASource) == typeid(*this))
    FBody->Assign(&static_cast<const TVrText*>(ASource)->Body());
}

TVrAttachment::TVrAttachment(TCollection* ACollection, const std::string& AFileName)
    : TVrMessagePart(nullptr), FFileName(AFileName) {
  SetCollection(ACollection);
}

void TVrAttachment::Assign(const TPersistent* ASource) {
  TVrMessagePart::Assign(ASource);
  if (ASource != nullptr && typeid(*ASource) == typeid(*this)) {
    const auto* source = static_cast<const TVrAttachment*>(ASource);
    SetContentDisposition(source->ContentDisposition());
    FFileName = source->FFileName;
  }
}

TVrMessageParts::TVrMessageParts(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection*) -> TCollectionItem* {
        // The list cannot know which kind of part is wanted, so its generic item factory raises.
        // Parts are added by constructing a concrete class with the list as its collection.
        throw EVrCanNotCreateMessagePart(RSMessagePartCanNotBeCreated);
      }) {}

void TVrMessageParts::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVrMessageParts*>(ASource);
  if (source == nullptr) {
    TOwnedCollection::Assign(ASource);
    return;
  }
  // Without this check, assigning a list to itself would clear the source before it is copied.
  if (source == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < source->Count(); ++i) {
    const TVrMessagePart* part = source->Items(i);
    TVrMessagePart* copy;
    // Constructing with this list already adds the copy, so no separate Add follows. Anything that
    // is not an attachment is rebuilt as a TVrText.
    if (dynamic_cast<const TVrAttachment*>(part) != nullptr) copy = new TVrAttachment(this);
    else copy = new TVrText(this);
    copy->Assign(part);
  }
  EndUpdate();
}

// --- message ---

TVrMessage::TVrMessage(TComponent* AOwner)
    : TVrBaseComponent(AOwner),
      FBody(std::make_unique<TStringList>()),
      FBccList(std::make_unique<TVrEMailAddressList>(this)),
      FCCList(std::make_unique<TVrEMailAddressList>(this)),
      FRecipients(std::make_unique<TVrEMailAddressList>(this)),
      FReplyTo(std::make_unique<TVrEMailAddressList>(this)),
      FFrom(std::make_unique<TVrEMailAddressItem>()),
      FSender(std::make_unique<TVrEMailAddressItem>()),
      FReceiptRecipient(std::make_unique<TVrEMailAddressItem>()),
      FExtraHeaders(std::make_unique<TVrHeaderList>()),
      FNewsGroups(std::make_unique<TStringList>()),
      FHeaderLines(std::make_unique<TVrHeaderList>()),
      FParts(std::make_unique<TVrMessageParts>(this)) {
  Clear();
}

TVrMessage::~TVrMessage() = default;

void TVrMessage::Clear() {
  ClearHeaderFields();
  ClearContent();
}

void TVrMessage::ClearHeaderFields() {
  FCCList->Clear();
  FBccList->Clear();
  // Setting an empty text clears both the name and the address of the item.
  FFrom->SetText(std::string());
  FNewsGroups->Clear();
  FOrganization.clear();
  FReferences.clear();
  FReplyTo->Clear();
  FSubject.clear();
  FRecipients->Clear();
  FReceiptRecipient->SetText(std::string());
  FContentType.clear();
  FCharSet.clear();
  FContentTransferEncoding.clear();
  FSender->SetText(std::string());
  FHeaderLines->Clear();
  FExtraHeaders->Clear();
  FDate = 0;
  FPriority = mpNormal;
}

void TVrMessage::ClearContent() {
  FParts->Clear();
  FBody->Clear();
}

// Stores the choice in FDate itself: 0 means the current time is taken when the header is built.
// Turning it off freezes the present moment, but a date already set is kept.
void TVrMessage::SetUseNowForDate(bool AValue) {
  if (AValue) FDate = 0;
  else if (FDate == 0) FDate = CurrentDateTime();
}

// Builds a new list and leaves FHeaderLines alone. SetHeader stores no line for an empty value, so
// unset fields produce no header. FBccList is not written, which keeps blind recipients out of the
// header.
std::unique_ptr<TVrHeaderList> TVrMessage::BuildHeader() const {
  TVrTransferMode transfer;
  char encoding;
  std::string charset;
  SelectHeaderCharset(transfer, encoding, charset);
  auto header = std::make_unique<TVrHeaderList>();
  TVrHeaderList& h = *header;
  // Each value is encoded knowing the columns its header's name takes on the first line.
  auto text = [&](const char* AName, const std::string& AText) {
    // The 2 covers the colon and blank: "Subject" takes 7 + 2 = 9 columns, leaving 67 of the 76
    // for an encoded word on the first line. The empty set means that punctuation alone does not
    // force encoding.
    h.SetHeader(AName, EncodeHeaderText(AText, TVrByteSet(), encoding, transfer, charset, std::strlen(AName) + 2));
  };
  auto address = [&](const char* AName, const TVrEMailAddressItem& AItem) {
    h.SetHeader(AName, EncodeAddressText(AItem, encoding, transfer, charset, std::strlen(AName) + 2));
  };
  auto addresses = [&](const char* AName, const TVrEMailAddressList& AList) {
    h.SetHeader(AName, EncodeAddressListText(AList, encoding, transfer, charset, std::strlen(AName) + 2));
  };
  address("From", *FFrom);
  text("Subject", FSubject);
  addresses("To", *FRecipients);
  addresses("Cc", *FCCList);
  h.SetHeader("Newsgroups", FNewsGroups->CommaText());
  h.SetHeader("Content-Type", FContentType);
  if (FParts->Count() > 0) h.SetHeader("MIME-Version", "1.0");
  h.SetHeader("Content-Transfer-Encoding", FContentTransferEncoding);
  // A plain sender keeps its written form; one whose name would read as more than one
  // mailbox ("Doe, John") or holds 8-bit bytes is quoted or encoded like the other addresses.
  if (FSender->Text() != FSender->Address() && HoldsAddressSpecialOr8Bit(FSender->Name())) address("Sender", *FSender);
  else h.SetHeader("Sender", FSender->Text());
  addresses("Reply-To", *FReplyTo);
  text("Organization", FOrganization);
  address("Disposition-Notification-To", *FReceiptRecipient);
  h.SetHeader("References", FReferences);
  h.SetHeader("Date", FormatRfcDateTime(UseNowForDate() ? CurrentDateTime() : FDate));
  h.SetHeader("X-Priority", std::to_string(static_cast<int64_t>(FPriority) + 1));
  h.SetHeader("X-Library", LibraryText);
  // Extra lines are appended after the standard ones with Add, so one with the same name stands
  // beside the existing header and does not replace it.
  for (int i = 0; i < FExtraHeaders->Count(); ++i) AppendExtraLine(h, FExtraHeaders->Get(i));
  return header;
}

// Overwrites the fields from FHeaderLines; a missing header empties its field. ClearHeaderFields
// also empties FHeaderLines, so call it before the lines are loaded, not between loading and this
// call.
void TVrMessage::ApplyReceivedHeader() {
  const TVrHeaderList& h = *FHeaderLines;
  FContentType = h.GetHeader("Content-Type");
  FContentTransferEncoding = h.GetHeader("Content-Transfer-Encoding");
  FSubject = DecodeHeaderText(h.GetHeader("Subject"));
  DecodeAddressText(h.GetHeader("From"), *FFrom);
  FMessageId = h.GetHeader("Message-Id");
  SplitCommaList(*FNewsGroups, h.GetHeader("Newsgroups"));
  DecodeAddressListText(h.GetHeader("To"), *FRecipients);
  DecodeAddressListText(h.GetHeader("Cc"), *FCCList);
  FOrganization = DecodeHeaderText(h.GetHeader("Organization"));
  DecodeAddressText(h.GetHeader("Disposition-Notification-To"), *FReceiptRecipient);
  // The older header serves only as a fallback when Disposition-Notification-To gave no address.
  if (FReceiptRecipient->Text().empty()) DecodeAddressText(h.GetHeader("Return-Receipt-To"), *FReceiptRecipient);
  FReferences = h.GetHeader("References");
  DecodeAddressListText(h.GetHeader("Reply-To"), *FReplyTo);
  // A missing or unreadable date leaves 0 here, the same value that SetUseNowForDate stores for
  // "now".
  FDate = MessageDateToLocal(h.GetHeader("Date"));
  DecodeAddressText(h.GetHeader("Sender"), *FSender);
  const std::string priority = h.GetHeader("Priority");
  // Priority wins over X-Priority when both are present; with neither, ReadPriority gets an empty
  // text and uses its default of 3.
  FPriority = ReadPriority(priority.empty() ? h.GetHeader("X-Priority") : priority);
}

} // namespace vorn
