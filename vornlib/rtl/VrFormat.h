#pragma once
// Format with `%s`/`%d` patterns over a list of integer, floating-point and text arguments,
// and the floating-point text it writes.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

/// One argument of Format: an integer, a floating-point number or a text.
class TVarRec {
public:
  TVarRec(int v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(long long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(double v) : FValue(v) {}
  TVarRec(char v) : FValue(std::string(1, v)) {}
  TVarRec(const char* v) : FValue(std::string(v ? v : "")) {}
  TVarRec(std::string v) : FValue(std::move(v)) {}
  TVarRec(std::string_view v) : FValue(std::string(v)) {}

  bool IsInteger() const { return std::holds_alternative<int64_t>(FValue); }
  bool IsFloat() const { return std::holds_alternative<double>(FValue); }
  bool IsText() const { return std::holds_alternative<std::string>(FValue); }
  int64_t AsInteger() const { return std::get<int64_t>(FValue); }
  double AsFloat() const { return std::get<double>(FValue); }
  const std::string& AsText() const { return std::get<std::string>(FValue); }

private:
  std::variant<int64_t, double, std::string> FValue;
};

using TVarRecs = std::initializer_list<TVarRec>;

/// Formats APattern with AArgs: `%s` (text), `%d` (integer), `%u`, `%x`/`%X` (hexadecimal),
/// `%f`, `%e`, `%g`, `%n` (floating point), `%%`, with optional index `%1:s`, `-` for
/// left alignment, a width and a precision (`*` takes them from the arguments).
/// Arguments the pattern does not use are ignored; a missing argument or one of the wrong
/// kind raises EConvertError. `%x` prints capitals, and a negative value that fits 32 bits
/// as the 32-bit integer it was ("FFFFFFFF" for -1).
std::string Format(std::string_view APattern, TVarRecs AArgs);
std::string Format(std::string_view APattern, const std::vector<TVarRec>& AArgs);

/// The shortest text of AValue with up to 15 significant digits (Format's `%g`).
std::string FloatToStr(double AValue);

} // namespace vorn
