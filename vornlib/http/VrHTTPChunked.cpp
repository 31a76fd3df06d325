#include "vornlib/http/VrHTTPChunked.h"

#include <algorithm>
#include <cstdio>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"

namespace vorn {

namespace {

const TVrResourceString& FaultText(TVrChunkedFault AFault) {
  switch (AFault) {
  case TVrChunkedFault::Malformed:
    return RSHTTPChunkMalformed;
  case TVrChunkedFault::TooLarge:
    return RSHTTPChunkTooLarge;
  case TVrChunkedFault::TrailerTooLarge:
    return RSHTTPChunkTrailerTooLarge;
  case TVrChunkedFault::Incomplete:
    break;
  }
  return RSHTTPChunkIncomplete;
}

int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// Control characters other than HTAB have no place in a line of the coding: one of them is
// how a body is made to end differently for two readers.
bool HoldsControl(std::string_view AText) {
  return std::any_of(AText.begin(), AText.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

} // namespace

EVrHTTPChunkedError::EVrHTTPChunkedError(TVrChunkedFault AFault) : EVrException(FaultText(AFault)), FFault(AFault) {}

// --- reader ---

TVrHTTPChunkedReader::TVrHTTPChunkedReader(TVrTCPConnection& AConnection, const TVrChunkedLimits& ALimits,
                                           TClock::time_point ADeadline)
    : FConnection(AConnection), FLimits(ALimits), FDeadline(ADeadline) {}

int64_t TVrHTTPChunkedReader::ParseChunkSize(std::string_view ALine) {
  int64_t size = 0;
  size_t i = 0;
  for (; i < ALine.size(); ++i) {
    const int digit = HexValue(ALine[i]);
    if (digit < 0) break;
    if (size > (INT64_MAX >> 4)) throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
    size = (size << 4) | digit;
  }
  if (i == 0) throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
  // What may follow: blanks, then extensions after a semicolon.
  std::string_view rest = ALine.substr(i);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
  if (HoldsControl(rest)) throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
  return size;
}

bool TVrHTTPChunkedReader::Receive() {
  int wait = WaitForever;
  if (FDeadline != TClock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    if (left <= 0) return false;
    wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
  }
  if (!FConnection.IsConnected()) return false;
  return FConnection.ReceiveFromSocket(false, wait, nullptr, true) > 0;
}

std::string TVrHTTPChunkedReader::Line(size_t ALimit, TVrChunkedFault ATooLong) {
  size_t searched = 0;
  for (;;) {
    const TVrBuffer& input = FConnection.PendingInput();
    const size_t lf = input.Find("\n", searched);
    if (lf == TVrBuffer::npos) {
      // Without its LF yet, the line may still end in the CR the limit does not count.
      if (ALimit > 0 && input.Size() > ALimit + 1) throw EVrHTTPChunkedError(ATooLong);
      searched = input.Size();
      if (!Receive()) throw EVrHTTPChunkedError(TVrChunkedFault::Incomplete);
      continue;
    }
    if (lf == 0 || input.Memory()[lf - 1] != '\r') throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
    if (ALimit > 0 && lf - 1 > ALimit) throw EVrHTTPChunkedError(ATooLong);
    std::string line(input.Memory(), lf - 1);
    FConnection.DiscardInput(static_cast<int>(lf + 1));
    return line;
  }
}

bool TVrHTTPChunkedReader::ReadChunk(std::string& AOut) {
  if (FFinished) return false;
  const std::string sizeLine = Line(FLimits.MaxLineLength > 0 ? static_cast<size_t>(FLimits.MaxLineLength) : 0,
                                    TVrChunkedFault::Malformed);
  const int64_t size = ParseChunkSize(sizeLine);
  if (size == 0) {
    ReadTrailers();
    FFinished = true;
    return false;
  }
  // Checked before a byte is read: a peer announcing too much is refused at once.
  if (FLimits.MaxContentLength > 0 && size > FLimits.MaxContentLength - FTotal)
    throw EVrHTTPChunkedError(TVrChunkedFault::TooLarge);
  if (size > static_cast<int64_t>(AOut.max_size() - AOut.size())) throw EVrHTTPChunkedError(TVrChunkedFault::TooLarge);
  int64_t left = size;
  while (left > 0) {
    if (FConnection.InputSize() == 0 && !Receive()) throw EVrHTTPChunkedError(TVrChunkedFault::Incomplete);
    const int64_t take = std::min<int64_t>(left, FConnection.InputSize());
    AOut.append(FConnection.PendingInput().Memory(), static_cast<size_t>(take));
    FConnection.DiscardInput(static_cast<int>(take));
    left -= take;
  }
  FTotal += size;
  // The data's own CR LF.
  while (FConnection.InputSize() < 2)
    if (!Receive()) throw EVrHTTPChunkedError(TVrChunkedFault::Incomplete);
  const char* end = FConnection.PendingInput().Memory();
  if (end[0] != '\r' || end[1] != '\n') throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
  FConnection.DiscardInput(2);
  return true;
}

void TVrHTTPChunkedReader::ReadTrailers() {
  const size_t sizeLimit = FLimits.MaxTrailerSize > 0 ? static_cast<size_t>(FLimits.MaxTrailerSize) : 0;
  size_t total = 0;
  int lines = 0;
  for (;;) {
    // A line may be at most what is left of the block.
    const size_t left = sizeLimit > 0 ? (total < sizeLimit ? sizeLimit - total : 1) : 0;
    const std::string line = Line(left, TVrChunkedFault::TrailerTooLarge);
    if (line.empty()) return;
    total += line.size() + 2;
    if (sizeLimit > 0 && total > sizeLimit) throw EVrHTTPChunkedError(TVrChunkedFault::TrailerTooLarge);
    if (FLimits.MaxTrailerLines > 0 && ++lines > FLimits.MaxTrailerLines)
      throw EVrHTTPChunkedError(TVrChunkedFault::TrailerTooLarge);
    if (HoldsControl(line)) throw EVrHTTPChunkedError(TVrChunkedFault::Malformed);
  }
}

void TVrHTTPChunkedReader::ReadBody(std::string& AOut) {
  while (ReadChunk(AOut)) {
  }
}

std::string TVrHTTPChunkedReader::ReadBody() {
  std::string body;
  ReadBody(body);
  return body;
}

// --- writer ---

TVrHTTPChunkedWriter::TVrHTTPChunkedWriter(TVrTCPConnection& AConnection) : FConnection(AConnection) {}

std::string TVrHTTPChunkedWriter::EncodeChunk(std::string_view ABytes) {
  if (ABytes.empty()) return {};
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", ABytes.size());
  std::string chunk;
  chunk.reserve(static_cast<size_t>(n) + ABytes.size() + 2);
  chunk.append(size, static_cast<size_t>(n));
  chunk.append(ABytes);
  chunk.append("\r\n");
  return chunk;
}

void TVrHTTPChunkedWriter::Write(std::string_view ABytes) {
  if (FFinished) throw EVrHTTPChunkedError(TVrChunkedFault::Incomplete);
  if (ABytes.empty()) return;
  FConnection.SendText(EncodeChunk(ABytes));
  FTotal += static_cast<int64_t>(ABytes.size());
}

int64_t TVrHTTPChunkedWriter::WriteStream(TStream& AStream) {
  if (FFinished) throw EVrHTTPChunkedError(TVrChunkedFault::Incomplete);
  std::string block(static_cast<size_t>(std::max(FConnection.SendBufferSize(), 1)), '\0');
  int64_t sent = 0;
  for (;;) {
    const int64_t n = AStream.Read(block.data(), static_cast<int64_t>(block.size()));
    if (n <= 0) return sent;
    Write(std::string_view(block.data(), static_cast<size_t>(n)));
    sent += n;
  }
}

void TVrHTTPChunkedWriter::Finish() {
  if (FFinished) return;
  FFinished = true;
  FConnection.SendText(std::string(LastChunk()));
}

// --- stream ---

int64_t TVrHTTPChunkedStream::Read(void* /*ABuffer*/, int64_t /*ACount*/) { return 0; }

int64_t TVrHTTPChunkedStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  FWriter.Write(std::string_view(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount)));
  return ACount;
}

int64_t TVrHTTPChunkedStream::Seek(int64_t /*AOffset*/, TSeekOrigin /*AOrigin*/) { return FWriter.ContentLength(); }

} // namespace vorn
