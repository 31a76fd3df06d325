/*
 * Converts header text to and from RFC 2047 encoded words, and Shift_JIS to and from ISO-2022-JP.
 * For encoding, AppendHeaderText settles the charset, EncodeWith gathers the words that need it
 * into runs, and TRunWriter writes each run straight into the shared output, keeping track of the
 * column so that lines stay within their limit. For decoding, DecodeHeaderText looks for encoded
 * words, decodes those of the charsets it reads and copies the rest. The address functions apply
 * this to the display name and leave the mailbox unencoded.
 */
#include "vornlib/mail/VrHeaderCoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/mail/VrEMailAddress.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

// The greatest length of one encoded word, its "=?" and "?=" included.
constexpr size_t kMaxWord = 75;
constexpr size_t kMaxLine = 76; // a line holding encoded words, its fold's blank included
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A fold of CR LF and a space, which the header list keeps as a line break of its own.
constexpr std::string_view kFold = "?=\r\n ";
constexpr std::string_view kJisKanji = "\x1B$B";
constexpr std::string_view kJisAscii = "\x1B(B";

// A plain char may be signed; without this cast a byte such as 0xE9 could become a negative table
// index.
inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
inline bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsCtl8(unsigned char c) { return c < 32 || c >= 127; }

// Byte classes of one encoding call: bit 0 = forces the word to be encoded (control, 8-bit
// or special), bit 1 = escaped by Q.
struct TByteClasses {
  std::array<uint8_t, 256> Bits{};
  TByteClasses(const TVrByteSet& ASpecials) {
    for (int c = 0; c < 256; ++c) {
      const bool force = IsCtl8(static_cast<unsigned char>(c)) || ASpecials[static_cast<size_t>(c)];
      // A byte that forces encoding gets the value 3, since Q must escape it too. "=", "?" and "_"
      // get 2: they are harmless in plain text but have a meaning of their own inside a Q word.
      Bits[static_cast<size_t>(c)] = (force ? 1 : 0) | ((force || c == '=' || c == '?' || c == '_') ? 2 : 0);
    }
  }
  bool Forces(unsigned char c) const { return Bits[c] & 1; }
  bool QEscapes(unsigned char c) const { return Bits[c] & 2; }
};

// How the bytes of a charset are cut into characters, so that a word never ends inside one.
enum class TCharCut : uint8_t { Single, DoubleByte, Utf8, Jis };

TCharCut CharCutOf(std::string_view ACharSet) {
  if (SameText(ACharSet, "UTF-8")) return TCharCut::Utf8;
  if (SameText(ACharSet, "ISO-2022-JP")) return TCharCut::Jis;
  for (std::string_view dbcs : {"GB2312", "GBK", "GB18030", "Big5", "EUC-KR", "Shift_JIS", "EUC-JP", "EUC-TW"})
    if (SameText(ACharSet, dbcs)) return TCharCut::DoubleByte;
  return TCharCut::Single;
}

size_t Utf8Length(unsigned char ALead) {
  // A stray continuation byte (0x80 to 0xBF) counts as one character, so text that is not proper
  // UTF-8 still moves the caller forward.
  if (ALead < 0xC0) return 1;
  if (ALead < 0xE0) return 2;
  if (ALead < 0xF0) return 3;
  return 4;
}

// The encoded words of one run, written straight into the output.
class TRunWriter {
public:
  TRunWriter(std::string& AOut, const TByteClasses& AClasses, char AEncoding, std::string_view ACharSet,
             bool ALineAware)
      : FOut(AOut), FClasses(AClasses), FQ(AEncoding == 'Q' || AEncoding == 'q'), FLineAware(ALineAware) {
    FBegin.reserve(ACharSet.size() + 6);
    FBegin += "=?";
    FBegin += ACharSet;
    FBegin += '?';
    FBegin += FQ ? 'Q' : 'B';
    FBegin += '?';
    FCut = CharCutOf(ACharSet);
  }

