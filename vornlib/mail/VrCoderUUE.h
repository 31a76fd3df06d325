#pragma once
// The uuencode form of a single file inside a text: a "begin" line with the file mode and
// name, data lines that each start with a length character, a zero-length line and "end".
// The decoder finds that framing in any surrounding text, also after a pair of "table"
// lines carrying a coding table of their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/mail/VrCoder3To4.h"

namespace vorn {

/// The uuencode table: the grave accent (value 0), then "!" to "_".
inline constexpr std::string_view UUCodingTable = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

/// Notifications of the UU/XX decoders (besides 5, the file name).
enum : int32_t {
  uuTableFound = 41,
  uuBeginFound = 42,
  uuNoBeginAfterTable = 43,
  uuZeroLine = 44,
  uuEndFound = 45,
  uuPrivilege = 47,
  uuPrivilegeMalformed = 48,
};

/// UU encoder: every output chunk is one line followed by CR LF. The keywords are written
/// in lower case, the only form other decoders accept. Input is buffered 45 bytes at a
/// time, one full data line.
class TVrUUEncoder : public TVr3To4Coder {
public:
  explicit TVrUUEncoder(TComponent* AOwner);

  int32_t Privilege() const { return FPrivilege; }
  void SetPrivilege(int32_t AValue) { FPrivilege = AValue; }
  void Reset() override;

protected:
  /// Writes the "begin" line (once per file).
  virtual void WriteBeginLine();
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  void WriteDataLine(const unsigned char* AData, size_t ACount);
  bool FBeginPending = true;
  int32_t FPrivilege = 644;
};

/// UU decoder. Keywords are matched in any case at the start of a line; a line ends at CR
/// LF, CR or LF. Decoded bytes are output as data, without line breaks. Framing faults and
/// short data lines are recorded in Errors (decoding goes on); a character outside the
/// table raises EVrTableNotFound. After "end" the output stays queued and the decoder looks
/// for the next "begin".
class TVrUUDecoder : public TVr3To4Coder {
public:
  explicit TVrUUDecoder(TComponent* AOwner);

  bool HasErrors() const { return !FErrors.empty(); }
  const std::vector<std::string>& Errors() const { return FErrors; }
  int32_t Privilege() const { return FPrivilege; }
  void Reset() override;

protected:
  /// Handles one line while the "begin" line has not been read yet.
  virtual void ProcessFraming(std::string_view ALine);
  void ProcessFullBuffer() override;
  void ProcessRest() override;
  /// Whether a blank stands for value 0 (old uuencoders wrote blanks, not grave accents).
  virtual bool BlankIsZero() const { return true; }

private:
  enum class TState { Search, Table1, Table2, AfterTable, Data, AfterZero };
  void ProcessLine(std::string_view ALine);
  void ProcessBegin(std::string_view ARest);
  void DecodeDataLine(std::string_view ALine);
  uint8_t Value(char AChar) const;
  void AddError(const std::string& AText) { FErrors.push_back(AText); }

  TState FState = TState::Search;
  std::vector<std::string> FErrors;
  std::string FTableHalf;
  int32_t FPrivilege = 644;
};

/// Registers the UU coders under the transfer encoding "x-uu".
void RegisterCodersUUE(TVrCoderCollection& ARegistry);

} // namespace vorn
