#include "vornlib/http/VrHTTPRequestParser.h"

#include <algorithm>
#include <cstdint>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPChunked.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

size_t Limit(int64_t AValue) { return AValue > 0 ? static_cast<size_t>(AValue) : 0; }

// A header line that another reader could split where this one does not: a CR of its own,
// or blanks between the name and the colon (which some take as part of the name).
bool AmbiguousHeaderLine(const std::string& ALine) {
  if (ALine.find('\r') != std::string::npos) return true;
  if (ALine.empty() || ALine[0] == ' ' || ALine[0] == '\t') return false; // a continuation
  const size_t colon = ALine.find(':');
  return colon != std::string::npos && colon > 0 && (ALine[colon - 1] == ' ' || ALine[colon - 1] == '\t');
}

} // namespace

EVrHTTPRequestRejected::EVrHTTPRequestRejected(int32_t AStatus)
    : EVrHTTPServerError(AStatus == 0 ? LoadResString(RSHTTPRequestIncomplete)
                                      : Format(LoadResString(RSHTTPRequestRejected), {AStatus})),
      FStatus(AStatus) {}

TVrHTTPRequestParser::TVrHTTPRequestParser(TVrTCPConnection& AConnection, const TVrHTTPRequestLimits& ALimits)
    : FConnection(AConnection),
      FLimits(ALimits),
      FDeadline(TClock::now() + std::chrono::milliseconds(std::max(ALimits.TimeOut, 0))) {}

bool TVrHTTPRequestParser::Receive() {
  int wait = WaitForever;
  if (FLimits.TimeOut > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    if (left <= 0) return false;
    wait = static_cast<int>(left);
  }
  if (!FConnection.IsConnected()) return false;
  return FConnection.ReceiveFromSocket(false, wait, nullptr, true) > 0;
}

std::optional<std::string> TVrHTTPRequestParser::Line(size_t ALimit, int32_t ATooLongStatus) {
  size_t searched = 0;
  for (;;) {
    const TVrBuffer& input = FConnection.PendingInput();
    const size_t lf = input.Find("\n", searched);
    const size_t length = lf == TVrBuffer::npos ? input.Size() : lf > 0 && input.Memory()[lf - 1] == '\r' ? lf - 1 : lf;
    // Without its LF yet, a line may still end in the CR the limit does not count.
    if (ALimit > 0 && length > ALimit + (lf == TVrBuffer::npos ? 1 : 0)) throw EVrHTTPRequestRejected(ATooLongStatus);
    if (lf != TVrBuffer::npos) {
      std::string line(input.Memory(), length);
      FConnection.DiscardInput(static_cast<int>(lf + 1));
      return line;
    }
    searched = input.Size();
    if (!Receive()) {
      if (FConnection.InputSize() == 0 && FConnection.PeerClosed()) return std::nullopt;
      throw EVrHTTPRequestRejected(0);
    }
  }
}

std::string TVrHTTPRequestParser::Bytes(int64_t ACount) {
  while (FConnection.InputSize() < ACount)
    if (!Receive()) throw EVrHTTPRequestRejected(0);
  return FConnection.TakeInput(static_cast<int>(ACount));
}

bool TVrHTTPRequestParser::ReadRequestLine() {
  std::optional<std::string> line;
  do {
    line = Line(Limit(FLimits.MaxRequestLineLength), 414);
    if (!line) return false;
  } while (line->empty());

  const int lastSpace = FindLast(" ", *line);
  if (lastSpace == 0) throw EVrHTTPRequestRejected(400);
  FVersion = line->substr(static_cast<size_t>(lastSpace));
  std::string rest = line->substr(0, static_cast<size_t>(lastSpace - 1));
  FCommand = UpperCase(Fetch(rest, " "));
  FTarget = rest;
  if (FCommand.empty()) throw EVrHTTPRequestRejected(400);
  return true;
}

void TVrHTTPRequestParser::ReadHeaders(TVrHeaderList& AHeaders) {
  AHeaders.Clear();
  const size_t sizeLimit = Limit(FLimits.MaxHeaderSize);
  size_t total = 0;
  for (;;) {
    // A line may be at most what is left of the block.
    const size_t left = sizeLimit > 0 ? (total < sizeLimit ? sizeLimit - total : 1) : 0;
    std::optional<std::string> line = Line(left, 431);
    if (!line) throw EVrHTTPRequestRejected(0);
    total += line->size() + 2;
    if (sizeLimit > 0 && total > sizeLimit + 2) throw EVrHTTPRequestRejected(431);
    const bool last = Trim(*line).empty();
    if (!last && AmbiguousHeaderLine(*line)) throw EVrHTTPRequestRejected(400);
    AHeaders.Add(*line);
    if (last) return;
    if (FLimits.MaxHeaderLines > 0 && AHeaders.Count() > FLimits.MaxHeaderLines) throw EVrHTTPRequestRejected(431);
  }
}

std::optional<std::string> TVrHTTPRequestParser::DecodeBasic(const std::string& AText) {
  try {
    TVrBase64Decoder decoder(nullptr);
    decoder.Reset();
    std::string out, all;
    auto take = [&] {
      while (!out.empty()) {
        if (out.starts_with("0;")) all.append(out, 2, std::string::npos);
        decoder.TakeOutput(out);
      }
    };
    decoder.CodeString(AText, out);
    take();
    decoder.Complete(out);
    take();
    return all;
  } catch (const EVrException&) {
    return std::nullopt;
  }
}

