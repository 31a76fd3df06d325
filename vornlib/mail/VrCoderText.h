#pragma once
// Quoted-printable coders (RFC 2045) for text parts.

#include <cstdint>
#include <string>

#include "vornlib/mail/VrCoder.h"

namespace vorn {

/// Quoted-printable encoder. CR LF in the input is a hard line break; every other control
/// or 8-bit byte, "=", and the characters ! " # $ @ [ \ ] ^ ` { | } ~ are written as
/// "=" and two upper-case hex digits; a space or tab before a line break is escaped.
/// Encoded lines longer than 76 characters are cut with a soft line break ("=" CR LF),
/// never inside an escape. The unfinished last line is kept between calls and written
/// by Complete without a line break. Never throws.
class TVrQuotedPrintableEncoder : public TVrCoder {
public:
  explicit TVrQuotedPrintableEncoder(TComponent* AOwner) : TVrCoder(AOwner) {}

  void Reset() override;

protected:
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  /// Encodes ACount waiting bytes; a CR at their end is kept back unless ALast.
  void EncodeWaiting(int32_t ACount, bool ALast);

  std::string FPendingLine; // encoded text after the last line break written
};

/// Quoted-printable decoder. "=" and two hex digits (either case) give one byte, "=" CR LF
/// (a soft line break) gives nothing, any other "=" sequence passes unchanged. An escape
/// cut by the end of a piece continues with the next one; at the end of the input the
/// characters of an unfinished escape are written without the "=". Never throws.
class TVrQuotedPrintableDecoder : public TVrCoder {
public:
  explicit TVrQuotedPrintableDecoder(TComponent* AOwner) : TVrCoder(AOwner) {}

  void Reset() override;

protected:
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  void DecodeWaiting(std::string& AOut);

  char FEscape[2] = {0, 0}; // characters read after a pending "="
  int FEscapeCount = -1;    // -1: no escape pending
};

/// Registers this unit's coders (called once by the registry as it is created).
void RegisterCodersText(TVrCoderCollection& ARegistry);

} // namespace vorn
