/*
 * Encodes and decodes quoted-printable text block by block. In both coders the full-buffer handler
 * and the rest handler share one routine that works through the base coder's buffer, sets its fill
 * anew and passes non-empty results to OutputData. What a block leaves open is carried into the
 * next: the encoder keeps its unfinished output line and a CR at the block's end, the decoder a
 * begun escape. Reset drops the carried line or escape, so that it cannot leak into another text.
 */
#include "vornlib/mail/VrCoderText.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vorn {

namespace {

enum TQPClass : uint8_t { qpLiteral, qpEscape, qpCR };

// LF has no class of its own: after a CR the encoder takes both together, and a lone LF falls
// under c < 32 and becomes "=0A". A space stays literal here and is escaped only at the end of a
// line or of the data, while a tab is escaped everywhere.
constexpr std::array<uint8_t, 256> MakeQPClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = (c < 32 || c > 126) ? qpEscape : qpLiteral;
  for (char c : std::string_view("=!\"#$@[]\\^`{|}~")) t[static_cast<unsigned char>(c)] = qpEscape;
  t['\r'] = qpCR;
  return t;
}
constexpr std::array<uint8_t, 256> kQPClasses = MakeQPClasses();
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Longest encoded line before a soft break is needed; with the "=" it makes 76.
constexpr size_t kMaxLine = 75;

// Lower-case digits are accepted too, although the encoder writes upper case only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The encoded text of one call, with the current (unbroken) line tracked from LineStart.
struct TQPOutput {
  std::string Text;
  size_t LineStart = 0;

  size_t LineLength() const { return Text.size() - LineStart; }
  void BreakIfLong() {
    if (LineLength() <= kMaxLine) return;
    // Cut before an escape that would otherwise be split by the break.
    const char* s = Text.data() + LineStart;
    // The line holds 76 to 78 characters here, so these indexes are in range. With 74 letters and
    // then an escape it has 77: s[74] is "=", so the letters stay and the escape opens the next
    // line. "=" marks an escape reliably because a literal "=" is itself escaped.
    size_t n = s[72] == '=' ? 72 : s[73] == '=' ? 73 : s[74] == '=' ? 74 : 75;
    Text.insert(LineStart + n, "=\r\n");
    LineStart += n + 3;
  }
  void Escape(unsigned char c) {
    const char e[3] = {'=', kHexDigits[c >> 4], kHexDigits[c & 15]};
    Text.append(e, 3);
    BreakIfLong();
  }
  void EscapeTrailingBlank() {
    // The length test also keeps back() from being called on an empty text.
    if (LineLength() > 0 && Text.back() == ' ') {
      Text.pop_back();
      Escape(' ');
    }
  }
  void HardBreak() {
    EscapeTrailingBlank();
    Text += "\r\n";
    LineStart = Text.size();
  }
};

} // namespace

// --- TVrQuotedPrintableEncoder ---

void TVrQuotedPrintableEncoder::Reset() {
  TVrCoder::Reset();
  FPendingLine.clear();
}