void TVrHTTPRequestParser::ReadContent(TVrHTTPRequestInfo& ARequest) {
  TVrHeaderList& headers = ARequest.Headers();
  // The body: by Content-Length, or in the chunked coding. No length means no body (a
  // client does not close its side to end one).
  std::string body;
  int64_t length = -1;
  bool chunked = false;
  if (headers.FindHeader("Transfer-Encoding") >= 0) {
    // Both framings at once is how a body is made to end in different places for two
    // readers; an HTTP/1.0 reader would not know the coding at all.
    if (headers.FindHeader("Content-Length") >= 0 || FVersion == "HTTP/1.0") throw EVrHTTPRequestRejected(400);
    TStringList codings;
    headers.CollectValues("Transfer-Encoding", &codings);
    std::string all;
    for (int i = 0; i < codings.Count(); ++i) all += (all.empty() ? "" : ",") + codings.Strings(i);
    // Only the chunked coding alone is decoded; a client with another is asked for a length.
    if (!SameText(Trim(all), "chunked")) throw EVrHTTPRequestRejected(411);
    chunked = true;
  } else if (headers.FindHeader("Content-Length") >= 0) {
    // Lengths that disagree leave the body's end to whoever reads it: the rest of it would
    // be taken for the next request.
    TStringList lengths;
    headers.CollectValues("Content-Length", &lengths);
    const std::string lengthText = Trim(lengths.Strings(0));
    for (int i = 1; i < lengths.Count(); ++i)
      if (Trim(lengths.Strings(i)) != lengthText) throw EVrHTTPRequestRejected(400);
    const bool digits = !lengthText.empty() && lengthText.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !TryStrToInt64(lengthText, length) || length < 0) throw EVrHTTPRequestRejected(400);
    if (FLimits.MaxContentLength > 0 && length > FLimits.MaxContentLength) throw EVrHTTPRequestRejected(413);
    if (length > INT32_MAX) throw EVrHTTPRequestRejected(413);
  }
  // A client that waits to hear before it sends its body is told to go on only once the
  // body's announced length is known to be taken; an expectation not known here is refused.
  // HTTP/1.0 had no such header: there it is ignored.
  if (FVersion != "HTTP/1.0" && headers.FindHeader("Expect") >= 0) {
    if (!SameText(Trim(headers.GetHeader("Expect")), "100-continue")) throw EVrHTTPRequestRejected(417);
    if ((chunked || length > 0) && FConnection.InputSize() == 0) FConnection.SendText("HTTP/1.1 100 Continue\r\n\r\n");
  }
  if (chunked) {
    TVrChunkedLimits limits;
    // Without a bound of its own the body is still held in one string.
    limits.MaxContentLength = FLimits.MaxContentLength > 0 ? FLimits.MaxContentLength : INT32_MAX;
    limits.MaxTrailerSize = std::max(FLimits.MaxHeaderSize, 0);
    limits.MaxTrailerLines = std::max(FLimits.MaxHeaderLines, 0);
    TVrHTTPChunkedReader reader(FConnection, limits,
                                FLimits.TimeOut > 0 ? FDeadline : TVrHTTPChunkedReader::TClock::time_point::max());
    try {
      reader.ReadBody(body);
    } catch (const EVrHTTPChunkedError& e) {
      switch (e.Fault()) {
      case TVrChunkedFault::Malformed:
        throw EVrHTTPRequestRejected(400);
      case TVrChunkedFault::TooLarge:
        throw EVrHTTPRequestRejected(413);
      case TVrChunkedFault::TrailerTooLarge:
        throw EVrHTTPRequestRejected(431);
      case TVrChunkedFault::Incomplete:
        break;
      }
      throw EVrHTTPRequestRejected(0);
    }
  } else if (length >= 0) {
    body = Bytes(length);
  }
  std::string path = FTarget;
  std::string query;
  const size_t mark = path.find('?');
  if (mark != std::string::npos) {
    query = path.substr(mark + 1);
    path.erase(mark);
  }
  std::string paramText = body;
  if (!query.empty()) paramText = paramText.empty() ? query : paramText + "\r\n" + query;
  ARequest.SetParamText(paramText);
  if (FLimits.ParseParams) ARequest.DecodeParams(paramText);

  {
    TStringList values;
    headers.CollectValues("cookie", &values);
    for (int i = 0; i < values.Count(); ++i) ARequest.Cookies().AddFromHeader(values.Strings(i));
  }

  ARequest.SetHost(headers.GetHeader("host"));
  ARequest.SetVersion(FVersion);
  if (path == "*") {
    ARequest.SetDocument("*");
  } else {
    std::string protocol, host, urlPath, document, port, bookmark;
    ParseUrl(path, protocol, host, urlPath, document, port, bookmark);
    ARequest.SetDocument(urlPath + document);
    if (!host.empty() && ARequest.Host().empty()) ARequest.SetHost(host);
  }

  // Credentials: Basic fills the user and password; any other scheme counts as none, so the
  // application answers with its challenge.
  const std::string authorization = headers.GetHeader("Authorization");
  ARequest.SetHasCredentials(!authorization.empty());
  if (!authorization.empty()) {
    std::string rest = authorization;
    const std::string scheme = Fetch(rest, " ");
    if (SameText(scheme, "Basic")) {
      if (std::optional<std::string> decoded = DecodeBasic(Trim(rest))) {
        std::string credentials = *decoded;
        ARequest.SetAuthUsername(Fetch(credentials, ":"));
        ARequest.SetAuthPassword(credentials);
      }
    }
  }
}

bool TVrHTTPRequestParser::ReadRequest(TVrHTTPRequestInfo& ARequest) {
  if (!ReadRequestLine()) return false;
  ARequest.SetCommand(FCommand);
  ARequest.SetParamText("");
  ReadHeaders(ARequest.Headers());
  ReadContent(ARequest);
  return true;
}

} // namespace vorn
