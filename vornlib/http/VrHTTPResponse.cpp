/*
 * Composes an HTTP answer and sends it: status line, cookies and headers, then content from a
 * text, a stream or a file. The header goes first and only once, because writing it settles how
 * the client finds the body's end: by a Content-Length, by chunks, or by the close of the
 * connection. WriteContent and FinishBody rely on that choice having been made, while SendBody
 * writes the header itself when it is still due. SendFile makes its own choice of status, headers
 * and part for a file, and gives up the kept connection when fewer bytes can be sent than were
 * announced.
 */
#include "vornlib/http/VrHTTPResponse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPFileAnswer.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// Files up to this size are sent with their header in one write.
constexpr int64_t kCoalescedFileSize = 64 * 1024;

constexpr const char* kDefaultServerSoftware = "Vorn/8.0.22";

struct TStatusEntry {
  int32_t Code;
  const TVrResourceString* Text;
};

// Searched from the top by code. Rows point to the message entries, so the text is loaded at each
// lookup and not fixed here.
constexpr TStatusEntry kStatusTable[] = {
    {100, &RSHTTPContinue},
    {200, &RSHTTPOK},
    {201, &RSHTTPCreated},
    {202, &RSHTTPAccepted},
    {203, &RSHTTPNonAuthoritativeInformation},
    {204, &RSHTTPNoContent},
    {205, &RSHTTPResetContent},
    {206, &RSHTTPPartialContent},
    {301, &RSHTTPMovedPermanently},
    {302, &RSHTTPMovedTemporarily},
    {303, &RSHTTPSeeOther},
    {304, &RSHTTPNotModified},
    {305, &RSHTTPUseProxy},
    {400, &RSHTTPBadRequest},
    {401, &RSHTTPUnauthorized},
    {403, &RSHTTPForbidden},
    {404, &RSHTTPNotFound},
    {405, &RSHTTPMethodeNotallowed},
    {406, &RSHTTPNotAcceptable},
    {407, &RSHTTPProxyAuthenticationRequired},
    {408, &RSHTTPRequestTimeout},
    {409, &RSHTTPConflict},
    {410, &RSHTTPGone},
    {411, &RSHTTPLengthRequired},
    {412, &RSHTTPPreconditionFailed},
    {413, &RSHTTPRequestEntityToLong},
    {414, &RSHTTPRequestURITooLong},
    {415, &RSHTTPUnsupportedMediaType},
    {416, &RSHTTPRangeNotSatisfiable},
    {417, &RSHTTPExpectationFailed},
    {431, &RSHTTPRequestHeaderFieldsTooLarge},
    {500, &RSHTTPInternalServerError},
    {501, &RSHTTPNotImplemented},
    {502, &RSHTTPBadGateway},
    {503, &RSHTTPServiceUnavailable},
    {504, &RSHTTPGatewayTimeout},
    {505, &RSHTTPHTTPVersionNotSupported},
};

bool HoldsLineBreakOrNul(std::string_view AText) {
  // The length 3 is given because the set itself holds a NUL: taken as a plain C string it would
  // end after CR LF, and a NUL in the text would pass.
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The "Date" header's value for now, in the fixed GMT form; made once a second.
std::string HTTPDateNow() {
  // One copy per thread, so the cached text needs no lock.
  thread_local time_t cachedSecond = 0;
  thread_local std::string cached;
  const time_t now = std::time(nullptr);
  if (now != cachedSecond || cached.empty()) {
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached.assign(text, n);
    cachedSecond = now;
  }
  return cached;
}

} // namespace

std::string HTTPStatusText(int32_t ACode) {
  for (const TStatusEntry& entry : kStatusTable)
    if (entry.Code == ACode) return LoadResString(*entry.Text);
  return LoadResString(RSHTTPUnknownResponseCode);
}

