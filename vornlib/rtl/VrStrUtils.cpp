/*
 * Converts, trims, compares and edits byte strings, returning new strings and keeping no state
 * between calls. The integer readers all end in TryStrToInt64; the other forms narrow its range,
 * turn failure into EConvertError or replace it with a default. Comparison without case rests on
 * UpCase, which maps one byte to one byte, so lengths and positions stay the same after folding.
 */
#include "vornlib/rtl/VrStrUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vorn {

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

std::string IntToHex(uint64_t AValue, int ADigits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // The loop runs at least once, so 0 gives "0".
  do {
    s.insert(s.begin(), digits[AValue & 15]);
    AValue >>= 4;
  } while (AValue != 0);
  // ADigits is a minimum width: 255 with 4 gives "00FF", while a longer number is not cut. The
  // signed comparison keeps a negative ADigits from becoming a huge count.
  if (static_cast<int>(s.size()) < ADigits) s.insert(0, static_cast<size_t>(ADigits) - s.size(), '0');
  return s;
}

// AValue is set only on success. Leading blanks are skipped, but a trailing one is refused; the
// sign stands before the prefix, so "-$10" is -16.
bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
  size_t i = 0, n = AText.size();
  while (i < n && AText[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (AText[i] == '-' || AText[i] == '+')) {
    neg = AText[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && AText[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Refuses text that ends after the blanks, the sign or the prefix.
  if (i >= n) return false;
  uint64_t v = 0;
  // The negative side reaches one further, to 9223372036854775808. Hexadecimal text has the same
  // limits, so "$FFFFFFFFFFFFFFFF" is refused rather than read as -1.
  const uint64_t limit = neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < n; ++i) {
    char c = AText[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Tests before multiplying, so v cannot wrap. At v = 922337203685477580 and digit 8, the
    // positive limit allows only ...579 and fails, while the negative limit allows ...580 and
    // passes.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Negates as unsigned, because the magnitude of INT64_MIN does not fit a signed 64-bit integer.
  AValue = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::string_view AText, int& AValue) {
  int64_t v;
  if (!TryStrToInt64(AText, v) || v < INT_MIN || v > INT_MAX) return false;
  AValue = static_cast<int>(v);
  return true;
}

int64_t StrToInt64(std::string_view AText) {
  int64_t v;
  if (!TryStrToInt64(AText, v)) throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int StrToInt(std::string_view AText) {
  int v;
  if (!TryStrToInt(AText, v)) throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int StrToIntDef(std::string_view AText, int ADefault) {
  int v;
  return TryStrToInt(AText, v) ? v : ADefault;
}

int64_t StrToInt64Def(std::string_view AText, int64_t ADefault) {
  int64_t v;
  return TryStrToInt64(AText, v) ? v : ADefault;
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
  // Trims both ends, unlike the integer readers, and gives strtod the terminating zero that a
  // string_view need not have.
  std::string s = Trim(AText);
  if (s.empty()) return false;
  const char* begin = s.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE would look like a
  // new one.
  errno = 0;
  double v = std::strtod(begin, &end);
  // A number followed by other text, such as "1.5x", stops short of the end and is refused.
  if (end != begin + s.size() || errno == ERANGE) return false;
  // strtod also accepts "inf", "nan" and hexadecimal floats, which the platform does not.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  AValue = v;
  return true;
}

double StrToFloat(std::string_view AText) {
  double v;
  if (!TryStrToFloat(AText, v)) throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
  return v;
}

std::string UpperCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = UpCase(c);
  return s;
}

std::string LowerCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = LowCase(c);
  return s;
}

// The cast to unsigned char matters: where char is signed, bytes from 128 up, as in UTF-8 text,
// would count as below the blank and be cut off.
std::string Trim(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(b, e - b));
}

std::string TrimLeft(std::string_view AText) {
  size_t b = 0;
  while (b < AText.size() && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  return std::string(AText.substr(b));
}

std::string TrimRight(std::string_view AText) {
  size_t e = AText.size();
  while (e > 0 && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(0, e));
}

// Letters compare as capitals, so "_" sorts after "a". If one text begins the other, the shorter
// comes first: "ab" against "ABC" gives -1.
int CompareText(std::string_view A, std::string_view B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    int a = static_cast<unsigned char>(UpCase(A[i]));
    int b = static_cast<unsigned char>(UpCase(B[i]));
    if (a != b) return a - b;
  }
  return static_cast<int>(A.size()) - static_cast<int>(B.size());
}

int CompareStr(std::string_view A, std::string_view B) {
  int r = A.compare(B);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool SameText(std::string_view A, std::string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }

int Pos(std::string_view ASub, std::string_view AText, int AOffset) {
  if (ASub.empty() || AOffset < 1 || static_cast<size_t>(AOffset) > AText.size()) return 0;
  // The result counts from the start of AText, not from AOffset: "a" in "banana" from 3 gives 4.
  size_t p = AText.find(ASub, static_cast<size_t>(AOffset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(std::string_view AText, int AIndex, int ACount) {
  // Raising AIndex to 1 does not shorten ACount, so index 0 with count 2 still copies two bytes.
  if (AIndex < 1) AIndex = 1;
  if (ACount <= 0 || static_cast<size_t>(AIndex) > AText.size()) return {};
  return std::string(AText.substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount)));
}

std::string StringReplace(std::string_view AText, std::string_view AOld, std::string_view ANew, bool AAll,
                          bool AIgnoreCase) {
  // An empty AOld would match at the same place forever.
  if (AOld.empty()) return std::string(AText);
  // Searches the folded copy but cuts from AText, so the text that is kept retains its case.
  std::string hay = AIgnoreCase ? UpperCase(AText) : std::string(AText);
  std::string needle = AIgnoreCase ? UpperCase(AOld) : std::string(AOld);
  std::string out;
  size_t i = 0;
  while (true) {
    size_t p = hay.find(needle, i);
    if (p == std::string::npos) break;
    out.append(AText.substr(i, p - i));
    out.append(ANew);
    // Continues behind the match in the source, so inserted text is not searched again: "a" to
    // "aa" turns "aba" into "aabaa".
    i = p + AOld.size();
    if (!AAll) break;
  }
  out.append(AText.substr(i));
  return out;
}

std::string QuotedStr(std::string_view AText, char AQuote) {
  std::string s(1, AQuote);
  for (char c : AText) {
    s += c;
    if (c == AQuote) s += c;
  }
  s += AQuote;
  return s;
}

std::string DequotedStr(std::string_view AText, char AQuote) {
  if (AText.size() < 2 || AText.front() != AQuote || AText.back() != AQuote) return std::string(AText);
  std::string s;
  for (size_t i = 1; i + 1 < AText.size(); ++i) {
    s += AText[i];
    // Takes a doubled quote as one. The bound keeps the closing quote out of a pair, so "a""
    // between its outer quotes keeps the single inner one.
    if (AText[i] == AQuote && i + 2 < AText.size() && AText[i + 1] == AQuote) ++i;
  }
  return s;
}

bool StartsText(std::string_view ASub, std::string_view AText) {
  return AText.size() >= ASub.size() && SameText(AText.substr(0, ASub.size()), ASub);
}

bool EndsText(std::string_view ASub, std::string_view AText) {
  // The size test must come first, or the unsigned subtraction would wrap. An empty ASub matches
  // any text.
  return AText.size() >= ASub.size() && SameText(AText.substr(AText.size() - ASub.size()), ASub);
}

} // namespace vorn
