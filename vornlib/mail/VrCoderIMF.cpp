#include "vornlib/mail/VrCoderIMF.h"

#include <cctype>
#include <map>

#include "vornlib/mail/VrMailResourceStrings.h"

namespace vorn {

namespace {

bool IsBlank(char AChar) { return AChar == ' ' || AChar == '\t'; }

std::string_view TrimView(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  while (!AText.empty() && static_cast<unsigned char>(AText.back()) <= ' ') AText.remove_suffix(1);
  return AText;
}

std::string Lower(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A header field begins with a name of printable characters other than ":" and then ":";
// any other line in a header block begins the body.
bool IsFieldLine(std::string_view ALine) {
  for (char c : ALine) {
    if (c == ':') return true;
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
  }
  return false;
}

// The value up to its first ";", trimmed, in lower case.
std::string MainValue(std::string_view AValue) { return Lower(TrimView(AValue.substr(0, AValue.find(';')))); }

} // namespace

namespace {

struct TParameter {
  std::string Attribute; // lower case, trimmed
  std::string Value;     // unquoted
};

// The parameters after the value's first ";": quoted strings unescaped, tokens trimmed.
std::vector<TParameter> Parameters(std::string_view AValue) {
  std::vector<TParameter> all;
  size_t i = AValue.find(';');
  while (i != std::string_view::npos && i < AValue.size()) {
    ++i;
    size_t eq = i;
    while (eq < AValue.size() && AValue[eq] != '=' && AValue[eq] != ';') ++eq;
    if (eq >= AValue.size() || AValue[eq] == ';') {
      i = eq;
      continue;
    }
    TParameter p{Lower(TrimView(AValue.substr(i, eq - i))), {}};
    size_t v = eq + 1;
    while (v < AValue.size() && IsBlank(AValue[v])) ++v;
    if (v < AValue.size() && AValue[v] == '"') {
      for (++v; v < AValue.size() && AValue[v] != '"'; ++v) {
        if (AValue[v] == '\\' && v + 1 < AValue.size()) ++v;
        p.Value += AValue[v];
      }
      i = AValue.find(';', v);
    } else {
      const size_t end = AValue.find(';', v);
      p.Value = std::string(
          TrimView(AValue.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v)));
      i = end;
    }
    all.push_back(std::move(p));
  }
  return all;
}

int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// "%XX" escapes of an extended parameter value; a malformed escape stays as it is.
std::string PercentDecoded(std::string_view AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && HexDigit(AText[i + 1]) >= 0 && HexDigit(AText[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(AText[i + 1]) * 16 + HexDigit(AText[i + 2]));
      i += 2;
    } else {
      out += AText[i];
    }
  }
  return out;
}

// An extended value without its "charset'language'" prefix.
std::string_view WithoutCharset(std::string_view AText) {
  const size_t first = AText.find('\'');
  if (first == std::string_view::npos) return AText;
  const size_t second = AText.find('\'', first + 1);
  return second == std::string_view::npos ? AText : AText.substr(second + 1);
}

} // namespace

std::string HeaderParameter(std::string_view AValue, std::string_view AName) {
  const std::string name = Lower(AName);
  const std::vector<TParameter> all = Parameters(AValue);
  // The extended forms (name*=charset''%XX..., or continued as name*0*=, name*1=, ...) carry
  // the bytes of a name that is not ASCII; they are preferred when present. The bytes are
  // given as encoded, as for encoded words.
  for (const TParameter& p : all)
    if (p.Attribute == name + "*") return PercentDecoded(WithoutCharset(p.Value));
  std::map<size_t, const TParameter*> numbered;
  for (const TParameter& p : all) {
    if (p.Attribute.size() <= name.size() + 1 || p.Attribute.compare(0, name.size() + 1, name + "*") != 0) continue;
    std::string_view number = std::string_view(p.Attribute).substr(name.size() + 1);
    if (number.back() == '*') number.remove_suffix(1);
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    numbered.emplace(std::stoul(std::string(number)), &p);
  }
  std::vector<const TParameter*> pieces;
  for (auto [n, p] : numbered) {
    if (n != pieces.size()) break;
    pieces.push_back(p);
  }
  if (!pieces.empty()) {
    std::string out;
    for (size_t n = 0; n < pieces.size(); ++n) {
      const TParameter& p = *pieces[n];
      if (p.Attribute.back() != '*') out += p.Value;
      else out += PercentDecoded(n == 0 ? WithoutCharset(p.Value) : std::string_view(p.Value));
    }
    return out;
  }
  for (const TParameter& p : all)
    if (p.Attribute == name) return p.Value;
  return std::string();
}

TVrIMFDecoder::TVrIMFDecoder(TComponent* AOwner) : TVrCoder(AOwner) {}

TVrIMFDecoder::~TVrIMFDecoder() = default;