  /// Writes the run's words; AColumn is the column the output has reached on its line and
  /// is updated. A first word that would have too little room on the line goes to a new one,
  /// folded at the blank before it.
  void Write(std::string_view ARun, size_t& AColumn, size_t AFoldable) {
    // The overhead is what a word costs before any text. For "=?UTF-8?B?" and the closing "?=" it
    // is 12, which leaves 63 of 75 characters: 15 whole Base64 groups, or 45 bytes.
    const size_t overhead = FBegin.size() + 2;
    FLimit = kMaxWord;
    if (FLineAware) {
      // With an overhead of 12, a run that would start beyond column 52 moves to a new line. The
      // break goes in front of the blank already written, which becomes the first character of the
      // continuation line, hence column 1. The test against AFoldable requires some text before
      // that blank, so that no line consists of white space alone.
      if (AColumn + overhead + 12 > kMaxLine && FOut.size() > AFoldable && IsWhite(U(FOut.back()))) {
        FOut.insert(FOut.size() - 1, "\r\n");
        AColumn = 1;
      }
      // The first word shares its line with what stands before it: from column 30 it may be 46
      // characters long. When even a new line lacks the room, as with a very long charset name,
      // the limit stays at 75.
      if (AColumn + overhead + 12 <= kMaxLine) FLimit = std::min(kMaxWord, kMaxLine - AColumn);
    }
    // Taken after the insertion above, so that the difference in size below counts the new words
    // alone.
    const size_t start = FOut.size();
    FOut += FBegin;
    if (FQ) WriteQ(ARun);
    else WriteB(ARun);
    FOut += "?=";
    // A break found at or after start comes from a Fold in this run, and the column is counted
    // from there; an older break leaves the column to grow by the length written.
    const size_t lastBreak = FOut.rfind('\n');
    AColumn = lastBreak == std::string::npos || lastBreak < start ? AColumn + FOut.size() - start
                                                                  : FOut.size() - lastBreak - 1;
  }

private:
  // The length of the character (or escape sequence) at APos; a cut sequence ends the text.
  size_t CharAt(std::string_view ARun, size_t APos, bool& AKanji) const {
    // AKanji carries the ISO-2022-JP mode from one character to the next. It changes at an escape
    // sequence and nowhere else, so the caller must pass the characters in order and keep the flag
    // between calls.
    const size_t left = ARun.size() - APos;
    const unsigned char c = U(ARun[APos]);
    switch (FCut) {
    case TCharCut::Utf8:
      return std::min(Utf8Length(c), left);
    case TCharCut::DoubleByte:
      return c >= 0x81 && left >= 2 ? 2 : 1;
    case TCharCut::Jis:
      if (c == 0x1B) {
        if (left >= 3) {
          if (ARun[APos + 1] == '$') AKanji = true;
          else if (ARun[APos + 1] == '(') AKanji = false;
        }
        return std::min<size_t>(3, left);
      }
      // In kanji mode two bytes make one character. A control byte or a single byte at the end is
      // taken alone.
      return AKanji && left >= 2 && !IsCtl8(c) ? 2 : 1;
    case TCharCut::Single:
      break;
    }
    return 1;
  }

  void Fold() {
    FOut += kFold;
    FOut += FBegin;
    // The continuation line starts with one blank, so a word of 75 characters ends exactly at the
    // line limit of 76.
    FLimit = kMaxWord;
  }

  void WriteQ(std::string_view ARun) {
    const size_t overhead = FBegin.size() + 2;
    size_t used = overhead;
    bool kanji = false;
    for (size_t pos = 0; pos < ARun.size();) {
      const bool wasKanji = kanji;
      const size_t n = CharAt(ARun, pos, kanji);
      size_t encoded = 0;
      // Counts what AppendQ will write: 3 for an escaped byte, 1 for any other and for a space,
      // which becomes "_". A two-byte UTF-8 letter therefore costs 6 and is kept together.
      for (size_t i = 0; i < n; ++i) encoded += FClasses.QEscapes(U(ARun[pos + i])) && ARun[pos + i] != ' ' ? 3 : 1;
      // Room is held back for the escape that must return a word to ASCII when it is broken off in
      // kanji mode.
      const size_t closing = kanji && FCut == TCharCut::Jis ? 9 : 0; // ESC ( B, escaped
      // The first condition means that the word already holds something. A character too long for
      // an empty word is written anyway; folding there would just leave an empty word behind.
      if (used > overhead && used + encoded + closing > FLimit) {
        // Each encoded word must start and end in ASCII mode, as a reader may decode it on its
        // own. A word cut in kanji mode is closed with ESC ( B before the fold, and the next one
        // opens with ESC $ B unless the run itself goes on with an escape.
        if (wasKanji) AppendQ(kJisAscii);
        Fold();
        used = overhead;
        if (wasKanji && !(n == 3 && ARun[pos] == 0x1B)) used += AppendQ(kJisKanji);
      }
      used += AppendQ(ARun.substr(pos, n));
      pos += n;
    }
  }

