#include "vornlib/protocols/VrNNTP.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/mail/VrCoderIMF.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/protocols/VrProtocolsResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// A line quoted in an exception is cut here: the message is for a status bar, and the
// line came from the server.
constexpr size_t kQuotedLineLength = 200;

// A capability list is a few dozen short lines; a server sending more is not listing them.
constexpr int64_t kMaxCapabilitiesSize = 64 * 1024;

[[noreturn]] void RaiseInvalidLine(std::string_view ALine) {
  std::string quoted(ALine.substr(0, kQuotedLineLength));
  for (char& c : quoted)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (ALine.size() > kQuotedLineLength) quoted += "...";
  throw EVrNNTPInvalidLine(RSNNTPInvalidLine, {quoted});
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && IsBlank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlank(AText.back())) AText.remove_suffix(1);
  return AText;
}

// A decimal number of at most 64 bits, nothing else.
bool ParseNumber(std::string_view AText, uint64_t& AValue) {
  if (AText.empty()) return false;
  uint64_t value = 0;
  for (char c : AText) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  AValue = value;
  return true;
}

// The next word of ALine from APos on, words separated by runs of blanks.
std::string_view NextWord(std::string_view ALine, size_t& APos) {
  while (APos < ALine.size() && IsBlank(ALine[APos])) ++APos;
  const size_t start = APos;
  while (APos < ALine.size() && !IsBlank(ALine[APos])) ++APos;
  return ALine.substr(start, APos - start);
}

// The next TAB-separated field; false when the line has no more.
bool NextField(std::string_view ALine, size_t& APos, std::string_view& AField) {
  if (APos > ALine.size()) return false;
  const size_t tab = ALine.find('\t', APos);
  const size_t end = tab == std::string_view::npos ? ALine.size() : tab;
  AField = ALine.substr(APos, end - APos);
  APos = end + 1;
  return true;
}

// A count that servers may leave empty.
uint64_t ParseCount(std::string_view ALine, std::string_view AField) {
  AField = TrimBlanks(AField);
  uint64_t value = 0;
  if (!AField.empty() && !ParseNumber(AField, value)) RaiseInvalidLine(ALine);
  return value;
}

// The local zone's offset from UTC now, as RfcDateTimeToLocal adds it. Asking the system
// reads the zone file's status every time; an overview of thousands of lines asks once a
// second, and again at once when TZ changes.
TDateTime LocalOffsetNow() {
  struct TCache {
    bool Valid = false;
    bool HadZone = false;
    std::string Zone;
    time_t At = 0;
    TDateTime Offset = 0;
  };
  thread_local TCache cache;
  const char* zone = ::getenv("TZ");
  const time_t now = ::time(nullptr);
  if (!cache.Valid || now != cache.At || cache.HadZone != (zone != nullptr) ||
      (zone != nullptr && cache.Zone != zone)) {
    cache.Offset = LocalUtcOffset();
    cache.At = now;
    cache.HadZone = zone != nullptr;
    cache.Zone = zone != nullptr ? zone : "";
    cache.Valid = true;
  }
  return cache.Offset;
}

// RfcDateTimeToLocal, with the zone's offset asked once a second.
TDateTime OverviewDate(std::string_view AText) {
  std::string rest(AText);
  const TDateTime parsed = ParseRfcDateTime(rest);
  if (parsed == 0) return 0;
  const TDateTime offset = rest.size() > 4 ? TextToUtcOffset(rest) : 0;
  return parsed - offset + LocalOffsetNow();
}

// Each argument goes into one command line: a line break (or NUL, which ends a C string
// on many servers) would let the text after it reach the server as a command of its own.
void CheckArgument(std::string_view AValue) {
  if (AValue.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EVrNNTPInvalidArgument(RSNNTPInvalidArgument);
}

} // namespace

void ParseNewsGroup(std::string_view ALine, std::string& AName, uint64_t& AHigh, uint64_t& ALow, std::string& AStatus) {
  size_t pos = 0;
  const std::string_view name = NextWord(ALine, pos);
  const std::string_view high = NextWord(ALine, pos);
  const std::string_view low = NextWord(ALine, pos);
  const std::string_view status = NextWord(ALine, pos);
  uint64_t highValue = 0;
  uint64_t lowValue = 0;
  if (name.empty() || !ParseNumber(high, highValue) || !ParseNumber(low, lowValue)) RaiseInvalidLine(ALine);
  AName.assign(name);
  AHigh = highValue;
  ALow = lowValue;
  AStatus.assign(status);
}

