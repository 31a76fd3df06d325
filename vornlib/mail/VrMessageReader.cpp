#include "vornlib/mail/VrMessageReader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include "vornlib/mail/VrCoderIMF.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/mail/VrMailResourceStrings.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// "0;data" or "code;text".
int EntryCode(const std::string& AEntry, std::string_view& AText) {
  const size_t semi = AEntry.find(';');
  AText = std::string_view(AEntry).substr(semi + 1);
  int code = 0;
  for (size_t i = 0; i < semi; ++i) code = code * 10 + (AEntry[i] - '0');
  return code;
}

bool IsTextType(const std::string& AContentType) {
  std::string type = AContentType.substr(0, AContentType.find(';'));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!type.empty() && type.front() == ' ') type.erase(0, 1);
  return type.empty() || type.rfind("text/", 0) == 0 || type.rfind("multipart/", 0) == 0 ||
         type.rfind("message/", 0) == 0;
}

// Turns the decoder's entries into the message's parts.
class TPartBuilder {
public:
  TPartBuilder(TVrMessage& AMsg, int AMaxParts) : FMsg(AMsg), FMaxParts(AMaxParts) {
    new TVrText(&FMsg.Parts());
    FCurrent = FMsg.Parts().Count() - 1;
  }
  ~TPartBuilder() {
    if (FFile >= 0) ::close(FFile);
  }

  void Handle(const std::string& AEntry) {
    std::string_view text;
    switch (EntryCode(AEntry, text)) {
    case 0:
      if (FFile >= 0) Write(text);
      else if (CurrentText() != nullptr) FText.append(text);
      break;
    case 5:
      FName = std::string(text);
      break;
    case imfHeaderLine:
      if (FTop) break;
      FHeaderLines.emplace_back(text);
      break;
    case imfHeaderEnd:
      StartPart();
      break;
    case imfBoundary:
      EnterPart(text);
      break;
    case imfClosing:
      // The delimiter just matched closes its multipart: what follows is its epilogue.
      if (!FOpen.empty()) FOpen.pop_back();
      FInDigest = false;
      break;
    default:
      break;
    }
  }

  // Puts the text gathered into the current text part.
  void Flush() {
    if (TVrText* t = CurrentText(); t != nullptr && !FText.empty()) t->Body().Add(FText);
    FText.clear();
    CloseFile();
  }

private:
  // The part the decoded data goes to, when it is a text part.
  TVrText* CurrentText() const { return FCurrent < 0 ? nullptr : dynamic_cast<TVrText*>(FMsg.Parts()[FCurrent]); }

  // A delimiter line of ABoundary: the part that follows belongs to that multipart, and the
  // ones opened inside it are over.
  void EnterPart(std::string_view ABoundary) {
    for (size_t i = FOpen.size(); i-- > 0;) {
      if (FOpen[i].Boundary != ABoundary) continue;
      FOpen.resize(i + 1);
      FInDigest = FOpen[i].Digest;
      return;
    }
  }

  void StartPart() {
    const bool top = FTop;
    FTop = false;
    const std::string type = top ? FMsg.ContentType() : PartContentType();
    // In a digest a part without a type holds a message (RFC 2046 5.1.5).
    const bool digestDefault = !top && FInDigest && Trim(type).empty();
    if (const std::string main = LowerCase(Trim(type.substr(0, type.find(';')))); main.rfind("multipart/", 0) == 0)
      FOpen.push_back({HeaderParameter(type, "boundary"), main == "multipart/digest"});
    if (top && FName.empty()) return; // the first text part made at the start
    Flush();
    const bool attachment = !FName.empty() || !IsTextType(PartContentType());
    if (top) FMsg.Parts().Delete(FCurrent); // a single-part message naming a file: one attachment
    else if (FMaxParts > 0 && FMsg.Parts().Count() >= FMaxParts)
      throw EVrMessageTooManyParts(RSMessageTooManyParts, {FMaxParts});
    TVrMessagePart* part = attachment ? static_cast<TVrMessagePart*>(new TVrAttachment(&FMsg.Parts()))
                                      : static_cast<TVrMessagePart*>(new TVrText(&FMsg.Parts()));
    for (const std::string& line : FHeaderLines) part->HeaderLines().Add(line);
    FHeaderLines.clear();
    if (digestDefault) part->SetContentType("message/rfc822");
    FCurrent = FMsg.Parts().Count() - 1; // a new part goes last
    if (attachment) {
      auto* a = static_cast<TVrAttachment*>(part);
      a->SetFileName(DecodeHeaderText(FName));
      OpenFile(*a);
    }
    FName.clear();
  }