void TVrIMFDecoder::Reset() {
  TVrCoder::Reset();
  FState = TState::Header;
  FCarry.clear();
  FMidLine = false;
  FPending.clear();
  FHeaderBytes = 0;
  FContentType.clear();
  FTransferEncoding.clear();
  FDispositionName.clear();
  FTypeName.clear();
  FBoundaries.clear();
  FHeldLineEnd.clear();
  FInner.reset();
}

void TVrIMFDecoder::ProcessFullBuffer() {
  FCarry.append(Buffer(), static_cast<size_t>(BufferFill()));
  CountConsumed(static_cast<uint64_t>(BufferFill()));
  SetBufferFill(0);
  ProcessText(false);
}

void TVrIMFDecoder::ProcessRest() {
  SetFinished(true);
  FCarry.append(Buffer(), static_cast<size_t>(BufferFill()));
  CountConsumed(static_cast<uint64_t>(BufferFill()));
  SetBufferFill(0);
  ProcessText(true);
  if (FState == TState::Header && FHeaderBytes > 0) {
    // A header block cut off by the end still makes its part.
    ProcessLogicalLine();
    EndHeader();
  }
  if (FState == TState::Body) FeedInner(FHeldLineEnd);
  FHeldLineEnd.clear();
  FinishInner();
  OutputNotice(imfEndOfData, "");
}

void TVrIMFDecoder::ProcessText(bool AFinal) {
  size_t start = 0;
  for (;;) {
    if (!FMidLine && FState != TState::Header) start = ProcessBodyRun(start);
    const size_t lf = FCarry.find('\n', start);
    if (lf == std::string::npos) break;
    const size_t end = (lf > start && FCarry[lf - 1] == '\r') ? lf - 1 : lf;
    ProcessLine(std::string_view(FCarry).substr(start, end - start),
                std::string_view(FCarry).substr(end, lf + 1 - end));
    start = lf + 1;
  }
  std::string_view rest = std::string_view(FCarry).substr(start);
  if (AFinal) {
    if (!rest.empty()) ProcessLine(rest, "");
    FCarry.clear();
    return;
  }
  if (FState == TState::Header) {
    if (FPending.size() + rest.size() > MaxHeaderLineLength) throw EVrMessageHeaderTooLong(RSMessageHeaderLineTooLong);
  } else if (rest.size() > 4096) {
    // A long line without its end yet: it cannot be a delimiter once it is this long, so
    // its text goes on as content (a CR at its end waits, it may begin the line end).
    const size_t keep = rest.back() == '\r' ? 1 : 0;
    if (FState == TState::Body) {
      if (!FMidLine) FeedInner(FHeldLineEnd);
      FHeldLineEnd.clear();
      FeedInner(rest.substr(0, rest.size() - keep));
    }
    FMidLine = true;
    start += rest.size() - keep;
  }
  FCarry.erase(0, start);
}

size_t TVrIMFDecoder::ProcessBodyRun(size_t AStart) {
  // The whole lines from AStart up to the next one that could be a delimiter (one that
  // begins with "--" while a multipart is open) are content as they stand: one piece for
  // the part's decoder instead of one per line, the last line end held back as always.
  const std::string_view text(FCarry);
  size_t limit; // just after the run's last line end
  size_t candidate = std::string_view::npos;
  if (!FBoundaries.empty()) {
    // Searched by its "-", which most content lines lack (Base64 has none), rather than by
    // the line end that every line has.
    for (size_t dash = text.find('-', AStart); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
      if ((dash == AStart || text[dash - 1] == '\n') && dash + 1 < text.size() && text[dash + 1] == '-') {
        candidate = dash;
        break;
      }
    }
  }
  if (candidate == AStart) return AStart;
  if (candidate != std::string_view::npos) {
    limit = candidate;
  } else {
    const size_t lf = text.rfind('\n');
    if (lf == std::string_view::npos || lf < AStart) return AStart;
    limit = lf + 1;
  }
  size_t end = limit - 1;
  if (end > AStart && text[end - 1] == '\r') --end;
  if (FState == TState::Body) {
    FeedInner(FHeldLineEnd);
    FeedInner(text.substr(AStart, end - AStart));
    FHeldLineEnd = text.substr(end, limit - end);
  }
  return limit;
}

void TVrIMFDecoder::ProcessLine(std::string_view ALine, std::string_view AEnd) {
  if (FMidLine) {
    FMidLine = false;
    if (FState == TState::Body) {
      FeedInner(ALine);
      FHeldLineEnd = AEnd;
    }
    return;
  }
  if (FState == TState::Header) {
    FHeaderBytes += ALine.size() + AEnd.size();
    if (FHeaderBytes > MaxHeaderBlockLength) throw EVrMessageHeaderTooLong(RSMessageHeaderTooLong);
    if (ALine.empty()) {
      ProcessLogicalLine();
      EndHeader();
      return;
    }
    if (IsBlank(ALine.front())) {
      if (!FPending.empty()) {
        // Unfolded: the line break goes, the blanks that began the next line stay.
        FPending.append(ALine);
        if (FPending.size() > MaxHeaderLineLength) throw EVrMessageHeaderTooLong(RSMessageHeaderLineTooLong);
      }
      return;
    }
    ProcessLogicalLine();
    if (!IsFieldLine(ALine)) {
      // No blank line before the body: the header block ends here.
      EndHeader();
      ProcessBodyLine(ALine, AEnd);
      return;
    }
    FPending.assign(ALine);
    return;
  }
  ProcessBodyLine(ALine, AEnd);
}

