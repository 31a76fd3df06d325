#pragma once
// One mail or news message in memory: its header properties, its body and its parts, and the
// mapping between the properties and the header block in both directions (BuildHeader for
// sending, ApplyReceivedHeader for what a reader received).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/core/VrException.h"
#include "vornlib/mail/VrEMailAddress.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrMessageException, EVrException);
/// A part of the abstract part class was asked for (TVrMessageParts::Add).
VR_DECLARE_EXCEPTION(EVrCanNotCreateMessagePart, EVrMessageException);
/// Raised by the message writer for a message with exactly one text part.
VR_DECLARE_EXCEPTION(EVrTextInvalidCount, EVrMessageException);

/// The message priority. A received priority outside these five is kept as its number less
/// one, so that it is written back as it came; code that indexes by priority checks the
/// range first (IsKnownPriority).
enum TVrMessagePriority : int32_t { mpHighest = 0, mpHigh, mpNormal, mpLow, mpLowest };

inline bool IsKnownPriority(TVrMessagePriority APriority) { return APriority >= mpHighest && APriority <= mpLowest; }

/// Reads a "Priority" or "X-Priority" value: "urgent" anywhere gives mpHigh, "non-priority"
/// mpLow; else the first word as a decimal number less one, where a word that is not a
/// number, or a number that does not fit, counts as 3 (mpNormal).
TVrMessagePriority ReadPriority(const std::string& AValue);

/// One part of a message. The class itself is abstract: only TVrText and TVrAttachment are
/// made. ContentType and ContentTransfer live in HeaderLines; an empty value removes the line.
class TVrMessagePart : public TCollectionItem {
public:
  ~TVrMessagePart() override;

  /// Copies content type, transfer encoding and extra headers from any part; other sources
  /// go to the platform's default assignment.
  void Assign(const TPersistent* ASource) override;

  std::string ContentTransfer() const { return FHeaderLines->GetHeader("Content-Transfer-Encoding"); }
  void SetContentTransfer(const std::string& AValue) { FHeaderLines->SetHeader("Content-Transfer-Encoding", AValue); }
  std::string ContentType() const { return FHeaderLines->GetHeader("Content-Type"); }
  void SetContentType(const std::string& AValue) { FHeaderLines->SetHeader("Content-Type", AValue); }
  /// Further header lines the writer sends with the part ("Content-ID" marks a related part).
  TVrHeaderList& ExtraHeaders() const { return *FExtraHeaders; }
  void SetExtraHeaders(const TStrings& AValue) { FExtraHeaders->Assign(&AValue); }
  /// The part's own header lines.
  TVrHeaderList& HeaderLines() const { return *FHeaderLines; }
  /// The temporary file holding the part's data (written by the writer or the reader).
  const std::string& DataFilePath() const { return FDataFilePath; }
  void SetDataFilePath(const std::string& AValue) { FDataFilePath = AValue; }
  /// Whether the part deletes the file DataFilePath names when it is freed (set for the
  /// temporary files the reader writes, so that reading messages leaves none behind).
  bool OwnsDataFile() const { return FOwnsDataFile; }
  void SetOwnsDataFile(bool AValue) { FOwnsDataFile = AValue; }
  /// Takes the data file over: the part no longer deletes it. Returns its path.
  std::string ReleaseDataFile() {
    FOwnsDataFile = false;
    return FDataFilePath;
  }

protected:
  explicit TVrMessagePart(TCollection* ACollection);

private:
  std::unique_ptr<TVrHeaderList> FExtraHeaders;
  std::unique_ptr<TVrHeaderList> FHeaderLines;
  std::string FDataFilePath;
  bool FOwnsDataFile = false;
};

/// A text part.
class TVrText : public TVrMessagePart {
public:
  /// Added to ACollection (which owns it) when one is given; ABody's lines are copied.
  explicit TVrText(TCollection* ACollection, const TStrings* ABody = nullptr);

  /// From another text part also the body; else as TVrMessagePart::Assign.
  void Assign(const TPersistent* ASource) override;

