/*
 * Reads an HTTP/1.x response from a TCP connection in two steps: ReadHead fills the response
 * object from the status line and headers, then ReadBody hands the body to a sink in pieces.
 * ReadHead must come first, since InterpretHeaders sets the length, coding and keep-alive fields
 * from which Framing decides where the body ends. Both steps take bytes from the connection's
 * pending input and call Receive when it runs short, so one read time-out and one overall deadline
 * govern those waits. Broken syntax, passed limits, early closes and time-outs are raised as
 * EVrHTTPResponseError with a fault telling them apart.
 */
#include "vornlib/http/VrHTTPResponseParser.h"

#include <algorithm>
#include <climits>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPChunked.h"
#include "vornlib/http/VrHTTPResourceStrings.h"

namespace vorn {

namespace {

// ALimit means what the fault makes of it: the content limit for TooLarge, the read time-out for
// ReadTimedOut. It is ignored for the faults whose text takes no number.
std::string FaultText(TVrHTTPResponseFault AFault, int64_t ALimit) {
  switch (AFault) {
  case TVrHTTPResponseFault::Malformed:
    return LoadResString(RSHTTPClientResponseMalformed);
  case TVrHTTPResponseFault::HeaderTooLarge:
    return LoadResString(RSHTTPClientHeaderTooLarge);
  case TVrHTTPResponseFault::TooLarge:
    return Format(LoadResString(RSHTTPClientResponseTooLarge), {ALimit});
  case TVrHTTPResponseFault::Incomplete:
    return LoadResString(RSHTTPClientResponseIncomplete);
  case TVrHTTPResponseFault::ReadTimedOut:
    return Format(LoadResString(RSHTTPClientReadTimedOut), {ALimit});
  case TVrHTTPResponseFault::DeadlinePassed:
    // Leaves the switch for the return below it, which also gives the function a result for a
    // value outside the enumeration.
    break;
  }
  return Format(LoadResString(RSHTTPClientDeadlinePassed), {ALimit});
}

// Spaces, controls, DEL, bytes above 0x7f and separators are refused, so "Content-Length : 5"
// fails on the space before its colon.
bool IsTokenChar(char AChar) {
  const auto u = static_cast<unsigned char>(AChar);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(AChar) == std::string_view::npos;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// The sizes are compared first, so std::equal cannot run past the end of B. The casts are needed
// because std::tolower is undefined for negative char values.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the comma-separated list AList holds AItem, ignoring case.
bool ListHolds(std::string_view AList, std::string_view AItem) {
  while (!AList.empty()) {
    const size_t comma = AList.find(',');
    // Without a comma, substr takes the whole rest, so the last item is tested before the loop
    // ends.
    if (EqualsNoCase(Trim(AList.substr(0, comma)), AItem)) return true;
    if (comma == std::string_view::npos) break;
    AList.remove_prefix(comma + 1);
  }
  return false;
}

// The last item of a comma-separated list.
std::string_view LastItem(std::string_view AList) {
  // "gzip, chunked" gives "chunked"; a list ending in a comma gives an empty item.
  const size_t comma = AList.rfind(',');
  return Trim(comma == std::string_view::npos ? AList : AList.substr(comma + 1));
}

// A Content-Length value: digits, or a list of equal ones; -1 when it is neither.
int64_t ParseContentLength(std::string_view AValue) {
  // Stays -1 until the first item is read, so the comparison below starts with the second. "42,
  // 42" gives 42, while "42, 43", "42," and an empty value give -1.
  int64_t result = -1;
  while (true) {
    const size_t comma = AValue.find(',');
    const std::string_view item = Trim(AValue.substr(0, comma));
    if (item.empty()) return -1;
    int64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return -1;
      // Tested before the multiplication, so n * 10 + 9 cannot overflow. The largest value
      // accepted is therefore 9223372036854775799, a little under INT64_MAX.
      if (n > (INT64_MAX - 9) / 10) return -1;
      n = n * 10 + (c - '0');
    }
    if (result >= 0 && n != result) return -1;
    result = n;
    if (comma == std::string_view::npos) return result;
    AValue.remove_prefix(comma + 1);
  }
}

} // namespace

EVrHTTPResponseError::EVrHTTPResponseError(TVrHTTPResponseFault AFault, int64_t ALimit)
    : EVrException(FaultText(AFault, ALimit)), FFault(AFault) {}

// --- cookies ---

bool ParseSetCookie(std::string_view AText, TVrCookie& ACookie) {
  // The text before the first semicolon is the name=value pair. Without an equals sign or with an
  // empty name the result is false and ACookie has not been touched.
  size_t semi = AText.find(';');
  const std::string_view pair = AText.substr(0, semi);
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = Trim(pair.substr(0, eq));
  if (name.empty()) return false;
  std::string_view value = Trim(pair.substr(eq + 1));
  // The size test keeps a value that is one lone quote from counting as both the opening and the
  // closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  ACookie.SetName(std::string(name));
  ACookie.SetValue(std::string(value));
  // semi is the semicolon in front of the next attribute. For "id=7; Path=/; Secure" it is 4, the
  // first pass handles " Path=/", the second " Secure", and then no semicolon is left.
  while (semi != std::string_view::npos) {
    AText.remove_prefix(semi + 1);
    semi = AText.find(';');
    const std::string_view attr = AText.substr(0, semi);
    const size_t aeq = attr.find('=');
    const std::string_view key = Trim(attr.substr(0, aeq));
    // A flag such as Secure has no equals sign: its key is the whole attribute and its value is
    // empty.
    const std::string_view val = aeq == std::string_view::npos ? std::string_view() : Trim(attr.substr(aeq + 1));
    if (EqualsNoCase(key, "Domain")) {
      std::string domain(val);
      // One leading dot is dropped and the rest lowered, so ".Example.com" is stored as
      // "example.com".
      if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
      std::transform(domain.begin(), domain.end(), domain.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      ACookie.SetDomain(domain);
    } else if (EqualsNoCase(key, "Path")) {
      ACookie.SetPath(std::string(val));
    } else if (EqualsNoCase(key, "Secure")) {
      ACookie.SetSecure(true);
    } else if (EqualsNoCase(key, "HttpOnly")) {
      ACookie.SetHttpOnly(true);
    } else if (EqualsNoCase(key, "SameSite")) {
      ACookie.SetSameSite(std::string(val));
    } else if (EqualsNoCase(key, "Max-Age")) {
      bool negative = !val.empty() && val.front() == '-';
      std::string_view digits = negative ? val.substr(1) : val;
      // A value that is not a whole number is skipped like an unknown attribute; the cookie and
      // its other attributes stay. The loop can go on at once because semi has already moved.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      int64_t n = 0;
      // Clamping after each digit, not at the end, keeps n small enough that the next n * 10
      // cannot overflow, however many digits come. "99999999999" gives 2147483647.
      for (char c : digits) n = std::min<int64_t>(n * 10 + (c - '0'), INT32_MAX);
      // Any negative age becomes 0, so "-5" and "0" are stored alike.
      ACookie.SetMaxAge(negative ? 0 : static_cast<int32_t>(n));
    }
  }
  return true;
}

// --- the response ---

TVrHTTPClientResponse::TVrHTTPClientResponse()
    : FRawHeaders(std::make_unique<TVrHeaderList>()), FCookies(std::make_unique<TVrCookieCollection>()) {
  // Header lines are kept as they came; folding them again would change them.
  FRawHeaders->SetFoldLongLines(false);
}

TVrHTTPClientResponse::~TVrHTTPClientResponse() = default;

// Keep-alive starts as true because InterpretHeaders only turns it off, and the length starts at
// -1, which Framing reads as not given. ReadHead calls this before each head, so nothing from an
// interim response stays in the final one.
void TVrHTTPClientResponse::Clear() {
  FVersion.clear();
  FMinorVersion = 1;
  FResponseCode = 0;
  FResponseText.clear();
  FRawHeaders->Clear();
  FCookies->Clear();
  FContentLength = -1;
  FKeepAlive = true;
  FChunked = false;
  FOtherCoding = false;
  FBodyLength = 0;
}

// In "HTTP/1.1 404 Not Found" the version is bytes 0 to 7, the code 9 to 11, and the reason starts
// at 13. "HTTP/1.1 404" alone is the shortest form, hence the 12.
bool TVrHTTPClientResponse::SetStatusLine(std::string_view ALine) {
  // "HTTP/1.x SSS reason": the version, one space, three digits, then a space or the end.
  if (ALine.size() < 12 || ALine.substr(0, 7) != "HTTP/1." || ALine[7] < '0' || ALine[7] > '9' || ALine[8] != ' ')
    return false;
  const std::string_view code = ALine.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (ALine.size() > 12 && ALine[12] != ' ') return false;
  const std::string_view reason = ALine.size() > 13 ? ALine.substr(13) : std::string_view();
  // Tabs and bytes from 0x80 up are let through; other control characters make the line invalid.
  if (std::any_of(reason.begin(), reason.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
      }))
    return false;
  FVersion = std::string(ALine.substr(0, 8));
  FMinorVersion = ALine[7] - '0';
  FResponseCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // "099" passes the digit test and is refused only here, after the version and code are stored,
  // so a response must not be used after a false result. ReadOneHead raises in that case.
  if (FResponseCode < 100) return false;
  FResponseText = std::string(reason);
  return true;
}

// --- the parser ---

TVrHTTPResponseParser::TVrHTTPResponseParser(TVrTCPConnection& AConnection, const TVrHTTPResponseLimits& ALimits,
                                             int AReadTimeOut, TClock::time_point ADeadline)
    : FConnection(AConnection), FLimits(ALimits), FReadTimeOut(AReadTimeOut), FDeadline(ADeadline) {}

// Waits for more pending input and returns true once some has come. A close gives false or, with
// ARaiseAtClose, Incomplete; a wait that runs out raises in either case.
bool TVrHTTPResponseParser::Receive(bool ARaiseAtClose) {
  int wait = FReadTimeOut > 0 ? FReadTimeOut : WaitForever;
  bool deadlineNearer = false;
  if (FDeadline != TClock::time_point::max()) {
    // The cast rounds down, so less than one millisecond left counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    if (left <= 0) throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed);
    // The shorter limit sets the wait, and deadlineNearer remembers which it was for the fault
    // raised below. With a time-out of 30000 ms and 5000 ms to the deadline, the wait is 5000 and
    // running out means DeadlinePassed. WaitForever is tested apart so that a deadline also bounds
    // an unlimited wait.
    if (wait == WaitForever || left < wait) {
      wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
      deadlineNearer = true;
    }
  }
  if (FConnection.IsConnected() && FConnection.ReceiveFromSocket(false, wait, nullptr, true) > 0) return true;
  // The close is tested before the time-outs, so a peer that hung up is not reported as a slow
  // one.
  if (FConnection.PeerClosed() || !FConnection.IsConnected()) {
    if (ARaiseAtClose) throw EVrHTTPResponseError(TVrHTTPResponseFault::Incomplete);
    return false;
  }
  if (deadlineNearer) throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed);
  throw EVrHTTPResponseError(TVrHTTPResponseFault::ReadTimedOut, FReadTimeOut);
}

