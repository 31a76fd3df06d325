#pragma once
// The news reader's side of NNTP (RFC 3977, with the overview command of RFC 2980): the
// greeting and MODE READER, CAPABILITIES, STARTTLS (RFC 4642), AUTHINFO USER/PASS, the group
// list, selecting a group, its overview lines and fetching an article into a TVrMessage; and
// the parsing of a group list line and an overview line as plain code over text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/mail/VrMessageClient.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrNNTPError, EVrException);
/// A line from the server that lacks a field it must have, or holds a number that is not
/// one ("The news server sent a line that cannot be read: ..."). Nothing of the line is kept.
VR_DECLARE_EXCEPTION(EVrNNTPInvalidLine, EVrNNTPError);
/// A command argument (group, range, message id, user name, password) that holds CR, LF or
/// NUL, which would end the command early and put a line of the caller's making before the
/// server; nothing was sent.
VR_DECLARE_EXCEPTION(EVrNNTPInvalidArgument, EVrNNTPError);
/// An article or overview larger than its bound (MaxArticleSize, MaxOverviewSize: "The
/// article is larger than the %d bytes allowed."). The rest of it was not read, so the
/// connection was closed.
VR_DECLARE_EXCEPTION(EVrNNTPAnswerTooLarge, EVrNNTPError);
/// UseTLS asks for STARTTLS and the server's capabilities do not list it (or it does not know
/// CAPABILITIES): the connect fails, the connection closed, rather than go on in clear.
VR_DECLARE_EXCEPTION(EVrNNTPTLSNotOffered, EVrNNTPError);
/// A login over a connection without TLS while AllowClearTextLogin is off: nothing was sent.
VR_DECLARE_EXCEPTION(EVrNNTPLoginNeedsTLS, EVrNNTPError);

/// Splits one line of the group list ("name high low status", separated by blanks) into the
/// group's name, its highest and lowest article numbers and its posting status ("y", "n",
/// "m", ...; "" when the line has none). Throws EVrNNTPInvalidLine for a line without name,
/// high and low, or with numbers that are not decimal or too large.
void ParseNewsGroup(std::string_view ALine, std::string& AName, uint64_t& AHigh, uint64_t& ALow, std::string& AStatus);

/// Splits one overview line (fields separated by TAB: number, subject, from, date, message
/// id, references, byte count, line count, then any further fields) into its fields. The
/// subject and sender stay as the server sent them (encoded words are for DecodeHeaderText);
/// the date is the Date field's Internet date in local time (0 when it does not parse);
/// empty byte and line counts are 0; AExtra holds the fields after the line count as they stand,
/// still separated by TAB ("" when there are none). Throws EVrNNTPInvalidLine for a line of
/// fewer than eight fields, or with a number that is not decimal or too large.
void ParseXOVER(std::string_view ALine, uint64_t& ANumber, std::string& ASubject, std::string& AFrom, TDateTime& ADate,
                std::string& AMessageId, std::string& AReferences, uint64_t& AByteCount, uint64_t& ALineCount,
                std::string& AExtra);

/// One group of the list, as GetNewsgroupList() reports it; ACanContinue false stops the
/// reports (the rest of the list is still read, so the connection stays in step).
using TVrNewsgroupListEvent = std::function<void(const std::string& AName, uint64_t ALow, uint64_t AHigh,
                                                 const std::string& AStatus, bool& ACanContinue)>;