TVrHTTPResponseInfo::TVrHTTPResponseInfo(TVrTCPConnection* AConnection)
    : FServerSoftware(kDefaultServerSoftware),
      FContentType("text/html"),
      FConnection(AConnection),
      FCookies(std::make_unique<TVrCookieCollection>()),
      FHeaders(std::make_unique<TVrHeaderList>()) {
  // A header stays on one line however long it is; folded header lines are obsolete in HTTP and
  // some readers refuse them.
  FHeaders->SetFoldLongLines(false);
  SetStatusCode(200);
}

TVrHTTPResponseInfo::~TVrHTTPResponseInfo() = default;

void TVrHTTPResponseInfo::SetStatusCode(int32_t AValue) {
  // Code and phrase change together, so a phrase set earlier is lost here.
  FStatusCode = AValue;
  FStatusText = HTTPStatusText(AValue);
}

void TVrHTTPResponseInfo::SetErrorPage(int32_t AStatus, const std::string& AMessage) {
  SetStatusCode(AStatus);
  // Both texts are escaped so that "<" or "&" in them shows as text. Status 404 with no message
  // gives "<HTML><BODY><B>404 Not Found</B></BODY></HTML>". Content type and length are left
  // alone; a caller that has set them for other content resets them, as SendFile does.
  SetContentText("<HTML><BODY><B>" + IntToStr(FStatusCode) + " " + HTMLEscape(FStatusText) + "</B>" +
                 (AMessage.empty() ? "" : "<P>" + HTMLEscape(AMessage) + "</P>") + "</BODY></HTML>");
}

// Never chunks: when the length is unknown, the body ends with the connection.
void TVrHTTPResponseInfo::WriteHeader() { WriteHeaderBlock(false); }

// May choose chunks for a body of unknown length, so what follows must go through SendBody and
// FinishBody, or WriteContent, and not straight to the connection.
void TVrHTTPResponseInfo::WriteFramedHeader() { WriteHeaderBlock(true); }