// Returns the next line without its ending, which may be CRLF or a bare LF, and takes both from
// the pending input.
std::string TVrHTTPResponseParser::Line(size_t ALimit) {
  size_t searched = 0;
  for (;;) {
    const TVrBuffer& input = FConnection.PendingInput();
    const size_t lf = input.Find("\n", searched);
    if (lf == TVrBuffer::npos) {
      // The extra byte leaves room for a CR whose LF has not come yet. With a limit of 16, 17
      // bytes without an LF may still become a valid line, but 18 cannot.
      if (input.Size() > ALimit + 1) throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
      // The next search starts where this one ended, so bytes already searched are not scanned
      // again when a line arrives in small parts.
      searched = input.Size();
      Receive(true);
      continue;
    }
    // The test for lf > 0 keeps an LF at the very start from reading the byte before the buffer.
    const size_t length = lf > 0 && input.Memory()[lf - 1] == '\r' ? lf - 1 : lf;
    if (length > ALimit) throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
    // The line is copied out before DiscardInput gives up the bytes it came from.
    std::string line(input.Memory(), length);
    FConnection.DiscardInput(static_cast<int>(lf + 1));
    FHeadBytes += static_cast<int64_t>(lf + 1);
    return line;
  }
}

void TVrHTTPResponseParser::ReadHead(TVrHTTPClientResponse& AResponse) {
  FHeadBytes = 0;
  FClosedBeforeResponse = false;
  for (int interim = 0;; ++interim) {
    // With a maximum of 5, five interim responses are skipped and a sixth raises the fault before
    // another head is read.
    if (interim > FLimits.MaxInterimResponses) throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
    if (interim == 0 && FConnection.InputSize() == 0) {
      // A reused connection the server closed meanwhile ends here, before any byte.
      if (!Receive(false)) {
        // Set only when the close comes before any byte of the first head, which the Incomplete
        // fault alone does not tell. A close after an interim response leaves it false.
        FClosedBeforeResponse = true;
        throw EVrHTTPResponseError(TVrHTTPResponseFault::Incomplete);
      }
    }
    AResponse.Clear();
    ReadOneHead(AResponse);
    const int code = AResponse.ResponseCode();
    // 101 ends the loop although it is below 200: the connection changes protocol after it, and no
    // further HTTP head follows.
    if (code >= 200 || code == 101) break;
  }
  // Runs for the last head only, so cookies and framing headers of interim responses have no
  // effect.
  InterpretHeaders(AResponse);
}