/// An NNTP reader connection: Connect, any number of commands, Disconnect. Port defaults to
/// 119. TLS from the first byte (port 563) comes from an intercept set by the caller, as on
/// any connection, or from UseTLS utImplicitTLS; UseTLS utStartTLS upgrades a connection to
/// 119 with STARTTLS. Either way the server's certificate is checked as the intercept is set
/// (TLS(): its roots, and HostName defaulting to Host).
///
/// Every command blocks until the server's answer has been read; a refused command throws
/// EVrProtocolReplyError with the server's code and text and leaves the connection open and
/// in step. Every multi-line answer is read to its "." line, dot-stuffing removed, and is
/// bounded by the connection's MaxLineLength and MaxCaptureLines; an article and an
/// overview also by their size in bytes (MaxArticleSize, MaxOverviewSize).
///
/// Threads: used by one thread, which runs the events (OnStatus, the work events of every
/// answer read, OnNewsgroupList). Another thread may end a blocked call with
/// CloseConnection (a Stop button, say).
class TVrNNTP : public TVrMessageClient {
public:
  static constexpr int32_t kDefaultPort = 119;
  static constexpr int64_t kDefaultMaxArticleSize = int64_t{64} << 20;
  static constexpr int64_t kDefaultMaxOverviewSize = int64_t{64} << 20;

  explicit TVrNNTP(TComponent* AOwner = nullptr);
  ~TVrNNTP() override;

  /// Connects and reads the greeting (200 or 201; any other, such as 400 or 502, throws
  /// EVrProtocolReplyError), sends MODE READER, and logs in when UserName is set. On any
  /// failure the connection is closed before the exception leaves.
  ///
  /// With UseTLS utStartTLS, after MODE READER (a server that also takes news from peers
  /// offers STARTTLS only to readers): CAPABILITIES, which must list STARTTLS (else
  /// EVrNNTPTLSNotOffered), STARTTLS, which must be answered 382 (else EVrProtocolReplyError
  /// with the server's answer), the handshake (EVrOSSLConnectError when it fails) and
  /// CAPABILITIES again: only what the server says over TLS counts, and PostingAllowed then
  /// follows whether it lists POST. Nothing falls back to clear text, and the login follows
  /// the handshake. Without utStartTLS no CAPABILITIES is sent.
  void Connect() override;
  /// QUIT (its answer not awaited) when still connected, then closes.
  void Disconnect() override;

  /// AUTHINFO USER, then AUTHINFO PASS when the server asks for it (381). Throws
  /// EVrProtocolReplyError with the server's text when the login is refused (481, 482,
  /// 483 "encryption required", 502). Connect calls it when UserName is set, and any command
  /// answered with 480 (authentication required) calls it once and is sent again. Throws
  /// EVrNNTPLoginNeedsTLS, sending nothing, when the connection has no TLS and
  /// AllowClearTextLogin is off, or UseTLS asks for TLS (a demand to log in before the
  /// handshake).
  void Authenticate();

  /// CAPABILITIES: Capabilities() is emptied, then holds the server's lines ("VERSION 2",
  /// "READER", "AUTHINFO USER SASL", ...) as sent, the list bounded by MaxLineLength and
  /// MaxCaptureLines. A server older than RFC 3977 (500, 501) leaves it empty. Connect sends
  /// it only for STARTTLS; call it to learn what a server offers.
  void GetCapabilities();
  /// The lines of the last GetCapabilities (empty before it, and after a new Connect).
  const TStringList& Capabilities() const { return FCapabilities; }
  /// Whether a line of Capabilities() begins with the keyword AKeyword (case ignored).
  bool HasCapability(const std::string& AKeyword) const;