  // The part's own type, from its header lines: the decoder works through its input in
  // blocks, so when its notices are handled it may be in a later part's header already.
  std::string PartContentType() const {
    std::string type;
    for (const std::string& line : FHeaderLines)
      if (line.size() >= 13 && ::strncasecmp(line.c_str(), "content-type:", 13) == 0) type = line.substr(13);
    return type;
  }

  void OpenFile(TVrAttachment& APart) {
    const char* base = ::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/vorn-part-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC); // 0600
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    FFile = fd;
    APart.SetDataFilePath(path);
    APart.SetOwnsDataFile(true);
  }

  // The decoded data goes to the file in large writes, not one per decoded block.
  void Write(std::string_view AData) {
    if (FFileBuffer.capacity() < kFileBufferSize) FFileBuffer.reserve(kFileBufferSize + 64 * 1024);
    FFileBuffer.append(AData);
    if (FFileBuffer.size() >= kFileBufferSize) WriteOut();
  }

  void WriteOut() {
    std::string_view data = FFileBuffer;
    while (!data.empty()) {
      const ssize_t n = ::write(FFile, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        FFileBuffer.clear();
        throw std::system_error(errno, std::generic_category(), "write");
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    FFileBuffer.clear();
  }

  void CloseFile() {
    if (FFile < 0) return;
    try {
      WriteOut();
    } catch (...) {
      ::close(FFile);
      FFile = -1;
      throw;
    }
    ::close(FFile);
    FFile = -1;
  }

  TVrMessage& FMsg;
  int FMaxParts;
  struct TOpenMultipart {
    std::string Boundary;
    bool Digest;
  };
  std::vector<TOpenMultipart> FOpen; // the multiparts the reading is in, innermost last
  bool FInDigest = false;            // whether the part that begins is a digest's
  // The current part, by its place in FMsg.Parts(), which owns every part.
  int FCurrent = -1;
  bool FTop = true;
  std::string FName;
  std::vector<std::string> FHeaderLines;
  std::string FText;
  int FFile = -1;
  static constexpr size_t kFileBufferSize = 256 * 1024;
  std::string FFileBuffer;
};

// The length of the whole lines at the start of ABuffered that are fed as they stand: each
// ends in CR LF, does not begin with "." (the end mark or a stuffed dot) and is within the
// connection's line limit (0: none).
size_t PlainLines(std::string_view ABuffered, size_t AMaxLine) {
  const char* p = ABuffered.data();
  const size_t n = ABuffered.size();
  size_t pos = 0;
  while (pos < n && p[pos] != '.') {
    const void* lf = std::memchr(p + pos, '\n', n - pos);
    if (lf == nullptr) break;
    const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - p);
    if (end == pos || p[end - 1] != '\r') break;
    if (AMaxLine > 0 && end - 1 - pos > AMaxLine) break;
    pos = end + 1;
  }
  return pos;
}

void Drain(TVrIMFDecoder& ADecoder, std::string& AOut, TPartBuilder& ABuilder) {
  for (; !AOut.empty(); ADecoder.TakeOutput(AOut)) ABuilder.Handle(AOut);
}