void TVrHTTPResponseParser::ReadOneHead(TVrHTTPClientResponse& AResponse) {
  // The floor of 16 also keeps a zero or negative setting from turning into a huge size_t.
  const size_t lineLimit = static_cast<size_t>(std::max(FLimits.MaxLineLength, 16));
  if (!AResponse.SetStatusLine(Line(lineLimit))) throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
  // Taken after the status line, so MaxHeaderSize covers this head's header lines with their
  // endings and the blank line, but not the status line or earlier heads.
  const int64_t start = FHeadBytes;
  TVrHeaderList& headers = AResponse.RawHeaders();
  for (;;) {
    std::string line = Line(lineLimit);
    if (FLimits.MaxHeaderSize > 0 && FHeadBytes - start > FLimits.MaxHeaderSize)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
    if (line.empty()) return;
    // Line removes only the CR right before the LF, so a CR found here stands inside the line.
    if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete fold continues the header above it, joined with one space.
      if (headers.Count() == 0) throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
      const int last = headers.Count() - 1;
      headers.Put(last, headers[last] + " " + std::string(Trim(line)));
      continue;
    }
    const size_t colon = line.find(':');
    // An empty name or a missing colon is ruled out first; the range up to the colon is valid only
    // after that.
    if (colon == 0 || colon == std::string::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar))
      throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
    // Checked before adding, so exactly MaxHeaderLines headers are accepted. Folded lines do not
    // count here, only towards the size.
    if (FLimits.MaxHeaderLines > 0 && headers.Count() >= FLimits.MaxHeaderLines)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
    // The separator is made uniform: "Host:x" and "Host:   x" are both stored as "Host: x".
    headers.Add(line.substr(0, colon) + ": " + std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
}

