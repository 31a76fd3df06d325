#pragma once
// The streaming decoder of a MIME message: fed the message text in pieces of any size, it
// finds header blocks and boundaries, hands each part's body to the decoder the registry
// gives for its content type and transfer encoding, and emits the decoded data together
// with notifications about the structure.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/mail/VrCoder.h"

namespace vorn {

/// A header line or header block longer than the decoder takes.
VR_DECLARE_EXCEPTION(EVrMessageHeaderTooLong, EVrException);

/// Notifications of the message decoder (besides 5, a file name was announced).
enum : int32_t {
  imfHeaderEnd = 21,  // a header block ended (text empty)
  imfHeaderLine = 23, // a logical header line, unfolded (text: the line)
  imfBoundary = 24,   // a delimiter line of a boundary (text: the boundary)
  imfClosing = 25,    // that delimiter was the closing one
  imfEndOfData = 26,  // the end of the input was processed
};

/// The message decoder. Lines end at LF or CR LF. Only a line that begins with "--" and a
/// boundary announced by an enclosing multipart header, followed by nothing but "--" and
/// blanks, is a delimiter, wherever the input is cut; the line break before it belongs to
/// it. A part without header lines is a part with the defaults (text/plain). The epilogue
/// after a closing delimiter is skipped. Blanks inside Base64 lines are skipped. A header
/// line may be at most MaxHeaderLineLength bytes and a header block MaxHeaderBlockLength;
/// longer ones raise EVrMessageHeaderTooLong. A decode failure of a part (EVrTableNotFound)
/// propagates; the decoder is then to be discarded.
class TVrIMFDecoder : public TVrCoder {
public:
  static constexpr size_t MaxHeaderLineLength = 64 * 1024;
  static constexpr size_t MaxHeaderBlockLength = 1024 * 1024;

  explicit TVrIMFDecoder(TComponent* AOwner);
  ~TVrIMFDecoder() override;

  void Reset() override;

  /// The content type and transfer encoding of the part being read (as in its header).
  const std::string& ContentType() const { return FContentType; }
  const std::string& TransferEncoding() const { return FTransferEncoding; }

protected:
  void ProcessFullBuffer() override;
  void ProcessRest() override;

private:
  enum class TState { Header, Body, Epilogue };
  void ProcessText(bool AFinal);
  size_t ProcessBodyRun(size_t AStart);
  void ProcessLine(std::string_view ALine, std::string_view AEnd);
  void ProcessHeaderLine(std::string_view ALine);
  void ProcessLogicalLine();
  void EndHeader();
  void ProcessBodyLine(std::string_view ALine, std::string_view AEnd);
  bool MatchDelimiter(std::string_view ALine, size_t& AIndex, bool& AClosing) const;
  void FeedInner(std::string_view AText);
  void FinishInner();

  TState FState = TState::Header;
  std::string FCarry;      // an incomplete line
  bool FMidLine = false;   // FCarry continues a line whose start was already handled
  std::string FPending;    // the logical header line being gathered
  size_t FHeaderBytes = 0; // of the header block being read
  std::string FContentType;
  std::string FTransferEncoding;
  std::string FDispositionName;         // the "filename" of a Content-Disposition
  std::string FTypeName;                // the "name" of a Content-Type
  std::vector<std::string> FBoundaries; // the open multiparts, innermost last
  std::string FHeldLineEnd;             // the line end of the last body line, given once more follows
  bool FStripBlanks = false;
  std::unique_ptr<TVrCoder> FInner;
};

/// The parameter AName of a header value such as a Content-Type ("name", "boundary"):
/// quoted or a token ending at ";" or a blank; empty when absent. The extended forms of a
/// name that is not ASCII (AName*=charset''%XX..., or continued as AName*0*=, AName*1=, ...)
/// are preferred and give the name's bytes as they were encoded.
std::string HeaderParameter(std::string_view AValue, std::string_view AName);

/// Registers the message decoder ("text/", "8bit").
void RegisterCodersIMF(TVrCoderCollection& ARegistry);

} // namespace vorn