  size_t AppendQ(std::string_view ABytes) {
    size_t written = 0;
    for (char ch : ABytes) {
      const unsigned char c = U(ch);
      // The space is tested first because it has a one-character form. A real "_" in the text is
      // escaped as "=5F", so the two cannot be confused when read back.
      if (c == ' ') {
        FOut += '_';
        ++written;
      } else if (FClasses.QEscapes(c)) {
        FOut += '=';
        FOut += kHexDigits[c >> 4];
        FOut += kHexDigits[c & 15];
        written += 3;
      } else {
        FOut += ch;
        ++written;
      }
    }
    return written;
  }

  // Every started group of 3 bytes gives 4 characters: 45 bytes give 60, and 46 give 64.
  static size_t Base64Length(size_t ABytes) { return (ABytes + 2) / 3 * 4; }

  void WriteB(std::string_view ARun) {
    const size_t overhead = FBegin.size() + 2;
    std::string word; // the bytes of the word being filled
    bool kanji = false;
    size_t pos = 0;
    size_t wordStart = 0; // start of the run's bytes in word, when word is a plain slice
    bool sliced = true;   // word is ARun[wordStart, pos): no escape added
    // As long as no escape has to be added, the bytes are encoded directly from ARun without a
    // copy; word is used from the point where an ISO-2022-JP escape must be put in.
    auto flush = [&]() {
      if (sliced) AppendBase64(ARun.substr(wordStart, pos - wordStart));
      else AppendBase64(word);
    };
    while (pos < ARun.size()) {
      const bool wasKanji = kanji;
      const size_t n = CharAt(ARun, pos, kanji);
      const size_t have = sliced ? pos - wordStart : word.size();
      const size_t closing = kanji && FCut == TCharCut::Jis ? 3 : 0;
      // Base64 length grows by whole groups, so the test computes the length with the new
      // character included. For UTF-8 and the full limit, 45 bytes give 12 + 60 = 72 and fit,
      // while 46 would give 76 and start a new word.
      if (have > 0 && overhead + Base64Length(have + n + closing) > FLimit) {
        if (wasKanji) {
          // The slice is copied first, since the closing escape is not part of ARun.
          if (sliced) word.assign(ARun.substr(wordStart, pos - wordStart));
          word += kJisAscii;
          sliced = false;
        }
        // At this point pos still marks the character that did not fit, so the slice ends just
        // before it. Moving pos or wordStart earlier would encode the wrong bytes.
        flush();
        Fold();
        word.clear();
        if (wasKanji && !(n == 3 && ARun[pos] == 0x1B)) {
          word += kJisKanji;
          sliced = false;
        } else {
          sliced = true;
          wordStart = pos;
        }
      }
      if (!sliced) word.append(ARun.substr(pos, n));
      pos += n;
    }
    flush();
  }

  void AppendBase64(std::string_view ABytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
    size_t n = ABytes.size();
    for (; n >= 3; n -= 3, p += 3) {
      const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
      FOut.append(quad, 4);
    }
    // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (n > 0) {
      const uint32_t v = (uint32_t{p[0]} << 16) | (n > 1 ? uint32_t{p[1]} << 8 : 0);
      FOut += kBase64[v >> 18];
      FOut += kBase64[(v >> 12) & 63];
      FOut += n > 1 ? kBase64[(v >> 6) & 63] : '=';
      FOut += '=';
    }
  }

  // Both references must outlive the writer. The caller appends plain text to the same string
  // between two calls of Write.
  std::string& FOut;
  const TByteClasses& FClasses;
  bool FQ;
  bool FLineAware; // the column where the text starts is known
  TCharCut FCut = TCharCut::Single;
  std::string FBegin;
  size_t FLimit = kMaxWord; // the length the current word may reach
};

// Whitespace that stays outside encoded words; a line break there would end the header line.
void AppendPlain(std::string& AOut, std::string_view AText) {
  for (char c : AText) AOut += (c == '\r' || c == '\n') ? ' ' : c;
}