  TStringList& Body() const { return *FBody; }
  void SetBody(const TStrings& AValue) { FBody->Assign(&AValue); }

private:
  std::unique_ptr<TStringList> FBody;
};

/// An attachment: a local file to send, or a received part kept in a temporary file.
class TVrAttachment : public TVrMessagePart {
public:
  explicit TVrAttachment(TCollection* ACollection, const std::string& AFileName = std::string());

  /// From another attachment also disposition and file name; else as TVrMessagePart::Assign.
  void Assign(const TPersistent* ASource) override;

  std::string ContentDisposition() const { return HeaderLines().GetHeader("Content-Disposition"); }
  void SetContentDisposition(const std::string& AValue) { HeaderLines().SetHeader("Content-Disposition", AValue); }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& AValue) { FFileName = AValue; }

private:
  std::string FFileName;
};

/// The parts of a message, owned by it. Parts are made by constructing a TVrText or a
/// TVrAttachment with this collection; Add, which would make an abstract part, raises
/// EVrCanNotCreateMessagePart.
class TVrMessageParts : public TOwnedCollection {
public:
  explicit TVrMessageParts(TPersistent* AOwner);

  TVrMessagePart* Items(int AIndex) const { return static_cast<TVrMessagePart*>(TOwnedCollection::Items(AIndex)); }
  TVrMessagePart* operator[](int AIndex) const { return Items(AIndex); }
  /// Replaces the parts with copies of those of another part collection, each of its class.
  void Assign(const TPersistent* ASource) override;
};

/// One mail or news message. A component: owned by AOwner when one is given. Lists and
/// address items are owned by the message and assigned by copying. Not synchronised: one
/// thread at a time.
class TVrMessage : public TVrBaseComponent {
public:
  /// The "X-Library" value written into every header.
  static constexpr const char* LibraryText = "Vorn 8.0.22";

  explicit TVrMessage(TComponent* AOwner = nullptr);
  ~TVrMessage() override;

  /// ClearHeaderFields, then ClearContent: the state of a new message.
  virtual void Clear();
  /// Empties every header property, HeaderLines and ExtraHeaders; Date 0, Priority mpNormal.
  void ClearHeaderFields();
  /// Removes all parts and empties Body.
  void ClearContent();

  /// The header block to send, folded at 78 columns; no value carries a line break of its own
  /// onto the wire (a break inside a value becomes a fold or is encoded). Throws
  /// EVrFailedToRetreiveTimeZoneInfo when the local time zone cannot be read.
  std::unique_ptr<TVrHeaderList> BuildHeader() const;
  /// Fills the properties from HeaderLines (as a reader received them). Encoded words of
  /// Subject, Organization and the names of every address header are decoded.
  void ApplyReceivedHeader();

