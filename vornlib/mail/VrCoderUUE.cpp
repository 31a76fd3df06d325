/*
 * Writes and reads uuencoded files. The encoder turns each full buffer into one data line, puts
 * the "begin" line before the first and closes with the zero-length line and "end" in ProcessRest.
 * The decoder cuts its input into lines in ProcessFullBuffer and ProcessRest and passes them to
 * ProcessLine, whose state decides whether a line is framing, half of a coding table or data. That
 * state lasts between calls, so a file may arrive in pieces; Reset takes both coders back to their
 * start.
 */
#include "vornlib/mail/VrCoderUUE.h"

#include <cstring>

#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  if (AText.size() < APrefix.size()) return false;
  // The text alone is lowered, so APrefix must be given in lower case.
  for (size_t i = 0; i < APrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(AText[i])) != APrefix[i]) return false;
  return true;
}

std::string_view TrimLeftBlanks(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  return AText;
}

} // namespace

// --- TVrUUEncoder ---

TVrUUEncoder::TVrUUEncoder(TComponent* AOwner) : TVr3To4Coder(AOwner) {
  SetCodingTable(std::string(UUCodingTable));
  SetAppendLineBreak(true);
  // 45 bytes make 15 groups of 3, so a full line is 60 characters after its length character, here
  // "M", entry 45 of the table.
  SetBufferSize(45);
}

void TVrUUEncoder::Reset() {
  TVr3To4Coder::Reset();
  FBeginPending = true;
}

void TVrUUEncoder::WriteBeginLine() {
  // A line break in the name would end the begin line early and corrupt the framing.
  std::string name = TargetName();
  for (char& c : name)
    if (c == '\r' || c == '\n') c = ' ';
  OutputData("begin " + IntToStr(FPrivilege) + " " + name);
  FBeginPending = false;
}

void TVrUUEncoder::WriteDataLine(const unsigned char* AData, size_t ACount) {
  const size_t whole = ACount / 3 * 3;
  // For five bytes whole is 3 and the line has 1 + 2 * 4 = 9 characters: EncodeGroups fills places
  // 1 to 4, EncodeShortGroup places 5 to 8 from the 2 bytes left.
  std::string line(1 + (ACount + 2) / 3 * 4, '\0');
  line[0] = CodingTable()[ACount];
  EncodeGroups(AData, whole, line.data() + 1);
  if (whole < ACount) EncodeShortGroup(AData + whole, ACount - whole, line.data() + 1 + whole / 3 * 4);
  CountConsumed(ACount);
  OutputData(std::move(line));
}

void TVrUUEncoder::ProcessFullBuffer() {
  if (FBeginPending) WriteBeginLine();
  WriteDataLine(reinterpret_cast<const unsigned char*>(Buffer()), static_cast<size_t>(BufferFill()));
  SetBufferFill(0);
}

void TVrUUEncoder::ProcessRest() {
  SetFinished(true);
  // The "begin" line is still pending when no full buffer came before, as with empty input, which
  // thus gives "begin", the zero-length line and "end".
  if (FBeginPending) WriteBeginLine();
  if (BufferFill() > 0)
    WriteDataLine(reinterpret_cast<const unsigned char*>(Buffer()), static_cast<size_t>(BufferFill()));
  SetBufferFill(0);
  OutputData(std::string(1, CodingTable()[0]));
  OutputData("end");
}

// --- TVrUUDecoder ---

TVrUUDecoder::TVrUUDecoder(TComponent* AOwner) : TVr3To4Coder(AOwner) { SetCodingTable(std::string(UUCodingTable)); }

void TVrUUDecoder::Reset() {
  TVr3To4Coder::Reset();
  FState = TState::Search;
  FErrors.clear();
  FTableHalf.clear();
  FPrivilege = 644;
}

uint8_t TVrUUDecoder::Value(char AChar) const {
  // A table that has the blank as an entry of its own, as one read from "table" lines may, takes
  // precedence over the blank meaning 0.
  if (AChar == ' ' && BlankIsZero() && DecodeTable()[' '] < 0) return 0;
  return TableValue(AChar);
}

void TVrUUDecoder::ProcessFullBuffer() {
  const char* p = Buffer();
  const size_t n = static_cast<size_t>(BufferFill());
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\r' && p[i] != '\n') continue;
    ProcessLine(std::string_view(p + start, i - start));
    // A CR LF pair is one line end. When the LF falls into the next block, it ends an empty line
    // there, which ProcessLine ignores.
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start == 0) {
    // A whole block without a line end: no line of this form is that long, so it is taken
    // as one line rather than held without bound.
    ProcessLine(std::string_view(p, n));
    start = n;
  }
  CountConsumed(start);
  KeepBufferTail(static_cast<int32_t>(n - start));
}

void TVrUUDecoder::ProcessRest() {
  SetFinished(true);
  const size_t n = static_cast<size_t>(BufferFill());
  if (n > 0) {
    // The last line, without its end, may still hold line ends of its own.
    std::string rest(Buffer(), n);
    SetBufferFill(0);
    size_t start = 0;
    // The index runs one past the last character, so that the end of the input closes the last
    // line too.
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i < rest.size() && rest[i] != '\r' && rest[i] != '\n') continue;
      ProcessLine(std::string_view(rest).substr(start, i - start));
      start = i + 1;
    }
    CountConsumed(n);
  }
  if (FState == TState::Data) AddError(" Data ended without an END statment");
  SetBufferFill(0);
}

