/*
 * Keeps header fields as lines of a string list and maps a name to a value that may span several
 * lines. A write starts in SetHeader, which turns stray line breaks into folds, and goes through
 * FoldText and ReplaceWithFolded, which store one header line followed by its continuation lines.
 * A read goes the other way: FindHeader locates the line and ValueAt joins what continues it.
 * Nothing is cached, so results depend on the line order and on the separator and fold settings at
 * the time of the call.
 */
#include "vornlib/mail/VrHeaderList.h"

#include <string_view>

#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreakChar(char c) { return c == '\r' || c == '\n'; }

// A value may carry line breaks of its own: already folded text (CR LF and a blank) or
// encoded words split over lines. Any other break would start a header line of the
// caller's input, or end the header block, so it is turned into a fold.
std::string MakeValueFoldSafe(const std::string& AValue) {
  if (AValue.find_first_of("\r\n") == std::string::npos) return AValue;
  std::string result;
  result.reserve(AValue.size() + 8);
  size_t pos = 0;
  bool first = true;
  // CR LF counts as one break, a lone CR or LF as another, so "a\nb" becomes "a", CR LF, " b".
  // Segments holding only blanks are dropped, and so is the empty one after a trailing break.
  while (pos <= AValue.size()) {
    size_t end = AValue.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = AValue.size();
    std::string_view segment(AValue.data() + pos, end - pos);
    if (first) {
      result.append(segment);
      first = false;
    } else if (TrimRight(segment).size() > 0) {
      result += "\r\n";
      if (!IsBlank(segment.front())) result += ' ';
      result.append(segment);
    }
    if (end == AValue.size()) break;
    pos = end + ((AValue[end] == '\r' && end + 1 < AValue.size() && AValue[end + 1] == '\n') ? 2 : 1);
  }
  return result;
}

// Line wrapping with break string CR LF space, breaking at spaces and tabs, never inside
// double quotes; positions are 1-based as in the description of the folding rule.
std::string WrapHeaderText(const std::string& AText, int AMaxCol) {
  static constexpr std::string_view kBreak = "\r\n ";
  const int len = static_cast<int>(AText.size());
  auto at = [&](int APos) { return AText[static_cast<size_t>(APos - 1)]; };
  std::string result;
  result.reserve(AText.size() + AText.size() / 16 + 4);
  // lineStart is the first character not yet copied, breakPos the latest blank to break after.
  // With AMaxCol 10, "aaaa bbbb cccc" reaches column 11 at its second space: "aaaa bbbb " is
  // copied, a break follows and copying resumes at "cccc".
  int col = 1, pos = 1, lineStart = 1, breakPos = 0;
  bool inQuote = false, existingBreak = false;
  while (pos <= len) {
    const char c = at(pos);
    if (c == kBreak[0]) {
      if (!inQuote) {
        // A fold already present ends the line whatever its width; pos moves to its blank so that
        // the copy takes all three characters and no second break is added.
        existingBreak = pos + 2 <= len && SameText(std::string_view(AText).substr(pos - 1, 3), kBreak);
        if (existingBreak) {
          pos += 2;
          breakPos = pos;
        }
      }
    } else if (IsBlank(c)) {
      if (!inQuote) breakPos = pos;
    } else if (c == '"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;
    // breakPos must lie beyond lineStart, so a word wider than the limit stays whole until a blank
    // follows it.
    if (!inQuote && (existingBreak || (col > AMaxCol && breakPos > lineStart))) {
      col = pos - breakPos;
      result.append(AText, static_cast<size_t>(lineStart - 1), static_cast<size_t>(breakPos - lineStart + 1));
      if (c != '"')
        while (pos <= len && (IsBlank(at(pos)) || IsLineBreakChar(at(pos)))) ++pos;
      if (!existingBreak && pos < len) result.append(kBreak);
      ++breakPos;
      lineStart = breakPos;
      existingBreak = false;
    }
  }
  if (lineStart <= len) result.append(AText, static_cast<size_t>(lineStart - 1), std::string::npos);
  return result;
}

} // namespace

TVrHeaderList::TVrHeaderList() = default;