void TVrQuotedPrintableEncoder::EncodeWaiting(int32_t ACount, bool ALast) {
  const auto* p = reinterpret_cast<const unsigned char*>(Buffer());
  const size_t n = static_cast<size_t>(ACount);
  TQPOutput out;
  // The carried line comes first with LineStart at 0, so its length counts towards the limit.
  out.Text = std::move(FPendingLine);
  out.Text.reserve(out.Text.size() + n + n / 8 + 16);
  bool keepCR = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    switch (kQPClasses[c]) {
    case qpLiteral: {
      size_t end = i + 1;
      while (end < n && kQPClasses[p[end]] == qpLiteral) ++end;
      // The line has at most 75 characters here, so take is at least 1 and the loop advances.
      // After 70 characters it takes up to 6, and the resulting 76 trigger the break.
      while (i < end) {
        // Fill the line up to one past the limit, so that the break rule sees it.
        const size_t take = std::min(end - i, kMaxLine + 1 - out.LineLength());
        out.Text.append(reinterpret_cast<const char*>(p + i), take);
        i += take;
        out.BreakIfLong();
      }
      break;
    }
    case qpEscape:
      out.Escape(c);
      ++i;
      break;
    case qpCR:
      if (i + 1 < n && p[i + 1] == '\n') {
        out.HardBreak();
        i += 2;
      } else if (i + 1 == n && !ALast) {
        keepCR = true; // its LF may open the next block
        ++i;
      } else {
        out.Escape(c);
        ++i;
      }
      break;
    }
  }
  if (ALast) {
    out.EscapeTrailingBlank();
    out.LineStart = out.Text.size();
  } else {
    // The open line is withheld because what follows decides whether its last blank needs escaping
    // and where it is cut.
    FPendingLine.assign(out.Text, out.LineStart, std::string::npos);
    out.Text.resize(out.LineStart);
  }
  // A kept CR is read again from the front of the buffer, so it is counted with the next block.
  CountConsumed(n - (keepCR ? 1 : 0));
  if (keepCR) {
    Buffer()[0] = '\r';
    SetBufferFill(1);
  } else {
    SetBufferFill(0);
  }
  if (!out.Text.empty()) OutputData(std::move(out.Text));
}

void TVrQuotedPrintableEncoder::ProcessFullBuffer() { EncodeWaiting(BufferFill(), false); }

void TVrQuotedPrintableEncoder::ProcessRest() {
  SetFinished(true);
  EncodeWaiting(BufferFill(), true);
}

// --- TVrQuotedPrintableDecoder ---

void TVrQuotedPrintableDecoder::Reset() {
  TVrCoder::Reset();
  // -1 means outside an escape; 0 or 1 is the number of characters gathered after "=".
  FEscapeCount = -1;
}

void TVrQuotedPrintableDecoder::DecodeWaiting(std::string& AOut) {
  const char* p = Buffer();
  const size_t n = static_cast<size_t>(BufferFill());
  // The output can outgrow the block by two bytes: a malformed escape whose "=" and first
  // character came earlier is given back whole.
  AOut.reserve(n + 3);
  size_t i = 0;
  while (i < n) {
    if (FEscapeCount >= 0) {
      FEscape[FEscapeCount++] = p[i++];
      if (FEscapeCount < 2) continue;
      FEscapeCount = -1;
      const int hi = HexValue(FEscape[0]), lo = HexValue(FEscape[1]);
      // "=C3" gives 12 * 16 + 3 = 195. "=" before CR LF is a soft break and yields nothing; any
      // other pair goes out unchanged behind its "=".
      if (hi >= 0 && lo >= 0) AOut += static_cast<char>((hi << 4) | lo);
      else if (FEscape[0] != '\r' || FEscape[1] != '\n') {
        AOut += '=';
        AOut.append(FEscape, 2);
      }
      continue;
    }
    const void* eq = std::memchr(p + i, '=', n - i);
    const size_t end = eq ? static_cast<size_t>(static_cast<const char*>(eq) - p) : n;
    AOut.append(p + i, end - i);
    i = end;
    if (i < n) {
      FEscapeCount = 0;
      ++i;
    }
  }
  CountConsumed(n);
  SetBufferFill(0);
}

void TVrQuotedPrintableDecoder::ProcessFullBuffer() {
  std::string out;
  DecodeWaiting(out);
  if (!out.empty()) OutputData(std::move(out));
}

void TVrQuotedPrintableDecoder::ProcessRest() {
  SetFinished(true);
  std::string out;
  DecodeWaiting(out);
  if (FEscapeCount > 0) out.append(FEscape, static_cast<size_t>(FEscapeCount));
  FEscapeCount = -1;
  if (!out.empty()) OutputData(std::move(out));
}

void RegisterCodersText(TVrCoderCollection& ARegistry) {
  // The encoding name is in lower case, the form in which TVrIMFDecoder passes it to FindCoder.
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrQuotedPrintableEncoder), ckEncoder, 8, "", "quoted-printable");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrQuotedPrintableDecoder), ckDecoder, 8, "", "quoted-printable");
}

} // namespace vorn