void TVrHTTPResponseParser::InterpretHeaders(TVrHTTPClientResponse& AResponse) {
  const TVrHeaderList& headers = AResponse.RawHeaders();
  std::string connection;
  std::string coding;
  bool haveLength = false;
  for (int i = 0; i < headers.Count(); ++i) {
    const std::string name = headers.NameAt(i);
    const std::string value = headers.ValueAt(i);
    if (name == "CONTENT-LENGTH") {
      const int64_t n = ParseContentLength(value);
      // A repeated Content-Length is accepted only if it gives the same number, as for a list
      // within one header.
      if (n < 0 || (haveLength && n != AResponse.FContentLength))
        throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
      AResponse.FContentLength = n;
      haveLength = true;
    } else if (name == "TRANSFER-ENCODING") {
      // Repeated headers count as one list in order of arrival, so "gzip" followed by "chunked"
      // becomes "gzip,chunked" and the body is read as chunked.
      coding += coding.empty() ? value : "," + value;
    } else if (name == "CONNECTION") {
      connection += connection.empty() ? value : "," + value;
    } else if (name == "SET-COOKIE") {
      TVrCookie* cookie = AResponse.FCookies->Add();
      if (!ParseSetCookie(value, *cookie)) delete cookie;
    }
  }
  if (!coding.empty()) {
    AResponse.FChunked = EqualsNoCase(LastItem(coding), "chunked");
    // A coding other than chunked last leaves the body's end to the close.
    AResponse.FOtherCoding = !AResponse.FChunked;
    // Both framings at once is how two readers are made to disagree: the length is not
    // trusted, and the connection is not used again.
    if (haveLength) {
      AResponse.FContentLength = -1;
      AResponse.FKeepAlive = false;
    }
  }
  // These tests only turn keep-alive off, so "close" wins over "keep-alive" when both are given.
  // HTTP/1.0 needs an explicit "keep-alive"; later minor versions stay open unless told to close.
  if (ListHolds(connection, "close")) AResponse.FKeepAlive = false;
  if (AResponse.FMinorVersion == 0 && !ListHolds(connection, "keep-alive")) AResponse.FKeepAlive = false;
}