// Cuts the text into white space and words and joins neighbouring words that need encoding into
// one run, the white space between them included, because a reader drops white space between two
// encoded words. In "Le café déjà vu" the run is "café déjà"; "Le " and " vu" stay plain.
void EncodeWith(std::string& out, std::string_view AText, const TByteClasses& AClasses, char AEncoding,
                std::string_view ACharSet, size_t AColumn) {
  out.reserve(out.size() + AText.size() + AText.size() / 2 + 16);
  const size_t foldable = out.size() + 1; // never fold before the text's first byte
  size_t column = AColumn;
  auto plain = [&](std::string_view APlain) {
    AppendPlain(out, APlain);
    // AppendPlain writes one byte for each byte it reads, so the input size is also the growth of
    // the column.
    column += APlain.size();
  };
  // A starting column of 0 means that the position is not known. The writer then does not measure
  // the line and limits the length of the words alone.
  TRunWriter writer(out, AClasses, AEncoding, ACharSet, AColumn > 0);
  const size_t n = AText.size();
  size_t pos = 0;
  size_t runStart = std::string_view::npos;
  while (pos < n) {
    const size_t whiteStart = pos;
    while (pos < n && IsWhite(U(AText[pos]))) ++pos;
    const size_t wordStart = pos;
    bool forces = false;
    while (pos < n && !IsWhite(U(AText[pos]))) forces |= AClasses.Forces(U(AText[pos++]));
    if (forces) {
      if (runStart == std::string_view::npos) {
        plain(AText.substr(whiteStart, wordStart - whiteStart));
        runStart = wordStart;
      }
    } else {
      // The run ends before the white space, which is then written plain. White space at the end
      // of the text arrives here as an empty word that forces nothing, so it closes the run in the
      // same way.
      if (runStart != std::string_view::npos) {
        writer.Write(AText.substr(runStart, whiteStart - runStart), column, foldable);
        runStart = std::string_view::npos;
      }
      plain(AText.substr(whiteStart, pos - whiteStart));
    }
  }
  if (runStart != std::string_view::npos) writer.Write(AText.substr(runStart), column, foldable);
}

// --- Shift_JIS and ISO-2022-JP ---

// Full-width JIS X 0208 forms of the half-width katakana 0xA1..0xDF.
constexpr std::array<uint16_t, 63> kHalfWidthKana = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// The voiced form of a half-width kana, 0 when it has none.
uint16_t VoicedKana(unsigned char AKana) {
  if (AKana == 0xB3) return 0x2574; // U with the voiced mark
  // In these two ranges the voiced form directly follows the plain one in JIS X 0208: 0xB6 is
  // 0x252B and its voiced form 0x252C.
  if ((AKana >= 0xB6 && AKana <= 0xC4) || (AKana >= 0xCA && AKana <= 0xCE)) return kHalfWidthKana[AKana - 0xA1] + 1;
  return 0;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = -1;
  // Derived from the encoder's own alphabet, so that the two directions cannot disagree; -1 marks
  // a byte outside it.
  for (size_t i = 0; i < kBase64.size(); ++i) v[static_cast<unsigned char>(kBase64[i])] = static_cast<int8_t>(i);
  return v;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

void DecodeQ(std::string_view AText, std::string& AOut) {
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '_') {
      // "=" is an escape only with two hex digits after it: "=E9" gives the byte 0xE9, while "a=4"
      // passes as it is.
      AOut += ' ';
    } else if (c == '=' && i + 2 < AText.size() && HexValue(U(AText[i + 1])) >= 0 && HexValue(U(AText[i + 2])) >= 0) {
      AOut += static_cast<char>(HexValue(U(AText[i + 1])) * 16 + HexValue(U(AText[i + 2])));
      i += 2;
    } else {
      AOut += c;
    }
  }
}