void ParseXOVER(std::string_view ALine, uint64_t& ANumber, std::string& ASubject, std::string& AFrom, TDateTime& ADate,
                std::string& AMessageId, std::string& AReferences, uint64_t& AByteCount, uint64_t& ALineCount,
                std::string& AExtra) {
  std::string_view fields[8];
  size_t pos = 0;
  for (std::string_view& field : fields)
    if (!NextField(ALine, pos, field)) RaiseInvalidLine(ALine);
  uint64_t number = 0;
  if (!ParseNumber(TrimBlanks(fields[0]), number)) RaiseInvalidLine(ALine);
  const uint64_t bytes = ParseCount(ALine, fields[6]);
  const uint64_t lines = ParseCount(ALine, fields[7]);
  // Everything that can fail has been read: only now are the outputs assigned.
  ADate = OverviewDate(TrimBlanks(fields[3]));
  ANumber = number;
  ASubject.assign(fields[1]);
  AFrom.assign(fields[2]);
  AMessageId.assign(TrimBlanks(fields[4]));
  AReferences.assign(TrimBlanks(fields[5]));
  AByteCount = bytes;
  ALineCount = lines;
  if (pos <= ALine.size()) AExtra.assign(ALine.substr(pos));
  else AExtra.clear();
}

// --- TVrNNTP ---

// The bound of one answer, from the line after its status line to its "." line; lifted on
// every way out.
class TVrNNTP::TAnswerBound {
public:
  TAnswerBound(TVrNNTP& AClient, int64_t ALimit, const TVrResourceString& AText) : FClient(AClient) {
    FClient.FBoundLimit = ALimit > 0 ? ALimit : 0;
    FClient.FBoundCount = 0;
    FClient.FBoundText = &AText;
  }
  ~TAnswerBound() {
    FClient.FBoundLimit = 0;
    FClient.FBoundText = nullptr;
  }
  TAnswerBound(const TAnswerBound&) = delete;
  TAnswerBound& operator=(const TAnswerBound&) = delete;

private:
  TVrNNTP& FClient;
};

TVrNNTP::TVrNNTP(TComponent* AOwner) : TVrMessageClient(AOwner) { SetPort(kDefaultPort); }

TVrNNTP::~TVrNNTP() = default;

void TVrNNTP::Connect() {
  // Already connected: that connection is left as it is.
  TVrMessageClient::Connect();
  try {
    FAuthenticated = false;
    FCapabilities.Clear();
    FPostingAllowed = ReceiveReply({200, 201}) == 200;
    Greet();
    if (!FUserName.empty() && !FAuthenticated) Authenticate();
  } catch (...) {
    DisconnectQuietly();
    throw;
  }
}

void TVrNNTP::Greet() {
  // A server that also takes news from peers (innd) hands a reader over to its reader
  // process only after MODE READER; a reader-only server that does not know the command
  // (500, 501) is in reader mode already. Before it, such a server refuses STARTTLS.
  const int16_t mode = Command("MODE READER", {200, 201, 500, 501});
  if (mode == 200 || mode == 201) FPostingAllowed = mode == 200;
  if (UseTLS() != TVrUseTLS::utStartTLS) return;
  GetCapabilities();
  if (!HasCapability("STARTTLS")) throw EVrNNTPTLSNotOffered(RSNNTPTLSNotOffered);
  SendCommand("STARTTLS", 382);
  StartTLS();
  // What the server said in clear may have been changed on the way: only what it says over
  // TLS counts, the posting permission included.
  GetCapabilities();
  FPostingAllowed = HasCapability("POST");
}

void TVrNNTP::Disconnect() {
  FAuthenticated = false;
  try {
    if (IsConnected()) SendLine("QUIT");
  } catch (...) {
    TVrMessageClient::Disconnect();
    throw;
  }
  TVrMessageClient::Disconnect();
}

void TVrNNTP::Authenticate() {
  CheckArgument(FUserName);
  CheckArgument(FPassword);
  // With STARTTLS asked for, a demand to log in before the handshake (a 480 to MODE READER,
  // say) is refused too: it may come from whoever sits on the path, to learn the password.
  if (!TLSActive() && (!AllowClearTextLogin() || UseTLS() != TVrUseTLS::utNoTLS))
    throw EVrNNTPLoginNeedsTLS(RSNNTPLoginNeedsTLS);
  if (SendCommand("AUTHINFO USER " + FUserName, {281, 381}) == 381) SendCommand("AUTHINFO PASS " + FPassword, 281);
  FAuthenticated = true;
}

void TVrNNTP::GetCapabilities() {
  FCapabilities.Clear();
  // Sent as it stands, never through Command: a 480 must not make it log in, which before
  // STARTTLS would send the password in clear.
  if (SendCommand("CAPABILITIES", {101, 500, 501}) != 101) return;
  TAnswerBound bound(*this, kMaxCapabilitiesSize, RSNNTPCapabilitiesTooLarge);
  ReceiveLines(&FCapabilities, ".", true);
}

bool TVrNNTP::HasCapability(const std::string& AKeyword) const {
  const std::string keyword = UpperCase(AKeyword);
  for (int i = 0; i < FCapabilities.Count(); ++i) {
    size_t pos = 0;
    if (UpperCase(NextWord(FCapabilities.Get(i), pos)) == keyword) return true;
  }
  return false;
}

int16_t TVrNNTP::Command(const std::string& ACommand, const TVrReplyCodes& AAllowed) {
  int16_t code = SendCommand(ACommand, TVrReplyCodes{});
  if (code == 480 && !FAuthenticated && !FUserName.empty()) {
    Authenticate();
    code = SendCommand(ACommand, TVrReplyCodes{});
  }
  return CheckReply(code, AAllowed);
}

