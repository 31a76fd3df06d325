#pragma once
// Table-driven coders: the coding-table coder, the coders that map three bytes to four
// table characters, and Base64 (RFC 2045) built on them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/core/VrException.h"
#include "vornlib/mail/VrCoder.h"

namespace vorn {

/// A character was looked up that is not in the coder's coding table.
VR_DECLARE_EXCEPTION(EVrTableNotFound, EVrException);

/// A coder with a coding table: a character's value is its zero-based position in the
/// table (the first position when it occurs more than once).
class TVrASCIICoder : public TVrCoder {
public:
  explicit TVrASCIICoder(TComponent* AOwner) : TVrCoder(AOwner) { FDecode.fill(-1); }

  virtual void SetCodingTable(const std::string& ATable);
  const std::string& CodingTable() const { return FCodingTable; }
  /// The value of AChar; raises EVrTableNotFound ("Coding table entry not found.") when the
  /// character is not in the table.
  uint8_t TableValue(char AChar) const {
    int16_t v = FDecode[static_cast<unsigned char>(AChar)];
    if (v < 0) ThrowTableNotFound();
    return static_cast<uint8_t>(v);
  }

protected:
  /// Values by character code, -1 for characters outside the table.
  const std::array<int16_t, 256>& DecodeTable() const { return FDecode; }
  [[noreturn]] static void ThrowTableNotFound();

private:
  std::string FCodingTable;
  std::array<int16_t, 256> FDecode;
};

/// Three bytes to four characters of a 64-character table. SetCodingTable keeps the table
/// at 64 characters: a longer text gives its first 64, a shorter one replaces the start.
class TVr3To4Coder : public TVrASCIICoder {
public:
  explicit TVr3To4Coder(TComponent* AOwner) : TVrASCIICoder(AOwner) {}

  void SetCodingTable(const std::string& ATable) override;

protected:
  /// Encodes ACount bytes (a multiple of three) into ACount / 3 * 4 characters at AOut.
  void EncodeGroups(const unsigned char* AIn, size_t ACount, char* AOut) const;
  /// Encodes a last group of one or two bytes into four characters, the missing bits zero.
  void EncodeShortGroup(const unsigned char* AIn, size_t ACount, char* AOut) const;
  /// Decodes four table characters into three bytes; raises EVrTableNotFound.
  void DecodeGroup(const char* AIn, unsigned char* AOut) const;
};

/// Base64 encoder. Its block size is 4095 bytes (a multiple of three, so full blocks never
/// end in a short group); any other block size works too, whole groups being encoded and
/// the one or two bytes left kept for the next block. Output carries no line breaks unless
/// AppendLineBreak is set, which adds CR LF to every chunk.
class TVrBase64Encoder : public TVr3To4Coder {
public:
  static constexpr int32_t DefaultBufferSize = 4095;
  explicit TVrBase64Encoder(TComponent* AOwner);

protected:
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  void EncodeWaiting(bool ALast);
};

/// Base64 decoder. CR and LF are skipped wherever they stand; "=" ends the data (only
/// further "=" and line breaks may follow); a last group of two or three characters, padded
/// or not, gives the one or two whole bytes its bits hold (the unused low bits of its last
/// character are dropped, and one character alone gives none). Any other character outside
/// the alphabet raises
/// EVrTableNotFound. Results do not depend on how the input is cut into pieces.
class TVrBase64Decoder : public TVr3To4Coder {
public:
  explicit TVrBase64Decoder(TComponent* AOwner);

  void Reset() override;
  void SetCodingTable(const std::string& ATable) override;

protected:
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  void DecodeWaiting(std::string& AOut);
  void FlushShortGroup(std::string& AOut);

  // For each position in a group of four, each character's bits already at their place in
  // the three bytes as memory holds them, or a mark in the fourth byte for a character
  // outside the table: a whole group is four look-ups and three ORs.
  std::array<std::array<uint32_t, 256>, 4> FGroupBits{};
  uint32_t FGroup = 0; // characters of the group begun, six bits each
  int FGroupCount = 0;
  bool FPadded = false;
};

/// The Base64 form of a whole string, without line breaks. Never throws.
std::string EncodeStringBase64(std::string_view AText);

/// The RFC 2045 Base64 alphabet.
inline constexpr std::string_view Base64CodingTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Registers this unit's coders (called once by the registry as it is created).
void RegisterCoders3To4(TVrCoderCollection& ARegistry);

} // namespace vorn