void TVrIMFDecoder::ProcessLogicalLine() {
  if (FPending.empty()) return;
  OutputNotice(imfHeaderLine, FPending);
  std::string_view line = FPending;
  const size_t colon = line.find(':');
  const std::string name = Lower(TrimView(line.substr(0, colon)));
  const std::string_view value = TrimView(line.substr(colon + 1));
  if (name == "content-type") {
    FContentType = std::string(value);
    FTypeName = HeaderParameter(value, "name");
  } else if (name == "content-transfer-encoding") {
    FTransferEncoding = std::string(value);
  } else if (name == "content-disposition") {
    FDispositionName = HeaderParameter(value, "filename");
  }
  FPending.clear();
}

void TVrIMFDecoder::EndHeader() {
  // The name a disposition gives wins over the one of the content type.
  const std::string& name = !FDispositionName.empty() ? FDispositionName : FTypeName;
  if (!name.empty()) {
    SetTargetName(name);
    OutputNotice(5, name);
  }
  OutputNotice(imfHeaderEnd, "");
  const std::string type = MainValue(FContentType);
  const std::string encoding = MainValue(FTransferEncoding);
  if (type.rfind("multipart/", 0) == 0) {
    const std::string boundary = HeaderParameter(FContentType, "boundary");
    if (!boundary.empty()) FBoundaries.push_back(boundary);
  }
  TVrCoderItem* item = FindCoder(type, encoding, ckDecoder);
  if (item == nullptr || item->CoderClass().Name == "TVrIMFDecoder") item = FindCoder("", "7bit", ckDecoder);
  FInner = item->CreateCoder();
  FInner->SetDeliverByEvent(true);
  FInner->OnData = [this](TObject*, const std::string& AText) { OutputData(AText); };
  FStripBlanks = encoding == "base64";
  FState = TState::Body;
  FHeldLineEnd.clear();
  FHeaderBytes = 0;
}

bool TVrIMFDecoder::MatchDelimiter(std::string_view ALine, size_t& AIndex, bool& AClosing) const {
  if (ALine.size() < 2 || ALine[0] != '-' || ALine[1] != '-') return false;
  for (size_t i = FBoundaries.size(); i-- > 0;) {
    const std::string& b = FBoundaries[i];
    if (ALine.compare(2, b.size(), b) != 0) continue;
    std::string_view rest = ALine.substr(2 + b.size());
    const bool closing = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
    if (closing) rest.remove_prefix(2);
    if (!TrimView(rest).empty()) continue;
    AIndex = i;
    AClosing = closing;
    return true;
  }
  return false;
}

void TVrIMFDecoder::ProcessBodyLine(std::string_view ALine, std::string_view AEnd) {
  size_t index = 0;
  bool closing = false;
  if (MatchDelimiter(ALine, index, closing)) {
    // The line break before the delimiter belongs to it.
    FHeldLineEnd.clear();
    FinishInner();
    OutputNotice(imfBoundary, FBoundaries[index]);
    if (closing) OutputNotice(imfClosing, "");
    FBoundaries.resize(closing ? index : index + 1);
    if (closing) {
      FState = TState::Epilogue;
      return;
    }
    FState = TState::Header;
    FContentType.clear();
    FTransferEncoding.clear();
    FDispositionName.clear();
    FTypeName.clear();
    FPending.clear();
    FHeaderBytes = 0;
    return;
  }
  if (FState != TState::Body) return;
  FeedInner(FHeldLineEnd);
  FeedInner(ALine);
  FHeldLineEnd = AEnd;
}

void TVrIMFDecoder::FeedInner(std::string_view AText) {
  if (AText.empty() || !FInner) return;
  std::string out;
  // Two searches for one character each: far quicker than one for either of two.
  if (FStripBlanks && (AText.find(' ') != std::string_view::npos || AText.find('\t') != std::string_view::npos)) {
    std::string kept;
    kept.reserve(AText.size());
    for (char c : AText)
      if (!IsBlank(c)) kept += c;
    FInner->CodeString(kept, out);
    return;
  }
  FInner->CodeString(AText, out);
}

void TVrIMFDecoder::FinishInner() {
  if (!FInner) return;
  std::string out;
  FInner->Complete(out);
  FInner.reset();
}

void RegisterCodersIMF(TVrCoderCollection& ARegistry) {
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrIMFDecoder), ckDecoder, 9, "text/", "8bit");
}

} // namespace vorn