void TVrHTTPResponseInfo::WriteHeaderBlock(bool AMayChunk) {
  if (FHeaderWritten) throw EVrHTTPHeaderAlreadyWritten(RSHTTPHeaderAlreadyWritten);
  FHeaders->SetHeader("Server", FServerSoftware);
  FHeaders->SetHeader("Content-Type", FContentType);
  // -1 means not set. The text wins over the stream, as it does in WriteContent, so length and
  // content agree; a stream that reports a negative size leaves the length at -1.
  if (FContentLength == -1) {
    if (!FContentText.empty()) FContentLength = static_cast<int64_t>(FContentText.size());
    else if (FContentStream) FContentLength = std::max<int64_t>(FContentStream->Size(), -1);
  }
  // Done before the status is looked at below, since a realm turns the answer into a 401.
  if (!FRealm.empty()) {
    SetStatusCode(401);
    FHeaders->SetHeader("WWW-Authenticate", "Basic realm=\"" + FRealm + "\"");
  }
  // These answers end at their header whatever it says, so they need no length to keep
  // the connection (and 1xx and 204 must not carry one).
  const bool noBody = (FStatusCode >= 100 && FStatusCode < 200) || FStatusCode == 204 || FStatusCode == 304;
  // A 304 may state the length its full answer would have, so it is let through here; 1xx and 204
  // are not.
  if (FContentLength >= 0 && !(noBody && FStatusCode != 304))
    FHeaders->SetHeader("Content-Length", IntToStr(FContentLength));
  bool chunked = false;
  if (FContentLength < 0 && !noBody) {
    // Without a length the client finds the end of the content only at the close, unless
    // it reads chunks: a kept connection would make it take the next answer for the rest
    // of this one.
    if (AMayChunk && FKeepAlive && FChunkedAllowed) chunked = true;
    else FKeepAlive = false;
  }
  if (chunked) FHeaders->SetHeader("Transfer-Encoding", "chunked");
  // The connection's end is announced, so that clients need not find it out by failing.
  FHeaders->SetHeader("Connection", FKeepAlive ? "keep-alive" : "close");
  // A Date already among the headers is kept, unlike Server and Content-Type, which are
  // overwritten above.
  if (FHeaders->FindHeader("Date") < 0) FHeaders->SetHeader("Date", HTTPDateNow());

  // The block is built whole before anything is sent: a refused text raises with FHeaderWritten
  // still false and the client having received nothing.
  std::string block = "HTTP/1.1 " + IntToStr(FStatusCode) + " " + FStatusText + "\r\n";
  if (HoldsLineBreakOrNul(FStatusText)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
  for (int i = 0; i < FCookies->Count(); ++i) {
    const std::string text = FCookies->Items(i)->CookieText();
    if (HoldsLineBreakOrNul(text)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
    // One line per cookie, because Set-Cookie values cannot be joined by commas: an expiry date
    // holds one itself.
    block += "Set-Cookie: " + text + "\r\n";
  }
  for (int i = 0; i < FHeaders->Count(); ++i) {
    const std::string& line = FHeaders->Strings(i);
    if (HoldsLineBreakOrNul(line)) throw EVrHTTPInvalidHeaderText(RSHTTPInvalidHeaderText);
    block += line;
    block += "\r\n";
  }
  block += "\r\n";
  // Set before the send, so that after a failed send no second header can follow a part of the
  // first.
  FHeaderWritten = true;
  if (chunked) FChunkWriter = std::make_unique<TVrHTTPChunkedWriter>(*FConnection);
  FConnection->SendText(block);
}

void TVrHTTPResponseInfo::SendBody(std::string_view ABytes) {
  if (!FHeaderWritten) WriteFramedHeader();
  // Comes after the header, so an empty first call still sends it. An empty piece must not become
  // a chunk, as a chunk of size zero ends a chunked body.
  if (FHeadOnly || ABytes.empty()) return;
  if (FChunkWriter) FChunkWriter->Write(ABytes);
  else FConnection->SendBytes(ABytes.data(), static_cast<int>(ABytes.size()));
}

void TVrHTTPResponseInfo::FinishBody() {
  // Writes the end mark of a chunked body; with a Content-Length or a closing connection there is
  // nothing to add.
  if (FChunkWriter && !FHeadOnly) FChunkWriter->Finish();
}

// Expects the header to be written already. The content is the text, else the stream, else, when
// not chunked, a short page made from the status.
void TVrHTTPResponseInfo::WriteContent() {
  if (FHeadOnly) {
    FContentText.clear();
    return;
  }
  if (FChunkWriter) {
    if (!FContentText.empty()) FChunkWriter->Write(FContentText);
    else if (FContentStream) FChunkWriter->WriteStream(*FContentStream);
    FContentText.clear();
    FChunkWriter->Finish();
    return;
  }
  if (!FContentText.empty()) {
    FConnection->SendText(FContentText);
    FContentText.clear();
  } else if (FContentStream) {
    if (FContentStream->Size() >= 0) {
      FConnection->SendStream(*FContentStream, true, false);
    } else {
      // A stream that cannot tell its size is sent until it ends; the close ends the body.
      std::string block(static_cast<size_t>(std::max(FConnection->SendBufferSize(), 1)), '\0');
      // The block has at least one byte, since a read of zero bytes would look like the stream's
      // end.
      for (int64_t n; (n = FContentStream->Read(block.data(), static_cast<int64_t>(block.size()))) > 0;)
        FConnection->SendBytes(block.data(), static_cast<int>(n));
    }
  } else {
    FConnection->SendLine("<HTML><BODY><B>" + IntToStr(FStatusCode) + " " + HTMLEscape(FStatusText) +
                          "</B></BODY></HTML>");
  }
}

// Returns the body bytes sent from the file: 0 for HEAD and for the answers 304, 412 and 416.
// AFile is left open. Without AMTime there are no validators and no conditional or partial answer.
int64_t TVrHTTPResponseInfo::SendFile(int AFile, int64_t ASize, const struct timespec* AMTime) {
  TVrTCPConnection& connection = *Connection();
  // The validators: a client that holds this very copy is told so, and may ask for a part.
  TVrFilePlan plan;
  plan.Length = ASize;
  if (AMTime != nullptr) {
    const std::string etag = HTTPFileETag(ASize, AMTime->tv_sec, AMTime->tv_nsec);
    TVrHeaderList& headers = Headers();
    headers.SetHeader("Last-Modified", HTTPDate(AMTime->tv_sec));
    headers.SetHeader("ETag", etag);
    headers.SetHeader("Accept-Ranges", "bytes");
    if (const TVrHTTPRequestInfo* request = Request())
      plan = PlanFileAnswer(request->Command(), request->Headers(), ASize, etag, AMTime->tv_sec);
  }
  if (plan.Status == 304) {
    SetStatusCode(304);
    SetContentLength(-1);
    WriteFramedHeader();
    return 0;
  }
  if (plan.Status == 412 || plan.Status == 416) {
    if (!plan.ContentRange.empty()) Headers().SetHeader("Content-Range", plan.ContentRange);
    // Type and length are reset because they may describe the file; the length is then taken from
    // the error page's text.
    SetContentType("text/html");
    SetContentLength(-1);
    SetErrorPage(plan.Status);
    connection.BeginBufferedWrites();
    try {
      WriteFramedHeader();
      WriteContent();
    } catch (...) {
      // Dropped before buffering ends, so that no half-made answer is left to go out.
      connection.DropPendingWrites();
      connection.EndBufferedWrites();
      throw;
    }
    connection.EndBufferedWrites();
    return 0;
  }
  if (plan.Status == 206) {
    SetStatusCode(206);
    Headers().SetHeader("Content-Range", plan.ContentRange);
  }
  SetContentLength(plan.Length);
  // The direct path starts at the file's beginning, so a part with an offset takes the loop below
  // whatever its size. From offset 0, 65536 bytes still go through the loop and 65537 go directly.
  if (HeadOnly() || (plan.Offset == 0 && plan.Length > kCoalescedFileSize)) {
    WriteHeader();
    if (HeadOnly()) return 0;
    const int64_t sent = connection.SendFileRange(AFile, plan.Length);
    // The file became shorter: what was promised cannot come, and the close tells so.
    if (sent < plan.Length) SetKeepAlive(false);
    return sent;
  }
  // A small file, or a part, leaves with its header: the first block in the same write.
  std::string body(static_cast<size_t>(std::min(plan.Length, kCoalescedFileSize)), '\0');
  int64_t sent = 0;
  bool first = true;
  // Goes in blocks of at most 64 KB: a part of 150000 bytes takes 65536, 65536 and 18928. Each
  // read names its own position, so the descriptor's offset is neither used nor moved.
  while (sent < plan.Length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(plan.Length - sent, kCoalescedFileSize));
    size_t got = 0;
    // A read may return less than asked, so it is repeated until the block is full; the end of the
    // file or an error leaves it short.
    while (got < want) {
      const ssize_t n = ::pread(AFile, body.data() + got, want - got,
                                static_cast<off_t>(plan.Offset + sent + static_cast<int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The header waits for the first read and goes out even if that read brought nothing.
    if (first) {
      connection.BeginBufferedWrites();
      try {
        WriteHeader();
        connection.SendBytes(body.data(), static_cast<int>(got));
      } catch (...) {
        connection.DropPendingWrites();
        connection.EndBufferedWrites();
        throw;
      }
      connection.EndBufferedWrites();
      first = false;
    } else if (got > 0) {
      connection.SendBytes(body.data(), static_cast<int>(got));
    }
    sent += static_cast<int64_t>(got);
    // The announced length can no longer be met, and on a kept connection the client would take
    // the next answer for the missing bytes.
    if (got < want) {
      SetKeepAlive(false);
      break;
    }
  }
  return sent;
}

} // namespace vorn