bool TVrHeaderList::IsContinuation(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return false;
  const std::string line = Get(AIndex);
  return !line.empty() && IsBlank(line.front());
}

std::string TVrHeaderList::NameAt(int AIndex) const {
  std::string line = Get(AIndex);
  if (!FMatchCase) line = UpperCase(line);
  // Searching for the trimmed form also finds "Subject:" with no blank after the colon.
  const std::string separator = TrimRight(FSeparator);
  if (separator.empty()) return std::string();
  size_t p = line.find(separator);
  return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TVrHeaderList::ValueAt(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return std::string();
  const std::string line = Get(AIndex);
  // The name's length serves as an offset into the unchanged line, so upper-casing must keep the
  // byte count. For "Subject: Hi" it is 7 + 1 = 8, leaving " Hi".
  const size_t start = NameAt(AIndex).size() + TrimRight(FSeparator).size();
  std::string value = start < line.size() ? line.substr(start) : std::string();
  if (FJoinFoldedLines) {
    for (int i = AIndex + 1; IsContinuation(i); ++i) {
      const std::string next = Get(i);
      size_t b = 0;
      while (b < next.size() && IsBlank(next[b])) ++b;
      if (!value.empty() && !IsBlank(value.back())) value += ' ';
      value.append(next, b, std::string::npos);
    }
  }
  return TrimLeft(value);
}

int TVrHeaderList::FindHeader(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(NameAt(i), AName)) return i;
  return -1;
}

// A missing header passes -1 on to ValueAt, which answers it with an empty string.
std::string TVrHeaderList::GetHeader(const std::string& AName) const { return ValueAt(FindHeader(AName)); }

void TVrHeaderList::SetHeader(const std::string& AName, const std::string& AValue) {
  int i = FindHeader(AName);
  if (!AValue.empty()) {
    const std::string line = AName + FSeparator + MakeValueFoldSafe(AValue);
    if (i < 0) i = Add(std::string());
    if (FFoldLongLines) {
      // ReplaceWithFolded overwrites line i alone, so old continuation lines left here would be
      // joined to the new value.
      RemoveContinuationLines(i);
      ReplaceWithFolded(line, i);
    } else {
      Put(i, line);
    }
  } else if (i >= 0) {
    // This must come before Delete, or the continuation lines would attach to the header above.
    if (FFoldLongLines) RemoveContinuationLines(i);
    Delete(i);
  }
}

void TVrHeaderList::CollectValues(const std::string& AName, TStrings* AList) const {
  if (AList == nullptr) return;
  for (int i = 0; i < Count(); ++i)
    if (SameText(NameAt(i), AName)) AList->Add(ValueAt(i));
}

std::unique_ptr<TStringList> TVrHeaderList::FoldText(const std::string& AText) const {
  auto lines = std::make_unique<TStringList>();
  const std::string wrapped = WrapHeaderText(AText, FFoldWidth);
  size_t pos = 0;
  while (pos < wrapped.size()) {
    size_t end = wrapped.find("\r\n", pos);
    if (end == std::string::npos) end = wrapped.size();
    lines->Add(TrimRight(std::string_view(wrapped).substr(pos, end - pos)));
    pos = end == wrapped.size() ? end : end + 2;
  }
  return lines;
}

void TVrHeaderList::ReplaceWithFolded(const std::string& AText, int AIndex) {
  std::unique_ptr<TStringList> folded = FoldText(AText);
  // A blank continuation would read as the end of the header block: it is left out.
  for (int k = folded->Count() - 1; k > 0; --k)
    if (folded->Get(k).empty()) folded->Delete(k);
  const int n = folded->Count();
  // The last piece takes the existing line and the others are inserted before it in reverse: C,
  // then B C, then A B C. The header therefore still starts at AIndex.
  Put(AIndex, n > 0 ? folded->Get(n - 1) : std::string());
  for (int k = n - 2; k >= 0; --k) Insert(AIndex, folded->Get(k));
}

void TVrHeaderList::RemoveContinuationLines(int AIndex) {
  while (IsContinuation(AIndex + 1)) Delete(AIndex + 1);
}

} // namespace vorn