void TVrNNTP::GetNewsgroupList(TStrings& AList) {
  AList.Clear();
  Command("LIST", {215});
  ReceiveLines(&AList, ".", true);
}

void TVrNNTP::GetNewsgroupList() {
  // The whole list is read first, so that a handler that stops early or throws leaves
  // the connection at the end of the answer.
  TStringList list;
  GetNewsgroupList(list);
  if (!OnNewsgroupList) return;
  std::string name;
  std::string status;
  uint64_t high = 0;
  uint64_t low = 0;
  bool canContinue = true;
  for (int i = 0; i < list.Count() && canContinue; ++i) {
    ParseNewsGroup(list.Get(i), name, high, low, status);
    OnNewsgroupList(name, low, high, status, canContinue);
  }
}

void TVrNNTP::SelectGroup(const std::string& AName) {
  CheckArgument(AName);
  FMsgCount = FMsgLow = FMsgHigh = 0;
  Command("GROUP " + AName, {211});
  // "211 count low high group"
  const std::string line = GetCmdResult();
  size_t pos = 0;
  NextWord(line, pos);
  uint64_t count = 0;
  uint64_t low = 0;
  uint64_t high = 0;
  if (!ParseNumber(NextWord(line, pos), count) || !ParseNumber(NextWord(line, pos), low) ||
      !ParseNumber(NextWord(line, pos), high))
    RaiseInvalidLine(line);
  FMsgCount = count;
  FMsgLow = low;
  FMsgHigh = high;
}

void TVrNNTP::SendXOVER(const std::string& ARange, TStrings& AList) {
  CheckArgument(ARange);
  AList.Clear();
  // "low-high" with low above high holds no article: servers answer it with an empty
  // list, 420 or 423, and asking is not needed to know.
  const size_t dash = ARange.find('-');
  uint64_t low = 0;
  uint64_t high = 0;
  if (dash != std::string::npos && ParseNumber(TrimBlanks(std::string_view(ARange).substr(0, dash)), low) &&
      ParseNumber(TrimBlanks(std::string_view(ARange).substr(dash + 1)), high) && low > high)
    return;
  if (Command("XOVER " + ARange, {224, 420, 423}) != 224) return;
  TAnswerBound bound(*this, FMaxOverviewSize, RSNNTPOverviewTooLarge);
  ReceiveLines(&AList, ".", true);
}

void TVrNNTP::GetArticle(uint64_t ANumber, const std::string& AMessageId, TVrMessage& AMsg) {
  std::string argument;
  if (!AMessageId.empty()) {
    CheckArgument(AMessageId);
    argument = AMessageId.front() == '<' ? AMessageId : "<" + AMessageId + ">";
  } else {
    argument = std::to_string(ANumber);
  }
  // The reader appends: without this the header lines of every article fetched pile up.
  AMsg.Clear();
  Command("ARTICLE " + argument, {220});
  TAnswerBound bound(*this, FMaxArticleSize, RSNNTPArticleTooLarge);
  TVrWorkSpan span(*this, TWorkMode::workRead, 0);
  if (ReadArticleHeader(AMsg)) ReadBody(AMsg);
}

void TVrNNTP::AddWork(TWorkMode AWorkMode, int64_t ACount) {
  if (AWorkMode == TWorkMode::workRead && FBoundLimit > 0 && ACount > 0) {
    FBoundCount += ACount;
    if (FBoundCount > FBoundLimit) {
      const int64_t limit = FBoundLimit;
      const TVrResourceString& text = *FBoundText;
      // Once: the close below must not raise it again, nor must the reader's clean-up.
      FBoundLimit = 0;
      // The rest of the answer stays unread: only a new connection is in step again.
      CloseConnection();
      throw EVrNNTPAnswerTooLarge(text, {limit});
    }
  }
  TVrMessageClient::AddWork(AWorkMode, ACount);
}

bool TVrNNTP::ReadArticleHeader(TVrMessage& AMsg) {
  size_t total = 0;
  for (;;) {
    std::string line = ReceiveLine();
    if (line.empty() && LineTimedOut()) throw EVrConnClosedGracefully(RSConnectionClosedGracefully);
    if (line.empty()) break;
    // An article of header lines only: reading on for a blank line would take the next
    // answer for this article's body.
    if (line == ".") {
      AMsg.ApplyReceivedHeader();
      return false;
    }
    if (line.starts_with("..")) line.erase(0, 1);
    total += line.size() + 2;
    if (total > TVrIMFDecoder::MaxHeaderBlockLength) {
      // Read on to the article's end, so that the connection stays in step.
      ReceiveLines(nullptr, ".", true);
      throw EVrMessageHeaderTooLong(RSMessageHeaderTooLong);
    }
    AMsg.HeaderLines().Add(line);
  }
  AMsg.ApplyReceivedHeader();
  return true;
}

} // namespace vorn