TVrHTTPBodyFraming TVrHTTPResponseParser::Framing(const TVrHTTPClientResponse& AResponse, std::string_view AMethod) {
  const int code = AResponse.ResponseCode();
  // The order of the tests matters. Answers without a body come first whatever their headers say:
  // a HEAD answer with Content-Length 500 has no bytes to wait for. The method is compared
  // exactly, so it must be passed in upper case.
  if (AMethod == "HEAD" || code < 200 || code == 204 || code == 304) return TVrHTTPBodyFraming::None;
  // After a successful CONNECT the bytes that follow belong to the tunnel, not to a body.
  if (AMethod == "CONNECT" && code < 300) return TVrHTTPBodyFraming::None;
  if (AResponse.FChunked) return TVrHTTPBodyFraming::Chunked;
  if (AResponse.FOtherCoding) return TVrHTTPBodyFraming::UntilClose;
  // A length of 0 counts as given, so an empty body ends at once instead of waiting for the close.
  if (AResponse.FContentLength >= 0) return TVrHTTPBodyFraming::ContentLength;
  return TVrHTTPBodyFraming::UntilClose;
}

// The sink may get part of the body before a fault is raised, so its caller must be ready to drop
// what it holds. The data pointer is good only during the call, as the bytes are discarded or
// overwritten afterwards. Without a sink the body is still read and counted.
void TVrHTTPResponseParser::ReadBody(TVrHTTPClientResponse& AResponse, std::string_view AMethod,
                                     const TBodySink& ASink) {
  // Zero or less means no limit in the two framings checked here.
  const int64_t limit = FLimits.MaxContentLength;
  AResponse.FBodyLength = 0;
  auto deliver = [&](const char* AData, size_t ACount) {
    AResponse.FBodyLength += static_cast<int64_t>(ACount);
    if (ASink) ASink(AData, ACount);
  };
  switch (Framing(AResponse, AMethod)) {
  case TVrHTTPBodyFraming::None:
    return;
  case TVrHTTPBodyFraming::ContentLength: {
    // Refused before a byte is read: a server announcing too much is not believed.
    if (limit > 0 && AResponse.FContentLength > limit)
      throw EVrHTTPResponseError(TVrHTTPResponseFault::TooLarge, limit);
    int64_t left = AResponse.FContentLength;
    while (left > 0) {
      if (FConnection.InputSize() == 0) Receive(true);
      // Never takes more than the body still needs: with 100 bytes left and 140 pending, 40 stay
      // in the input for whatever reads next.
      const int take = static_cast<int>(std::min<int64_t>(left, FConnection.InputSize()));
      deliver(FConnection.PendingInput().Memory(), static_cast<size_t>(take));
      FConnection.DiscardInput(take);
      left -= take;
    }
    return;
  }
  case TVrHTTPBodyFraming::Chunked: {
    TVrChunkedLimits limits;
    limits.MaxContentLength = limit;
    limits.MaxLineLength = std::max(FLimits.MaxLineLength, 16);
    // The trailer after the last chunk is held to the same limits as the header block.
    limits.MaxTrailerSize = FLimits.MaxHeaderSize;
    limits.MaxTrailerLines = FLimits.MaxHeaderLines;
    TVrHTTPChunkedReader reader(FConnection, limits, FDeadline);
    std::string chunk;
    try {
      for (;;) {
        // Emptied before each read so that bytes already delivered cannot go out again with the
        // next chunk.
        chunk.clear();
        if (!reader.ReadChunk(chunk)) break;
        deliver(chunk.data(), chunk.size());
      }
    } catch (const EVrHTTPChunkedError& e) {
      // The reader's faults are turned into this parser's own, so callers handle one exception
      // type for every framing.
      switch (e.Fault()) {
      case TVrChunkedFault::TooLarge:
        throw EVrHTTPResponseError(TVrHTTPResponseFault::TooLarge, limit);
      case TVrChunkedFault::TrailerTooLarge:
        throw EVrHTTPResponseError(TVrHTTPResponseFault::HeaderTooLarge);
      case TVrChunkedFault::Malformed:
        throw EVrHTTPResponseError(TVrHTTPResponseFault::Malformed);
      // Incomplete does not say why the data stopped, so the code below the switch tells a close
      // from a deadline or a time-out.
      case TVrChunkedFault::Incomplete:
        break;
      }
      if (FConnection.PeerClosed() || !FConnection.IsConnected())
        throw EVrHTTPResponseError(TVrHTTPResponseFault::Incomplete);
      // The reader's last wait ended by the nearer of the two limits: the deadline, when
      // less than a read's time-out is left of it.
      if (FDeadline != TClock::time_point::max() &&
          FDeadline - TClock::now() < std::chrono::milliseconds(FReadTimeOut > 0 ? FReadTimeOut : 1))
        throw EVrHTTPResponseError(TVrHTTPResponseFault::DeadlinePassed);
      // Remains for a peer still connected with no deadline set, or with at least a full read
      // time-out left before it.
      throw EVrHTTPResponseError(TVrHTTPResponseFault::ReadTimedOut, FReadTimeOut);
    }
    return;
  }
  case TVrHTTPBodyFraming::UntilClose:
    // The close marks the end of this body, so the connection cannot carry another request.
    AResponse.FKeepAlive = false;
    for (;;) {
      // Here a close is the normal end, not a fault, while a time-out or passed deadline still
      // raises inside Receive.
      if (FConnection.InputSize() == 0 && !Receive(false)) return;
      const int take = FConnection.InputSize();
      // Checked before delivery, so the sink never gets more than the limit. With a limit of 1000,
      // 900 bytes delivered and 200 pending, it raises and the sink keeps the 900.
      if (limit > 0 && AResponse.FBodyLength + take > limit)
        throw EVrHTTPResponseError(TVrHTTPResponseFault::TooLarge, limit);
      deliver(FConnection.PendingInput().Memory(), static_cast<size_t>(take));
      FConnection.DiscardInput(take);
    }
  }
}

} // namespace vorn