  TStringList& Body() const { return *FBody; }
  void SetBody(const TStrings& AValue) { FBody->Assign(&AValue); }
  TVrEMailAddressList& BccList() const { return *FBccList; }
  void SetBccList(const TVrEMailAddressList& AValue) { FBccList->Assign(&AValue); }
  TVrEMailAddressList& CCList() const { return *FCCList; }
  void SetCCList(const TVrEMailAddressList& AValue) { FCCList->Assign(&AValue); }
  TVrEMailAddressList& Recipients() const { return *FRecipients; }
  void SetRecipients(const TVrEMailAddressList& AValue) { FRecipients->Assign(&AValue); }
  TVrEMailAddressList& ReplyTo() const { return *FReplyTo; }
  void SetReplyTo(const TVrEMailAddressList& AValue) { FReplyTo->Assign(&AValue); }
  TVrEMailAddressItem& From() const { return *FFrom; }
  void SetFrom(const TVrEMailAddressItem& AValue) { FFrom->Assign(&AValue); }
  TVrEMailAddressItem& Sender() const { return *FSender; }
  void SetSender(const TVrEMailAddressItem& AValue) { FSender->Assign(&AValue); }
  TVrEMailAddressItem& ReceiptRecipient() const { return *FReceiptRecipient; }
  void SetReceiptRecipient(const TVrEMailAddressItem& AValue) { FReceiptRecipient->Assign(&AValue); }
  TVrHeaderList& ExtraHeaders() const { return *FExtraHeaders; }
  void SetExtraHeaders(const TStrings& AValue) { FExtraHeaders->Assign(&AValue); }
  TStringList& NewsGroups() const { return *FNewsGroups; }
  void SetNewsGroups(const TStrings& AValue) { FNewsGroups->Assign(&AValue); }
  /// The header block as received (filled by the reader).
  TVrHeaderList& HeaderLines() const { return *FHeaderLines; }
  TVrMessageParts& Parts() const { return *FParts; }

  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::string& AValue) { FCharSet = AValue; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  const std::string& ContentTransferEncoding() const { return FContentTransferEncoding; }
  void SetContentTransferEncoding(const std::string& AValue) { FContentTransferEncoding = AValue; }
  const std::string& Organization() const { return FOrganization; }
  void SetOrganization(const std::string& AValue) { FOrganization = AValue; }
  const std::string& References() const { return FReferences; }
  void SetReferences(const std::string& AValue) { FReferences = AValue; }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(const std::string& AValue) { FSubject = AValue; }
  /// Filled from a received "Message-Id"; never written by the library.
  const std::string& MessageId() const { return FMessageId; }
  void SetMessageId(const std::string& AValue) { FMessageId = AValue; }

  /// Local date-time; 0 means the current time is used when sending.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  /// True exactly when Date is 0. Writing true clears Date; writing false fixes a Date of 0
  /// to the current time (a set Date stays).
  bool UseNowForDate() const { return FDate == 0; }
  void SetUseNowForDate(bool AValue);
  bool NoDecode() const { return FNoDecode; }
  void SetNoDecode(bool AValue) { FNoDecode = AValue; }
  TVrMessagePriority Priority() const { return FPriority; }
  void SetPriority(TVrMessagePriority AValue) { FPriority = AValue; }

protected:
  /// The time BuildHeader writes when UseNowForDate: the local time now.
  virtual TDateTime CurrentDateTime() const { return Now(); }

private:
  std::unique_ptr<TStringList> FBody;
  std::unique_ptr<TVrEMailAddressList> FBccList;
  std::unique_ptr<TVrEMailAddressList> FCCList;
  std::unique_ptr<TVrEMailAddressList> FRecipients;
  std::unique_ptr<TVrEMailAddressList> FReplyTo;
  std::unique_ptr<TVrEMailAddressItem> FFrom;
  std::unique_ptr<TVrEMailAddressItem> FSender;
  std::unique_ptr<TVrEMailAddressItem> FReceiptRecipient;
  std::unique_ptr<TVrHeaderList> FExtraHeaders;
  std::unique_ptr<TStringList> FNewsGroups;
  std::unique_ptr<TVrHeaderList> FHeaderLines;
  std::unique_ptr<TVrMessageParts> FParts;
  std::string FCharSet;
  std::string FContentType;
  std::string FContentTransferEncoding;
  std::string FOrganization;
  std::string FReferences;
  std::string FSubject;
  std::string FMessageId;
  TDateTime FDate = 0;
  bool FNoDecode = false;
  TVrMessagePriority FPriority = mpNormal;
};

/// The date of a received "Date" header in local time (0 when it does not parse), as mail
/// in the wild writes it: "Fri,5 Jan 2001" without the blank after the comma, a time
/// without seconds, and besides "+hhmm" the obsolete zone names of RFC 5322 4.3 (UT, GMT,
/// EST/EDT, CST/CDT, MST/MDT, PST/PDT; a military letter counts as -0000). Throws
/// EVrFailedToRetreiveTimeZoneInfo when the local zone cannot be read.
TDateTime MessageDateToLocal(std::string_view AText);

} // namespace vorn
