#include "vornlib/mail/VrMessageClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include "vornlib/mail/VrCoder.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrCoderIMF.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/mail/VrMessageReader.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// SMTP's limit on a line, without its CR LF.
constexpr size_t kMaxRawLine = 998;
// Collected output is sent in pieces of about this size.
constexpr size_t kOutChunk = 64 * 1024;
// Base64 input per coder call: a multiple of 57, so it gives whole 76-character lines.
constexpr size_t kBase64Chunk = 57 * 1024;

// Calls AEach with every piece of AText between CR LF, CR or LF: "a\r\nb" gives "a", "b";
// an entry without a break is one piece.
template <class F>
void ForEachPiece(std::string_view AText, F&& AEach) {
  size_t pos = 0;
  for (;;) {
    const size_t end = AText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      AEach(AText.substr(pos));
      return;
    }
    AEach(AText.substr(pos, end - pos));
    pos = end + 1;
    if (AText[end] == '\r' && pos < AText.size() && AText[pos] == '\n') ++pos;
  }
}

template <class F>
void ForEachBodyPiece(const TStrings& ABody, F&& AEach) {
  for (int i = 0; i < ABody.Count(); ++i) ForEachPiece(ABody.Get(i), AEach);
}

bool Has8Bit(std::string_view AText) {
  for (unsigned char c : AText)
    if (c >= 0x80) return true;
  return false;
}

bool IsUtf8(std::string_view AText) {
  size_t i = 0;
  while (i < AText.size()) {
    const auto c = static_cast<unsigned char>(AText[i]);
    size_t more;
    if (c < 0x80) more = 0;
    else if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if ((c >> 4) == 0x0E) more = 2;
    else if (c >= 0xF0 && c <= 0xF4) more = 3;
    else return false;
    if (i + more >= AText.size() && more > 0) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(AText[i + k]) >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// The coder's queued data without its "0;" prefix.
std::string_view DataOf(const std::string& AOutput) {
  const size_t semi = AOutput.find(';');
  return semi == std::string::npos ? std::string_view(AOutput) : std::string_view(AOutput).substr(semi + 1);
}

std::string WithoutPrefix(std::string AOutput) {
  const size_t semi = AOutput.find(';');
  if (semi == std::string::npos) return AOutput;
  return AOutput.substr(semi + 1);
}

std::string RandomSuffix() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device device;
  std::string out = "_";
  for (int i = 0; i < 4; ++i) {
    uint32_t r = device();
    for (int k = 0; k < 8; ++k, r >>= 4) out += digits[r & 15];
  }
  return out;
}

std::string WithCharSet(const std::string& AType, const std::string& ACharSet) {
  if (ACharSet.empty()) return AType.empty() ? std::string() : AType + ";";
  const std::string param = ACharSet.find('=') != std::string::npos ? "; " + ACharSet : "; charset=" + ACharSet;
  return (AType.empty() ? std::string("text/plain") : AType) + param;
}

} // namespace

struct TVrMessageClient::TLayout {
  int Texts = 0;
  int Attachments = 0;
  int Related = 0;
  std::string Boundary;    // of the outermost multipart
  std::string ContentType; // as sent
  bool QuotedPrintablePlain = false;
};

TVrMessageClient::TVrMessageClient(TComponent* AOwner) : TVrTCPClient(AOwner) {}

TVrMessageClient::~TVrMessageClient() = default;

void TVrMessageClient::Connect() {
  if (FTLSStarted) {
    // TLS started on the last connection belonged to it: the caller's own intercept, and
    // whether it was on, come back for the next one.
    FTLSStarted = false;
    SetIntercept(FCallerIntercept);
    SetInterceptEnabled(FCallerIntercept != nullptr && FCallerInterceptEnabled);
  }
  TVrTCPClient::Connect();
  if (FUseTLS == TVrUseTLS::utImplicitTLS) StartTLS();
}

void TVrMessageClient::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == TOperation::opRemove && AComponent == FCallerIntercept) FCallerIntercept = nullptr;
  if (AOperation == TOperation::opRemove && AComponent == FTLS) FTLS = nullptr;
  TVrTCPClient::Notification(AComponent, AOperation);
}

