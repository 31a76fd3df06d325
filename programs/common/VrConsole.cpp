/*
 * Escapes text and writes it as output lines to one of the two standard streams. Both writers go
 * through one routine that splits the text first and escapes each part afterwards, so a line break
 * it honours is never escaped itself.
 */
#include "programs/common/VrConsole.h"

#include <cstdio>
#include <mutex>

namespace vorn {

std::string VrEscapeControlCharacters(std::string_view AText) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(AText.size());
  const auto escape = [&](unsigned char AByte) {
    out += "\\x";
    out += kHex[AByte >> 4];
    out += kHex[AByte & 15];
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    // U+0080 to U+009F take two bytes in UTF-8: C2 9B becomes "\xc2\x9b", while C2 A9 is printable
    // and passes unchanged.
    const bool c1 = c == 0xC2 && i + 1 < AText.size() && static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(AText[i + 1]) <= 0x9F;
    if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(AText[++i]));
    } else if ((c < ' ' && c != '\t') || c == 0x7F) {
      escape(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Writes each line of AText (ALines false: AText as one line) to AFile, escaped.
void WriteEscapedLines(std::FILE* AFile, std::string_view AText, bool ALines) {
  // One lock for both streams keeps the lines of concurrent calls from mixing.
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  size_t start = 0;
  while (true) {
    const size_t end = ALines ? AText.find_first_of("\r\n", start) : std::string_view::npos;
    const std::string part = VrEscapeControlCharacters(
        AText.substr(start, end == std::string_view::npos ? end : end - start));
    std::fwrite(part.data(), 1, part.size(), AFile);
    std::fputc('\n', AFile);
    if (end == std::string_view::npos) break;
    // CR LF counts as one break, and a final break adds no empty line: "a\r\nb\n" gives "a" and
    // "b". Empty text still writes one empty line.
    start = end + (AText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (start >= AText.size()) break;
  }
  std::fflush(AFile);
}

} // namespace

void VrWriteStdoutLine(const std::string& ALine) { WriteEscapedLines(stdout, ALine, false); }

void VrWriteStderrText(const std::string& AText) { WriteEscapedLines(stderr, AText, true); }

} // namespace vorn
