/*
 * Builds text from a pattern with % placeholders and a list of typed arguments. Format copies
 * literal text up to the next %, reads the optional index, alignment, width and precision, takes
 * one argument, converts it by its type letter and hands the piece to Pad. A bad pattern, a
 * missing argument or one of the wrong kind ends in FormatError, which throws, so no partial text
 * is returned. Floating-point output is shared with FloatToStr through FormatFloatSpec.
 */
#include "vornlib/rtl/VrFormat.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

namespace {

[[noreturn]] void FormatError(std::string_view APattern) {
  throw EConvertError("Format '" + std::string(APattern) + "' invalid or incompatible with argument");
}

std::string Pad(std::string AText, int AWidth, bool ALeft) {
  // The width is a minimum: longer text passes through uncut.
  if (AWidth > 0 && static_cast<int>(AText.size()) < AWidth) {
    std::string fill(static_cast<size_t>(AWidth) - AText.size(), ' ');
    AText = ALeft ? AText + fill : fill + AText;
  }
  return AText;
}

std::string FormatFloatSpec(char AType, int APrec, double AValue) {
  char buf[512];
  switch (AType) {
  case 'f':
    // The cap of 100 decimals keeps the longest double, about 309 digits before the point, within
    // the 512 bytes.
    std::snprintf(buf, sizeof buf, "%.*f", APrec < 0 ? 2 : std::min(APrec, 100), AValue);
    return buf;
  case 'e':
    std::snprintf(buf, sizeof buf, "%.*E", APrec < 0 ? 14 : std::min(APrec, 100), AValue);
    return buf;
  case 'n': {
    std::snprintf(buf, sizeof buf, "%.*f", APrec < 0 ? 2 : std::min(APrec, 100), AValue);
    std::string s = buf;
    size_t start = (s[0] == '-') ? 1 : 0;
    size_t dot = s.find('.');
    size_t intEnd = dot == std::string::npos ? s.size() : dot;
    // Works from right to left so that positions still to come do not shift: "1234567.89" becomes
    // "1234,567.89", then "1,234,567.89". Starting after the minus sign prevents "-,123".
    for (size_t i = intEnd; i > start + 3; i -= 3) s.insert(i - 3, ",");
    return s;
  }
  default: // g
    std::snprintf(buf, sizeof buf, "%.*G", APrec < 0 ? 15 : std::min(APrec, 100), AValue);
    return buf;
  }
}

} // namespace

std::string Format(std::string_view APattern, TVarRecs AArgs) { return Format(APattern, std::vector<TVarRec>(AArgs)); }

std::string Format(std::string_view APattern, const std::vector<TVarRec>& AArgs) {
  std::string out;
  out.reserve(APattern.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = APattern.size();
  auto nextArg = [&]() -> const TVarRec& {
    if (argIndex >= AArgs.size()) FormatError(APattern);
    // The position moves on after each use, so "%1:s %s" takes arguments 1 and 2, counted from 0.
    return AArgs[argIndex++];
  };
  // Reads digits or takes a `*` from the arguments. When it returns false AValue is untouched, and
  // the callers rely on that to keep their defaults.
  auto readNumber = [&](int& AValue) -> bool {
    if (i < n && APattern[i] == '*') {
      const TVarRec& a = nextArg();
      if (!a.IsInteger()) FormatError(APattern);
      AValue = static_cast<int>(a.AsInteger());
      ++i;
      return true;
    }
    if (i >= n || APattern[i] < '0' || APattern[i] > '9') return false;
    int v = 0;
    while (i < n && APattern[i] >= '0' && APattern[i] <= '9') {
      // The limit also keeps v * 10 from overflowing on a long run of digits.
      v = std::min(v * 10 + (APattern[i] - '0'), 100000);
      ++i;
    }
    AValue = v;
    return true;
  };
  while (i < n) {
    char c = APattern[i];
    if (c != '%') {
      size_t next = APattern.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(APattern.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i < n && APattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:][-][width][.prec]type
    // What looked like an index may be the width: then neither its text nor a `*`
    // argument it took is used up.
    size_t save = i;
    size_t saveArg = argIndex;
    int number = 0;
    if (readNumber(number) && i < n && APattern[i] == ':') {
      if (number < 0) FormatError(APattern);
      argIndex = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
      argIndex = saveArg;
    }
    bool left = false;
    if (i < n && APattern[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int prec = -1;
    if (i < n && APattern[i] == '.') {
      ++i;
      // A bare "." means precision 0, while -1 stands for no precision given and selects the
      // default of each type.
      prec = 0;
      readNumber(prec);
    }
    if (i >= n) FormatError(APattern);
    char type = LowCase(APattern[i]);
    ++i;
    const TVarRec& arg = nextArg();
    std::string piece;
    switch (type) {
    case 'd':
    case 'u': {
      if (!arg.IsInteger()) FormatError(APattern);
      int64_t v = arg.AsInteger();
      // An unsigned -1 is shown as the 32-bit value 4294967295.
      if (type == 'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
      // Negating as unsigned also works for the smallest int64_t, whose positive counterpart does
      // not fit the signed type.
      std::string digits = std::to_string(v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      if (prec > 0 && static_cast<int>(digits.size()) < prec)
        digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
      // The sign goes on after the zeros, so "%.5d" with -42 gives "-00042".
      piece = (v < 0 ? "-" : "") + digits;
      break;
    }
    case 'x': {
      if (!arg.IsInteger()) FormatError(APattern);
      // The platform prints hexadecimal in capitals for %x and %X alike, and a negative
      // value that fits 32 bits as the 32-bit integer it was.
      int64_t v = arg.AsInteger();
      uint64_t bits = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
      piece = IntToHex(bits, prec > 0 ? prec : 1);
      break;
    }
    case 's':
      if (!arg.IsText()) FormatError(APattern);
      piece = arg.AsText();
      // For text the precision is a maximum length: "%.3s" cuts "abcdef" to "abc".
      if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(static_cast<size_t>(prec));
      break;
    case 'f':
    case 'e':
    case 'g':
    case 'n':
      if (arg.IsFloat()) piece = FormatFloatSpec(type, prec, arg.AsFloat());
      else if (arg.IsInteger()) piece = FormatFloatSpec(type, prec, static_cast<double>(arg.AsInteger()));
      else FormatError(APattern);
      break;
    default:
      FormatError(APattern);
    }
    out += Pad(std::move(piece), width, left);
  }
  return out;
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". Large values
// switch to an exponent, such as "1E+20".
std::string FloatToStr(double AValue) { return FormatFloatSpec('g', 15, AValue); }

} // namespace vorn