TVrConnectionInterceptOpenSSL& TVrMessageClient::TLS() {
  if (FTLS == nullptr) {
    FTLS = new TVrConnectionInterceptOpenSSL(this);
    FTLS->SSLOptions().SetMethod(TVrSSLVersion::sslvTLSv1);
    FTLS->SSLOptions().SetMode(TVrSSLMode::sslmClient);
  }
  return *FTLS;
}

void TVrMessageClient::StartTLS() {
  CheckDisconnected(true, true);
  TVrConnectionInterceptOpenSSL& tls = TLS();
  // Whatever came in clear after the go-ahead was not asked for: taken for the answer to a
  // command sent over TLS, it would let a man in the middle answer for the server.
  if (InputSize() > 0) DiscardInput(InputSize());
  if (!FTLSStarted) {
    FCallerIntercept = Intercept() != &tls ? Intercept() : nullptr;
    FCallerInterceptEnabled = InterceptEnabled();
  }
  SetIntercept(&tls);
  // After SetIntercept, which takes back the notification the connection had asked for.
  if (FCallerIntercept != nullptr) FCallerIntercept->FreeNotification(this);
  SetInterceptEnabled(true);
  FTLSStarted = true;
  tls.SetPeerHostName(Host());
  try {
    tls.AttachSocket(SocketHandle());
  } catch (...) {
    // Closed without the protocol's goodbye: the peer no longer speaks it in clear.
    try {
      TVrTCPClient::Disconnect();
    } catch (...) {
      // The handshake's failure is the one to report.
    }
    throw;
  }
}

bool TVrMessageClient::TLSActive() const {
  TVrConnectionIntercept* intercept = InterceptEnabled() ? Intercept() : nullptr;
  return dynamic_cast<TVrConnectionInterceptOpenSSL*>(intercept) != nullptr && intercept->AttachedSocket() != nullptr;
}

TVrOpenedAttachments TVrMessageClient::PrepareMessage(const TVrMessage& AMsg) const {
  TVrOpenedAttachments opened;
  int texts = 0;
  for (int i = 0; i < AMsg.Parts().Count(); ++i)
    if (dynamic_cast<const TVrText*>(AMsg.Parts()[i]) != nullptr) ++texts;
  if (texts == 1) throw EVrTextInvalidCount(RSMessageTextInvalidCount);
  for (int i = 0; i < AMsg.Parts().Count(); ++i)
    if (auto* a = dynamic_cast<const TVrAttachment*>(AMsg.Parts()[i]))
      opened.Files.push_back(std::make_unique<TFileStream>(a->FileName(), fmOpenRead | fmShareDenyNone));
  return opened;
}

TVrMessageClient::TLayout TVrMessageClient::Plan(const TVrMessage& AMsg) const {
  TLayout l;
  for (int i = 0; i < AMsg.Parts().Count(); ++i) {
    const TVrMessagePart* part = AMsg.Parts()[i];
    if (dynamic_cast<const TVrText*>(part) != nullptr) ++l.Texts;
    if (dynamic_cast<const TVrAttachment*>(part) != nullptr) {
      ++l.Attachments;
      if (!part->ExtraHeaders().GetHeader("Content-ID").empty()) ++l.Related;
    }
  }
  std::string type;
  if (l.Related > 0) {
    l.Boundary = RelatedBoundary;
  } else if (l.Attachments > 0 || l.Texts > 0) {
    l.Boundary = MainBoundary;
  }
  // Only the raw body of a message with attachments and no text parts is sent unencoded
  // inside a multipart; quoted-printable and Base64 output cannot hold "=_".
  if (l.Attachments > 0 && l.Texts == 0) {
    bool clash = false;
    const std::string marker = "--" + l.Boundary;
    ForEachBodyPiece(AMsg.Body(), [&](std::string_view APiece) {
      if (APiece.substr(0, marker.size()) == marker) clash = true;
    });
    if (clash) l.Boundary += RandomSuffix();
  }
  if (l.Related > 0) {
    type = "multipart/related; type=\"multipart/alternative\"; boundary=\"" + l.Boundary + "\"";
  } else if (l.Attachments > 0) {
    type = "multipart/mixed; boundary=\"" + l.Boundary + "\"";
  } else if (l.Texts > 0) {
    type = "multipart/alternative; boundary=\"" + l.Boundary + "\"";
  } else {
    type = AMsg.ContentType();
    // A plain body that SMTP cannot carry as it stands (a line over its limit) or that
    // would go out with unlabelled 8-bit bytes is sent as labelled quoted-printable text.
    if (AMsg.ContentTransferEncoding().empty()) {
      bool tooLong = false;
      bool eightBit = false;
      std::string all;
      ForEachBodyPiece(AMsg.Body(), [&](std::string_view APiece) {
        if (APiece.size() > kMaxRawLine) tooLong = true;
        if (Has8Bit(APiece)) {
          eightBit = true;
          all.append(APiece).append("\n");
        }
      });
      if (tooLong || eightBit) {
        l.QuotedPrintablePlain = true;
        std::string charset = AMsg.CharSet();
        if (charset.empty()) {
          if (!eightBit) {
            charset = "us-ascii";
          } else if (IsUtf8(all)) {
            charset = "UTF-8";
          } else {
            TVrTransferMode transfer;
            char encoding;
            SelectHeaderCharset(transfer, encoding, charset);
          }
        }
        l.ContentType = WithCharSet(type.empty() ? "text/plain" : type, charset);
        return l;
      }
    }
  }
  l.ContentType = WithCharSet(type, AMsg.CharSet());
  return l;
}