void DecodeB(std::string_view AText, std::string& AOut) {
  while (!AText.empty() && AText.back() == '=') AText.remove_suffix(1);
  uint32_t group = 0;
  int count = 0;
  for (char c : AText) {
    const int8_t v = kBase64Values[U(c)];
    // A byte outside the alphabet is not skipped: it takes its place in the group with the value
    // 0.
    group = (group << 6) | static_cast<uint32_t>(v < 0 ? 0 : v);
    if (++count == 4) {
      AOut += static_cast<char>(group >> 16);
      AOut += static_cast<char>((group >> 8) & 0xFF);
      AOut += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits, of which the upper 8 are the byte: "TQ" is 19 * 64 + 16 = 1232,
  // and 1232 >> 4 is 77, "M". Three characters carry 18 bits and give two bytes. A single
  // character left over gives nothing.
  if (count == 2) {
    AOut += static_cast<char>(group >> 4);
  } else if (count == 3) {
    AOut += static_cast<char>(group >> 10);
    AOut += static_cast<char>((group >> 2) & 0xFF);
  }
}

// True when the charset of an encoded word is one this decoder reads (its language suffix,
// "*lang", aside).
bool IsDecodedCharset(std::string_view ACharSet, bool& AJis) {
  const size_t star = ACharSet.find('*');
  if (star != std::string_view::npos) ACharSet = ACharSet.substr(0, star);
  AJis = SameText(ACharSet, "ISO-2022-JP");
  // Any name that starts with "ISO" is accepted. Just ISO-2022-JP is converted afterwards; the
  // bytes of the others reach the result as decoded.
  return StartsText("ISO", ACharSet) || SameText(ACharSet, "UTF-8");
}

// Finds "=?ISO" or "=?UTF-8" without regard to case.
bool HoldsDecodedWord(std::string_view AText) {
  for (size_t p = AText.find("=?"); p != std::string_view::npos; p = AText.find("=?", p + 1)) {
    const std::string_view rest = AText.substr(p + 2);
    if (StartsText("ISO", rest) || StartsText("UTF-8", rest)) return true;
  }
  return false;
}

// One encoded word at APos ("=?" found there): its parts, or false when it is not one.
struct TEncodedWord {
  std::string_view CharSet;
  char Encoding = 0;
  std::string_view Text;
  size_t End = 0; // just after "?="
};

// In "=?UTF-8?Q?a?=" at position 0, csEnd is 7, the encoding letter stands at 8, the text runs
// from 10 to 11 and End is 13. AWord is filled after the last check, so a failure leaves it
// untouched. Its parts are views into AText, which must outlive them. The encoding letter itself
// is not checked here.
bool ParseEncodedWord(std::string_view AText, size_t APos, TEncodedWord& AWord) {
  const size_t csStart = APos + 2;
  const size_t csEnd = AText.find('?', csStart);
  if (csEnd == std::string_view::npos || csEnd == csStart || csEnd + 2 >= AText.size()) return false;
  for (size_t i = csStart; i < csEnd; ++i)
    if (IsWhite(U(AText[i])) || IsCtl8(U(AText[i]))) return false;
  if (AText[csEnd + 2] != '?') return false;
  const size_t textStart = csEnd + 3;
  size_t textEnd = textStart;
  while (textEnd < AText.size() && AText[textEnd] != '?') {
    if (IsWhite(U(AText[textEnd]))) return false;
    ++textEnd;
  }
  if (textEnd + 1 >= AText.size() || AText[textEnd + 1] != '=') return false;
  AWord.CharSet = AText.substr(csStart, csEnd - csStart);
  AWord.Encoding = AText[csEnd + 1];
  AWord.Text = AText.substr(textStart, textEnd - textStart);
  AWord.End = textEnd + 2;
  return true;
}

} // namespace

const TVrByteSet& AddressSpecials() {
  // Built at the first call and shared from then on; AppendHeaderText compares its own set with
  // this one to reuse ready-made byte classes.
  static const TVrByteSet set = [] {
    TVrByteSet s;
    for (unsigned char c : std::string_view("\"(),.:;<>@[]\\")) s.set(c);
    return s;
  }();
  return set;
}

// Every case sets all three outputs, so no earlier value remains. The East Asian charsets use B,
// where a two-byte character costs under 3 characters against 6 in Q; Latin text in Q stays mostly
// readable.
void SelectHeaderCharsetForFamily(int AFamily, TVrTransferMode& ATransfer, char& AEncoding, std::string& ACharSet) {
  ATransfer = TVrTransferMode::tmPlain;
  AEncoding = 'B';
  switch (AFamily) {
  case 0:
    ACharSet = "GB2312";
    break;
  case 1:
    ACharSet = "Big5";
    break;
  case 2:
    ACharSet = "ISO-2022-JP";
    ATransfer = TVrTransferMode::tmJIS;
    break;
  case 3:
    ACharSet = "EUC-KR";
    break;
  default:
    ACharSet = "ISO-8859-1";
    AEncoding = 'Q';
    break;
  }
}

void SelectHeaderCharset(TVrTransferMode& ATransfer, char& AEncoding, std::string& ACharSet) {
  SelectHeaderCharsetForFamily(SystemLanguageFamily(), ATransfer, AEncoding, ACharSet);
}

// Plain ASCII also returns true, with AHas8Bit false, so a caller looking for real UTF-8 text must
// test both. A Latin-1 0xE9 followed by a space fails, because the space is below the range of a
// second byte.
bool IsWellFormedUtf8(std::string_view AText, bool& AHas8Bit) {
  AHas8Bit = false;
  const size_t n = AText.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = U(AText[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    AHas8Bit = true;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 could start nothing but overlong forms, so the range begins at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;      // no overlong forms
      else if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    const unsigned char c1 = U(AText[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((U(AText[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string EncodeHeaderText(std::string_view AText, const TVrByteSet& ASpecials, char AEncoding,
                             TVrTransferMode ATransfer, const std::string& ACharSet, size_t AColumn) {
  std::string out;
  AppendHeaderText(out, AText, ASpecials, AEncoding, ATransfer, ACharSet, AColumn);
  return out;
}

void AppendHeaderText(std::string& AOut, std::string_view AText, const TVrByteSet& ASpecials, char AEncoding,
                      TVrTransferMode ATransfer, const std::string& ACharSet, size_t AColumn) {
  // The two sets the message uses are built once; any other set for this call alone.
  static const TByteClasses plainClasses{TVrByteSet()};
  static const TByteClasses addressClasses{AddressSpecials()};
  // Declared outside the choice below because classes may refer to the object in it until the
  // function returns.
  std::optional<TByteClasses> own;
  const TByteClasses& classes = ASpecials.none()                 ? plainClasses
                                : ASpecials == AddressSpecials() ? addressClasses
                                                                 : own.emplace(ASpecials);
  bool needs = false;
  for (char c : AText)
    if (classes.Forces(U(c))) {
      needs = true;
      break;
    }
  // Text without a forcing byte is copied without encoded words or folds; its line breaks become
  // spaces.
  if (!needs) {
    AppendPlain(AOut, AText);
    return;
  }
  bool has8Bit = false;
  // Text that is valid UTF-8 and holds 8-bit bytes is labelled UTF-8 whatever ACharSet and
  // ATransfer say. Text forced by control bytes or specials alone keeps the caller's charset.
  if (IsWellFormedUtf8(AText, has8Bit) && has8Bit)
    EncodeWith(AOut, AText, classes, (AEncoding == 'Q' || AEncoding == 'q') ? 'Q' : 'B', "UTF-8", AColumn);
  else if (ATransfer == TVrTransferMode::tmJIS)
    EncodeWith(AOut, LocalToJis(AText), classes, AEncoding, ACharSet, AColumn);
  else EncodeWith(AOut, AText, classes, AEncoding, ACharSet, AColumn);
}

namespace {

// The column the end of AText stands in, when AText began at AColumn.
size_t ColumnAfter(std::string_view AText, size_t AColumn) {
  // "ab" starting at column 10 ends at 12; "abc", CR LF and " de" end at 3 wherever they began.
  const size_t lastBreak = AText.rfind('\n');
  return lastBreak == std::string_view::npos ? AColumn + AText.size() : AText.size() - lastBreak - 1;
}

} // namespace

std::string EncodeAddressText(const TVrEMailAddressItem& AItem, char AEncoding, TVrTransferMode ATransfer,
                              const std::string& ACharSet, size_t AColumn) {
  const std::string& name = AItem.Name();
  std::string out;
  if (name.empty()) {
    AppendPlain(out, AItem.Address());
    return out;
  }
  bool plain = true;
  // Specials such as "," or "." do not count here, since the quotes of the plain form cover them.
  // Control and 8-bit bytes send the name to the encoder.
  for (char c : name)
    if (IsCtl8(U(c))) {
      plain = false;
      break;
    }
  if (!plain) {
    // Encoded words stand without quotes, as readers do not decode them inside a quoted string.
    // The address specials are therefore encoded as well.
    out = EncodeHeaderText(name, AddressSpecials(), AEncoding, ATransfer, ACharSet, AColumn);
  } else {
    out.reserve(name.size() + 4 + AItem.Address().size());
    out += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += " <";
  AppendPlain(out, AItem.Address());
  out += '>';
  return out;
}

std::string EncodeAddressListText(const TVrEMailAddressList& AList, char AEncoding, TVrTransferMode ATransfer,
                                  const std::string& ACharSet, size_t AColumn) {
  std::string out;
  for (int i = 0; i < AList.Count(); ++i) {
    if (i > 0) out += ", ";
    // Each name is measured from the column the list has reached so far; 0 is passed on as 0, so
    // an unknown column stays unknown.
    out += EncodeAddressText(*AList.Items(i), AEncoding, ATransfer, ACharSet,
                             AColumn > 0 ? ColumnAfter(out, AColumn) : 0);
  }
  return out;
}

std::string DecodeHeaderText(std::string_view AText) {
  if (!HoldsDecodedWord(AText)) return std::string(AText);
  std::string out;
  out.reserve(AText.size());
  std::string jis; // bytes of adjacent ISO-2022-JP words, converted together
  // Must run before anything else is appended to out, or the waiting Japanese text would end up
  // behind what follows it.
  auto flushJis = [&]() {
    if (!jis.empty()) {
      out += JisToLocal(jis);
      jis.clear();
    }
  };
  size_t pos = 0;
  bool afterWord = false; // the text at pos follows a decoded word
  while (pos < AText.size()) {
    size_t p = AText.find("=?", pos);
    TEncodedWord word;
    while (p != std::string_view::npos && !ParseEncodedWord(AText, p, word)) p = AText.find("=?", p + 1);
    if (p == std::string_view::npos) break;
    bool jisWord = false;
    // The word is copied undecoded together with the text before it. Clearing afterWord keeps the
    // white space that follows it.
    if (!IsDecodedCharset(word.CharSet, jisWord)) {
      // A word of another charset is text like any other.
      flushJis();
      out.append(AText.substr(pos, word.End - pos));
      pos = word.End;
      afterWord = false;
      continue;
    }
    const std::string_view between = AText.substr(pos, p - pos);
    bool white = true;
    for (char c : between) white &= IsWhite(U(c));
    // White space between two decoded words is dropped, so "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" gives
    // "ab"; any other text between them is kept whole. When it is dropped, the Japanese bytes are
    // not flushed, so that the next word can join them.
    if (!(afterWord && white)) {
      flushJis();
      out.append(between);
    }
    std::string& target = jisWord ? jis : out;
    if (!jisWord) flushJis();
    if (word.Encoding == 'Q' || word.Encoding == 'q') DecodeQ(word.Text, target);
    else DecodeB(word.Text, target);
    pos = word.End;
    afterWord = true;
  }
  flushJis();
  out.append(AText.substr(std::min(pos, AText.size())));
  return out;
}

void DecodeAddressText(std::string_view AText, TVrEMailAddressItem& AItem) {
  // The form is split before the name is decoded, so that a "<" or a quote hidden in an encoded
  // word becomes part of the name and is not taken for syntax.
  AItem.SetText(std::string(AText));
  if (AItem.Name().empty()) return;
  std::string name = AItem.Name();
  // A quoted display name ("..." before "<") carries quoted pairs.
  if (!AText.empty() && AText.back() == '>') {
    // SetText has already removed the quotes, so the source text is read again to learn whether
    // the name had double quotes.
    const size_t lt = AText.find('<');
    const std::string raw = Trim(AText.substr(0, lt == std::string_view::npos ? 0 : lt));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      std::string unescaped;
      unescaped.reserve(name.size());
      for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        unescaped += name[i];
      }
      name = std::move(unescaped);
    }
  }
  AItem.SetName(DecodeHeaderText(name));
}

void DecodeAddressListText(std::string_view AText, TVrEMailAddressList& AList) {
  AList.Clear();
  // Splitting comes before decoding here too: a comma written as "=2C" in an encoded word does not
  // split the list.
  for (const std::string& element : SplitEMailAddresses(AText)) DecodeAddressText(element, *AList.Add());
}

// Reads Shift_JIS and writes ISO-2022-JP, adding an escape where the mode changes. Bytes and pairs
// without a JIS form are left out.
std::string LocalToJis(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + AText.size() / 2 + 8);
  bool kanji = false;
  auto writeJis = [&](uint16_t ACode) {
    if (!kanji) {
      out += kJisKanji;
      kanji = true;
    }
    out += static_cast<char>(ACode >> 8);
    out += static_cast<char>(ACode & 0xFF);
  };
  const size_t n = AText.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = U(AText[i]);
    if (c == 0x1B) {
      continue; // an escape of the input's own would switch the output's mode
    } else if (c < 0x80) {
      // ASCII, blanks included, is written after a return to ASCII mode. Each blank-separated word
      // with Japanese text thus has its own escapes, and their ESC byte makes EncodeWith encode
      // that word.
      if (kanji) {
        out += kJisAscii;
        kanji = false;
      }
      out += static_cast<char>(c);
    } else if (c >= 0xA1 && c <= 0xDF) {
      uint16_t code = kHalfWidthKana[c - 0xA1];
      if (i + 1 < n) {
        const unsigned char mark = U(AText[i + 1]);
        const uint16_t voiced = VoicedKana(c);
        if (mark == 0xDE && voiced != 0) {
          code = voiced;
          // The range admits the one kana row that has a semi-voiced form, which follows the
          // voiced one: 0xCA 0xDF gives 0x2550 + 1 = 0x2551. After any other kana the mark is
          // written as a character of its own in the next pass.
          ++i;
        } else if (mark == 0xDF && voiced >= 0x2550 && voiced <= 0x255C) {
          code = static_cast<uint16_t>(voiced + 1);
          ++i;
        }
      }
      writeJis(code);
    } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF)) {
      if (i + 1 >= n) break; // a lead byte without its trail byte
      const unsigned char s2 = U(AText[++i]);
      // The index has already moved to the second byte, so an invalid pair is dropped as a whole.
      if (s2 < 0x40 || s2 == 0x7F || s2 > 0xFC) continue;
      // One lead byte covers two JIS rows, and a second byte from 0x9F up selects the later one.
      // 0x82 0xA0 gives row 0x23 + 1 = 0x24 and column 0xA0 - 0x7E = 0x22; 0x83 0x41 gives 0x2522.
      // The extra 1 from 0x80 up closes the gap that Shift_JIS leaves at 0x7F.
      int row = c <= 0x9F ? 2 * (c - 0x81) + 0x21 : 2 * (c - 0xE0) + 0x5F;
      int col;
      if (s2 >= 0x9F) {
        ++row;
        col = s2 - 0x7E;
      } else {
        col = s2 - 0x1F - (s2 >= 0x80 ? 1 : 0);
      }
      writeJis(static_cast<uint16_t>((row << 8) | col));
    } else if (c >= 0xF0 && c <= 0xFC) {
      ++i; // a user-defined character: the pair is dropped
    }
    // 0x80, 0xA0 and 0xFD..0xFF have no JIS form.
  }
  // The text must end in ASCII mode, or whatever is joined to it would be read as kanji.
  if (kanji) out += kJisAscii;
  return out;
}

std::string JisToLocal(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  bool kanji = false;
  const size_t n = AText.size();
  // Each call starts in ASCII mode, which is why DecodeHeaderText joins adjacent words first: a
  // character or a mode running over a word boundary is then read correctly.
  for (size_t i = 0; i < n;) {
    const unsigned char c = U(AText[i]);
    if (c == 0x1B) {
      if (n - i < 3) break; // an escape cut by the end
      const char a = AText[i + 1], b = AText[i + 2];
      if (a == '$' && (b == 'B' || b == '@')) kanji = true;
      else if (a == '(' && (b == 'B' || b == 'J')) kanji = false;
      // An escape of another kind is skipped as three bytes and leaves the mode as it was.
      i += 3;
    } else if (kanji && c >= 0x21 && c <= 0x7E) {
      if (i + 1 >= n) break; // a lone last byte
      const unsigned char j1 = c, j2 = U(AText[i + 1]);
      if (j2 < 0x21 || j2 > 0x7E) {
        ++i; // no pair: the first byte is dropped, the second read on its own
        continue;
      }
      // The reverse of the arithmetic in LocalToJis: 0x2422 gives (35 >> 1) + 113 = 0x82 and, its
      // row being even, 0x22 + 126 = 0xA0. Rows above 94 continue at 0xE0, beyond the half-width
      // kana, and the extra 1 from 96 up steps over 0x7F.
      const int s1 = ((j1 - 1) >> 1) + (j1 <= 94 ? 113 : 177);
      const int s2 = (j1 % 2 == 0) ? j2 + 126 : j2 + 31 + (j2 >= 96 ? 1 : 0);
      out += static_cast<char>(s1);
      out += static_cast<char>(s2);
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

} // namespace vorn