// What the decoder queued before a part failed is sound: the parts before it are kept.
void DrainAfterFailure(TVrIMFDecoder& ADecoder, TPartBuilder& ABuilder) {
  try {
    std::string out;
    ADecoder.TakeOutput(out);
    Drain(ADecoder, out, ABuilder);
  } catch (const std::exception&) {
    // The first failure is the one reported.
  }
}

} // namespace

bool ReadHeader(TVrTCPConnection& AConnection, TVrMessage& AMsg, const std::string& ADelimiter) {
  size_t total = 0;
  bool tooLong = false;
  bool atDelimiter = true;
  for (;;) {
    std::string line = AConnection.ReceiveLine();
    if (line == ADelimiter) break;
    // Reading on past the end of the data would take the next reply for this message (or
    // wait for ever on a peer that sends nothing more).
    if (line == ".") {
      atDelimiter = false;
      break;
    }
    if (tooLong) continue;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
    total += line.size() + 2;
    if (total > TVrIMFDecoder::MaxHeaderBlockLength) {
      tooLong = true;
      continue;
    }
    AMsg.HeaderLines().Add(line);
  }
  if (tooLong) throw EVrMessageHeaderTooLong(RSMessageHeaderTooLong);
  AMsg.ApplyReceivedHeader();
  return atDelimiter;
}

void ReadMessage(TVrTCPConnection& AConnection, TVrMessage& AMsg, int AMaxParts) {
  if (ReadHeader(AConnection, AMsg, "")) ReadBody(AConnection, AMsg, AMaxParts);
}

void ReadBody(TVrTCPConnection& AConnection, TVrMessage& AMsg, int AMaxParts) {
  if (AMsg.NoDecode()) {
    AConnection.ReceiveLines(&AMsg.Body(), ".", true);
    return;
  }
  AMsg.Parts().Clear();
  TVrIMFDecoder decoder(nullptr);
  TPartBuilder builder(AMsg, AMaxParts);
  std::string out;
  decoder.CodeString("Content-Type: " + AMsg.ContentType() +
                         "\r\nContent-Transfer-Encoding: " + AMsg.ContentTransferEncoding() + "\r\n\r\n",
                     out);
  Drain(decoder, out, builder);
  std::exception_ptr failure;
  const auto feed = [&](std::string_view AText) {
    try {
      decoder.CodeString(AText, out);
      Drain(decoder, out, builder);
    } catch (const EVrException&) {
      failure = std::current_exception();
      DrainAfterFailure(decoder, builder);
    }
  };
  const size_t maxLine = AConnection.MaxLineLength() > 0 ? static_cast<size_t>(AConnection.MaxLineLength()) : 0;
  AConnection.StartWork(TWorkMode::workRead, 0);
  try {
    for (;;) {
      // The whole lines already received that need nothing done go as they stand, in one
      // piece; the line that ends the run (the last one, or one that needs a dot removed or
      // its line end completed) goes through ReceiveLine below.
      const std::string_view buffered = AConnection.PendingInput().View();
      if (const size_t run = PlainLines(buffered, maxLine); run > 0) {
        if (!failure) feed(buffered.substr(0, run));
        AConnection.DiscardInput(static_cast<int>(run));
        continue;
      }
      std::string line = AConnection.ReceiveLine();
      if (line == ".") break;
      if (failure) continue; // read on to the end of the article, so the next reply is in step
      if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
      line += "\r\n";
      feed(line);
    }
  } catch (...) {
    AConnection.FinishWork(TWorkMode::workRead);
    try {
      builder.Flush();
    } catch (...) {
      // The failure that ended the reading is the one reported.
    }
    throw;
  }
  AConnection.FinishWork(TWorkMode::workRead);
  if (!failure) {
    try {
      decoder.Complete(out);
      Drain(decoder, out, builder);
    } catch (const EVrException&) {
      failure = std::current_exception();
      DrainAfterFailure(decoder, builder);
    }
  }
  builder.Flush();
  if (failure) std::rethrow_exception(failure);
}

} // namespace vorn