  /// LIST: AList is emptied, then holds one line per group as the server sent it
  /// ("name high low status"; ParseNewsGroup splits it). Raises no OnNewsgroupList.
  void GetNewsgroupList(TStrings& AList);
  /// LIST, each group reported to OnNewsgroupList instead of being kept.
  void GetNewsgroupList();
  /// GROUP: selects AName; afterwards MsgCount, MsgLow and MsgHigh hold what the server
  /// said of it. Throws EVrProtocolReplyError for a group the server does not have (411),
  /// EVrNNTPInvalidLine for an answer without its three numbers.
  void SelectGroup(const std::string& AName);
  /// XOVER: AList is emptied, then holds the overview lines of the articles of ARange
  /// ("low-high", "low-" or one number) in the selected group; ParseXOVER splits them. A
  /// range whose low number lies above its high one is empty and sends nothing; a server's
  /// "no articles" answers (420, 423) leave AList empty too. An overview larger than
  /// MaxOverviewSize closes the connection and throws EVrNNTPAnswerTooLarge, AList holding
  /// the lines read until then.
  void SendXOVER(const std::string& ARange, TStrings& AList);
  /// ARTICLE: fetches the article AMessageId ("<id>"; the brackets are added when missing)
  /// or, when AMessageId is empty, number ANumber of the selected group, into AMsg, which is
  /// cleared first: its header lines into HeaderLines and the message properties, its body
  /// into Parts (or Body with NoDecode), as the message reader reads them. A header that
  /// ends the article without a blank line leaves the body empty. An article larger than
  /// MaxArticleSize closes the connection and throws EVrNNTPAnswerTooLarge, AMsg holding
  /// what was read until then.
  void GetArticle(uint64_t ANumber, const std::string& AMessageId, TVrMessage& AMsg);

  /// The most bytes GetArticle reads of an article: its header and body as the server sends
  /// them, line ends, dot-stuffing and the closing "." line included, the status line not
  /// (default 64 MiB; 0 or less: no limit).
  int64_t MaxArticleSize() const { return FMaxArticleSize; }
  void SetMaxArticleSize(int64_t AValue) { FMaxArticleSize = AValue; }
  /// The most bytes SendXOVER reads of an overview, counted in the same way (default
  /// 64 MiB; 0 or less: no limit).
  int64_t MaxOverviewSize() const { return FMaxOverviewSize; }
  void SetMaxOverviewSize(int64_t AValue) { FMaxOverviewSize = AValue; }

  /// The user name for AUTHINFO; empty: no login unless the server demands one.
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }

  /// What the last SelectGroup learnt: the estimated count of articles, the lowest and the
  /// highest article number.
  uint64_t MsgCount() const { return FMsgCount; }
  uint64_t MsgLow() const { return FMsgLow; }
  uint64_t MsgHigh() const { return FMsgHigh; }
  /// The selected group has no articles: its count is 0 or its low number lies above its
  /// high one (servers answer an empty group with "211 0 1 0" or "211 0 0 0").
  bool GroupIsEmpty() const { return FMsgCount == 0 || FMsgLow > FMsgHigh; }
  /// The greeting allowed posting (200 rather than 201).
  bool PostingAllowed() const { return FPostingAllowed; }

  /// Each group of GetNewsgroupList(), on the calling thread.
  TVrNewsgroupListEvent OnNewsgroupList;

protected:
  /// Counts what an answer read under a bound takes from the connection (every byte read
  /// counts as read work), and ends the answer once it passes the bound.
  void AddWork(TWorkMode AWorkMode, int64_t ACount) override;

private:
  class TAnswerBound;
  // Sends ACommand (its argument checked by the caller) and reads the answer; a 480 logs in
  // once and sends it again. Returns the code, checked against AAllowed.
  int16_t Command(const std::string& ACommand, const TVrReplyCodes& AAllowed);
  // Reads the article's header block: up to the blank line (true) or the "." that ends the
  // article (false).
  bool ReadArticleHeader(TVrMessage& AMsg);

  // MODE READER, then STARTTLS and the handshake when UseTLS asks for it.
  void Greet();

  std::string FUserName;
  std::string FPassword;
  TStringList FCapabilities;
  uint64_t FMsgCount = 0;
  uint64_t FMsgLow = 0;
  uint64_t FMsgHigh = 0;
  bool FPostingAllowed = false;
  bool FAuthenticated = false;
  int64_t FMaxArticleSize = kDefaultMaxArticleSize;
  int64_t FMaxOverviewSize = kDefaultMaxOverviewSize;
  // The answer being read under a bound: its limit (0: none), what it has taken so far, and
  // the text of the error that ends it.
  int64_t FBoundLimit = 0;
  int64_t FBoundCount = 0;
  const TVrResourceString* FBoundText = nullptr;
};

} // namespace vorn