std::string TVrMessageClient::MessageContentType(const TVrMessage& AMsg) const { return Plan(AMsg).ContentType; }

void TVrMessageClient::ReadBody(TVrMessage& AMsg) { vorn::ReadBody(*this, AMsg, FMaxParts); }

bool TVrMessageClient::ReadHeader(TVrMessage& AMsg, const std::string& ADelimiter) {
  return vorn::ReadHeader(*this, AMsg, ADelimiter);
}

void TVrMessageClient::ReadMessage(TVrMessage& AMsg) {
  if (ReadHeader(AMsg, "")) ReadBody(AMsg);
}

std::string TVrMessageClient::AttachmentParameter(const std::string& AParameter, const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (Has8Bit(name)) {
    // An encoded word inside a quoted parameter is not MIME; the extended parameter is.
    std::string charset = "UTF-8";
    if (!IsUtf8(name)) {
      TVrTransferMode transfer;
      char encoding;
      SelectHeaderCharset(transfer, encoding, charset);
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = AParameter + "*=" + charset + "''";
    for (char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", ch) != nullptr) {
        out += ch;
      } else {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
    return out;
  }
  std::string out = AParameter + "=\"";
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void TVrMessageClient::CompleteHeader(TVrHeaderList& /*AHeader*/) const {}

void TVrMessageClient::WriteMessage(const TVrMessage& AMsg) {
  TVrOpenedAttachments files = PrepareMessage(AMsg);
  WriteMessage(AMsg, files);
}

void TVrMessageClient::WriteMessage(const TVrMessage& AMsg, TVrOpenedAttachments& AFiles, std::string_view AEndLine) {
  const TLayout layout = Plan(AMsg);
  if (layout.Texts == 1) throw EVrTextInvalidCount(RSMessageTextInvalidCount);
  FOut.clear();
  FAtLineStart = true;
  FPendingCR = false;
  WriteHeaderBlock(AMsg, layout);
  OutLine();
  WriteBody(AMsg, layout, AFiles);
  if (!FAtLineStart) Out("\r\n");
  FOut.append(AEndLine);
  FlushOut();
}

void TVrMessageClient::WriteHeaderBlock(const TVrMessage& AMsg, const TLayout& ALayout) {
  // The message is read, never written: the header built from it gets the content type
  // (and for labelled plain text the transfer encoding) of this send.
  std::unique_ptr<TVrHeaderList> header = AMsg.BuildHeader();
  TVrHeaderList& h = *header;
  const bool hadType = h.FindHeader("Content-Type") >= 0;
  if (hadType || ALayout.ContentType.empty()) {
    h.SetHeader("Content-Type", ALayout.ContentType);
  } else {
    // Where BuildHeader puts the line when the message has a content type: after the
    // address and news lines at the top.
    int at = 0;
    for (const char* name : {"From", "Subject", "To", "Cc", "Newsgroups"}) {
      int i = h.FindHeader(name);
      if (i < 0) continue;
      ++i;
      while (i < h.Count() && !h.Get(i).empty() && (h.Get(i)[0] == ' ' || h.Get(i)[0] == '\t')) ++i;
      if (i > at) at = i;
    }
    h.Insert(at, "Content-Type: " + ALayout.ContentType);
    h.ReplaceWithFolded(h.Get(at), at);
  }
  if (ALayout.QuotedPrintablePlain) {
    int i = h.FindHeader("Content-Type");
    if (h.FindHeader("MIME-Version") < 0) {
      ++i;
      while (i < h.Count() && !h.Get(i).empty() && (h.Get(i)[0] == ' ' || h.Get(i)[0] == '\t')) ++i;
      h.Insert(i, "MIME-Version: 1.0");
    }
    h.SetHeader("Content-Transfer-Encoding", "quoted-printable");
  }
  CompleteHeader(h);
  for (int i = 0; i < h.Count(); ++i) OutLine(h.Get(i));
}

namespace {

// A part's extra header lines as they may go out: a break inside a line continues it (a
// fold) instead of starting a header of its own, and empty lines, which would end the
// part's header block, are left out.
template <class F>
void ForEachExtraLine(const TStrings& ALines, F&& AEach) {
  for (int i = 0; i < ALines.Count(); ++i) {
    bool first = true;
    ForEachPiece(ALines.Get(i), [&](std::string_view APiece) {
      if (TrimRight(std::string(APiece)).empty()) return;
      if (first || APiece.front() == ' ' || APiece.front() == '\t') AEach(std::string(APiece));
      else AEach(" " + std::string(APiece));
      first = false;
    });
  }
}

} // namespace

void TVrMessageClient::WriteBody(const TVrMessage& AMsg, const TLayout& ALayout, TVrOpenedAttachments& AFiles) {
  TVrTransferMode transfer;
  char encoding;
  std::string charset;
  SelectHeaderCharset(transfer, encoding, charset);
  const bool jis = transfer == TVrTransferMode::tmJIS;
  TVrWorkSpan span(*this, TWorkMode::workWrite, 0);
  const auto status = [this](const char* AText) { ReportStatus(TVrStatus::stStatusText, {std::string(AText)}); };

  if (ALayout.Attachments == 0 && ALayout.Texts < 2) {
    status("Encoding text");
    if (ALayout.QuotedPrintablePlain) WriteQuotedPrintableBody(AMsg.Body(), jis);
    else WriteRawBody(AMsg.Body(), jis);
    return;
  }
  OutLine("This is a multi-part message in MIME format");
  OutLine();
  if (ALayout.Attachments == 0) {
    for (int i = 0; i < AMsg.Parts().Count(); ++i)
      if (auto* text = dynamic_cast<const TVrText*>(AMsg.Parts()[i])) {
        OutLine(std::string("--") + ALayout.Boundary);
        status("Encoding text");
        WriteTextPart(*text, jis);
      }
    OutLine(std::string("--") + ALayout.Boundary + "--");
    return;
  }
  OutLine("--" + ALayout.Boundary);
  if (ALayout.Texts == 0) {
    OutLine("Content-Type: text/plain");
    OutLine("Content-Transfer-Encoding: 7bit");
    OutLine();
    WriteRawBody(AMsg.Body(), false);
  } else {
    OutLine("Content-Type: multipart/alternative; ");
    OutLine(std::string("        boundary=\"") + AlternativeBoundary + "\"");
    OutLine();
    for (int i = 0; i < AMsg.Parts().Count(); ++i)
      if (auto* text = dynamic_cast<const TVrText*>(AMsg.Parts()[i])) {
        OutLine(std::string("--") + AlternativeBoundary);
        status("Encoding text");
        WriteTextPart(*text, jis);
      }
    OutLine(std::string("--") + AlternativeBoundary + "--");
  }
  size_t file = 0;
  bool closed = false; // the last attachment's data already ends with the boundary's CR LF
  for (int i = 0; i < AMsg.Parts().Count(); ++i)
    if (auto* attachment = dynamic_cast<const TVrAttachment*>(AMsg.Parts()[i])) {
      if (!closed) OutLine();
      OutLine("--" + ALayout.Boundary);
      status("Encoding attachment");
      if (file >= AFiles.Files.size() || !AFiles.Files[file]) throw EVrMessageException("Attachment not opened.");
      closed = WriteAttachment(*attachment, *AFiles.Files[file++]);
    }
  OutLine("--" + ALayout.Boundary + "--");
}

void TVrMessageClient::WriteRawBody(const TStrings& ABody, bool AJis) {
  ForEachBodyPiece(ABody, [&](std::string_view APiece) {
    if (AJis) OutLine(LocalToJis(APiece));
    else OutLine(APiece);
  });
}

void TVrMessageClient::WriteQuotedPrintableBody(const TStrings& ABody, bool AJis) {
  std::unique_ptr<TVrCoder> coder = FindCoder("text/plain", "quoted-printable", ckEncoder)->CreateCoder();
  coder->SetDropNotices(true);
  std::string result;
  ForEachBodyPiece(ABody, [&](std::string_view APiece) {
    std::string line(APiece);
    line += "\r\n";
    coder->CodeString(line, result);
    result = WithoutPrefix(std::move(result));
    Out(AJis ? LocalToJis(result) : result);
    result.clear();
  });
  coder->Complete(result);
  Out(WithoutPrefix(std::move(result)));
}

void TVrMessageClient::WriteTextPart(const TVrText& APart, bool AJis) {
  std::string type = APart.ContentType().empty() ? std::string("text/plain") : APart.ContentType();
  // 8-bit text without a charset is shown as U+FFFD by receivers that assume ASCII: text
  // that is UTF-8 says so, and an explicit charset is kept.
  if (!AJis && LowerCase(Trim(type)).rfind("text/", 0) == 0 && HeaderParameter(type, "charset").empty()) {
    bool eightBit = false;
    bool utf8 = true;
    ForEachBodyPiece(APart.Body(), [&](std::string_view APiece) {
      if (!Has8Bit(APiece)) return;
      eightBit = true;
      if (!IsUtf8(APiece)) utf8 = false;
    });
    if (eightBit && utf8) type = TrimRight(type) + (type.back() == ';' ? " " : "; ") + "charset=utf-8";
  }
  const std::string transfer = APart.ContentTransfer().empty() ? std::string("quoted-printable")
                                                               : APart.ContentTransfer();
  std::unique_ptr<TVrCoder> coder = FindCoder(type, transfer, ckEncoder)->CreateCoder();
  coder->SetDropNotices(true);
  OutLine("Content-Type: " + type);
  OutLine("Content-Transfer-Encoding: " + transfer);
  ForEachExtraLine(APart.ExtraHeaders(), [&](const std::string& ALine) { OutLine(ALine); });
  OutLine();
  std::string result;
  ForEachBodyPiece(APart.Body(), [&](std::string_view APiece) {
    std::string line(APiece);
    line += "\r\n";
    coder->CodeString(line, result);
    coder->Complete(result);
    coder->Reset();
    result = WithoutPrefix(std::move(result));
    Out(AJis ? LocalToJis(result) : result);
  });
  // An encoder whose output does not end its last line (a pass-through one for a body
  // that ends without a break) still leaves the blank line a blank line.
  if (!FAtLineStart) OutLine();
  OutLine();
}

bool TVrMessageClient::WriteAttachment(const TVrAttachment& APart, TFileStream& AFile) {
  std::string transfer = APart.ContentTransfer().empty() ? std::string("base64") : APart.ContentTransfer();
  std::string type = APart.ContentType();
  const std::string disposition = APart.ContentDisposition().empty() ? std::string("attachment")
                                                                     : APart.ContentDisposition();
  TVrCoderItem* entry = FindCoder(type, transfer, ckEncoder);
  // Data of no stated type is bytes, whatever its transfer encoding (RFC 2046 4.5.1).
  if (type.empty()) type = "application/octet-stream";
  std::unique_ptr<TVrCoder> coder = entry->CreateCoder();
  coder->SetDropNotices(true);
  {
    // The name a uuencoded or xxencoded file carries in its own "begin" line: decoders that
    // read the part's text alone need one. It stays 7-bit, like the rest of such a part.
    const size_t slash = APart.FileName().rfind('/');
    std::string name = slash == std::string::npos ? APart.FileName() : APart.FileName().substr(slash + 1);
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '_';
    coder->SetTargetName(name.empty() ? std::string("data") : name);
  }
  OutLine("Content-Type: " + type + ";");
  OutLine("        " + AttachmentParameter("name", APart.FileName()));
  OutLine("Content-Transfer-Encoding: " + transfer);
  OutLine("Content-Disposition: " + disposition + ";");
  OutLine("        " + AttachmentParameter("filename", APart.FileName()));
  ForEachExtraLine(APart.ExtraHeaders(), [&](const std::string& ALine) { OutLine(ALine); });
  OutLine();

  // Base64 goes out in lines of 76 characters, each the code of 57 input bytes; every
  // other coder gets the whole file and ends once, with its own line structure (only the
  // line-oriented 3-to-4 coders add a break per chunk).
  const bool base64 = dynamic_cast<TVrBase64Encoder*>(coder.get()) != nullptr;
  if (!base64 && dynamic_cast<TVr3To4Coder*>(coder.get()) != nullptr) coder->SetAppendLineBreak(true);
  AFile.Seek(0, TSeekOrigin::soBeginning);
  std::string block(kBase64Chunk, '\0');
  std::string result;
  std::string pending; // Base64 characters not yet a whole line
  const auto emit = [&](std::string_view AText) {
    if (!base64) {
      Out(AText);
      return;
    }
    // Base64 lines hold neither a break nor a leading "." : they bypass the filter's scan.
    if (!pending.empty()) {
      const size_t take = std::min(AText.size(), 76 - pending.size());
      pending.append(AText.substr(0, take));
      AText.remove_prefix(take);
      if (pending.size() < 76) return;
      FOut.append(pending).append("\r\n");
      pending.clear();
    }
    FOut.reserve(FOut.size() + AText.size() / 76 * 78 + 78);
    for (; AText.size() >= 76; AText.remove_prefix(76)) FOut.append(AText.substr(0, 76)).append("\r\n");
    pending.assign(AText);
    if (FOut.size() >= kOutChunk) {
      SendBytes(FOut.data(), static_cast<int>(FOut.size()));
      FOut.clear();
    }
  };
  for (;;) {
    int64_t got = 0;
    try {
      got = AFile.Read(block.data(), static_cast<int64_t>(block.size()));
    } catch (const EInOutError& e) {
      // The data sent so far must not be ended as if it were the whole file.
      throw EVrMessageAttachmentReadError(RSMessageAttachmentReadError, {AFile.FileName(), e.Message()});
    }
    if (got <= 0) break;
    coder->CodeString(std::string_view(block.data(), static_cast<size_t>(got)), result);
    emit(DataOf(result));
    result.clear();
  }
  coder->Complete(result);
  emit(DataOf(result));
  if (!pending.empty()) {
    Out(pending);
    Out("\r\n");
  }
  if (base64 || coder->AppendLineBreak()) {
    // Line-oriented codes: their decoders pass over the blank lines of the layout.
    if (!FAtLineStart) OutLine();
    OutLine();
    return false;
  }
  // Quoted-printable and pass-through data is the content up to the CR LF before the next
  // boundary, which belongs to the boundary: a blank line more would add a line break.
  Out("\r\n");
  return true;
}

void TVrMessageClient::OutLine(std::string_view AText) {
  Out(AText);
  Out("\r\n");
}

void TVrMessageClient::Out(std::string_view AText) {
  // One filter for every byte of the data: CR LF, a lone CR and a lone LF all end a line
  // with CR LF, and a line that begins with "." gets one more in front.
  size_t pos = 0;
  while (pos < AText.size()) {
    if (FPendingCR) {
      FPendingCR = false;
      if (AText[pos] == '\n') {
        ++pos;
        continue;
      }
    }
    if (FAtLineStart && AText[pos] == '.') FOut += '.';
    const size_t end = AText.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      FOut.append(AText.substr(pos));
      FAtLineStart = false;
      break;
    }
    FOut.append(AText.substr(pos, end - pos));
    FOut += "\r\n";
    FAtLineStart = true;
    FPendingCR = AText[end] == '\r';
    pos = end + 1;
  }
  if (FOut.size() >= kOutChunk) {
    SendBytes(FOut.data(), static_cast<int>(FOut.size()));
    FOut.clear();
  }
}

void TVrMessageClient::FlushOut() {
  if (!FAtLineStart) Out("\r\n");
  if (!FOut.empty()) SendBytes(FOut.data(), static_cast<int>(FOut.size()));
  FOut.clear();
}

} // namespace vorn