void TVrUUDecoder::ProcessLine(std::string_view ALine) {
  if (ALine.empty()) return;
  switch (FState) {
  case TState::Search:
  case TState::AfterTable:
    ProcessFraming(ALine);
    break;
  case TState::Table1:
    FTableHalf = std::string(ALine.substr(0, 32));
    SetCodingTable(FTableHalf);
    FState = TState::Table2;
    break;
  case TState::Table2:
    SetCodingTable(FTableHalf + std::string(ALine.substr(0, 32)));
    FState = TState::AfterTable;
    break;
  case TState::Data:
    if (ALine[0] == CodingTable()[0] || (ALine[0] == ' ' && BlankIsZero() && DecodeTable()[' '] < 0)) {
      FState = TState::AfterZero;
      OutputNotice(uuZeroLine, "");
    } else {
      DecodeDataLine(ALine);
    }
    break;
  case TState::AfterZero:
    // Whatever follows the data, the next file may begin: back to the search.
    FState = TState::Search;
    // The state is set before this step because ProcessFraming reads FState and may replace it
    // with Table1 or Data; setting it afterwards would undo that.
    if (StartsWithNoCase(ALine, "end")) OutputNotice(uuEndFound, "");
    else ProcessFraming(ALine);
    break;
  }
}

void TVrUUDecoder::ProcessFraming(std::string_view ALine) {
  const bool afterTable = FState == TState::AfterTable;
  if (!afterTable && StartsWithNoCase(ALine, "table")) {
    OutputNotice(uuTableFound, "");
    FState = TState::Table1;
    return;
  }
  if (StartsWithNoCase(ALine, "begin ")) {
    OutputNotice(uuBeginFound, "");
    ProcessBegin(TrimLeftBlanks(ALine.substr(6)));
    return;
  }
  if (afterTable) {
    OutputNotice(uuNoBeginAfterTable, "");
    AddError("No BEGIN statement followed a TABLE");
    FState = TState::Search;
  }
}

void TVrUUDecoder::ProcessBegin(std::string_view ARest) {
  // For "644 a b.txt" the mode is "644" and the name "a b.txt"; without a blank the whole rest is
  // the mode and the name stays empty.
  size_t blank = ARest.find_first_of(" \t");
  std::string_view mode = ARest.substr(0, blank);
  std::string_view name = blank == std::string_view::npos ? std::string_view() : TrimLeftBlanks(ARest.substr(blank));
  const char* error = nullptr;
  if (mode.size() < 3) error = "Not enough chars for three-digit Privilege";
  else if (mode.size() > 3) error = "Too many chars for three-digit Privilege";
  else
    for (char c : mode)
      if (c < '0' || c > '9') error = "Privilege chars not numeric";
  // A malformed mode does not stop the file: FPrivilege keeps its earlier value and the data lines
  // are decoded all the same.
  if (error) {
    AddError(error);
    OutputNotice(uuPrivilegeMalformed, std::string(mode));
  } else {
    FPrivilege = (mode[0] - '0') * 100 + (mode[1] - '0') * 10 + (mode[2] - '0');
    OutputNotice(uuPrivilege, IntToStr(FPrivilege));
  }
  SetTargetName(std::string(name));
  OutputNotice(5, TargetName());
  FState = TState::Data;
}

void TVrUUDecoder::DecodeDataLine(std::string_view ALine) {
  const size_t count = Value(ALine[0]);
  // Every started group of 3 bytes takes 4 characters: in the standard table "#" stands for 3 and
  // needs 4, "M" for 45 and needs 60. Characters beyond that are ignored.
  const size_t need = (count + 2) / 3 * 4;
  std::string_view chars = ALine.substr(1);
  std::string padded;
  if (chars.size() < need) {
    // Transports strip trailing blanks, which stood for zero bits: the missing characters
    // are taken as value 0, and the short line is reported.
    AddError("Data line shorter than its length character");
    padded.assign(chars);
    padded.append(need - chars.size(), CodingTable()[0]);
    chars = padded;
  }
  std::string out(need / 4 * 3, '\0');
  // The line "#0V%T" holds the values 16, 54, 5 and 52, which join to 0x436174, the bytes of
  // "Cat".
  for (size_t g = 0; g < need / 4; ++g) {
    const char* in = chars.data() + g * 4;
    const uint32_t v = (uint32_t{Value(in[0])} << 18) | (uint32_t{Value(in[1])} << 12) | (uint32_t{Value(in[2])} << 6) |
                       Value(in[3]);
    out[g * 3] = static_cast<char>(v >> 16);
    out[g * 3 + 1] = static_cast<char>(v >> 8);
    out[g * 3 + 2] = static_cast<char>(v);
  }
  // Drops the filler bytes of the last group: a count of 4 decodes 8 characters to 6 bytes, of
  // which 4 are kept.
  out.resize(count);
  if (!out.empty()) OutputData(std::move(out));
}

void RegisterCodersUUE(TVrCoderCollection& ARegistry) {
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrUUEncoder), ckEncoder, 8, "", "x-uu");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrUUDecoder), ckDecoder, 8, "", "x-uu");
}

} // namespace vorn
