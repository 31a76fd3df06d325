#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrMailResourceStrings.h"

#include <bit>
#include <cstring>

namespace vorn {

// --- TVrASCIICoder ---

void TVrASCIICoder::SetCodingTable(const std::string& ATable) {
  FCodingTable = ATable;
  FDecode.fill(-1);
  // Backwards, so that the first occurrence of a repeated character gives its value.
  for (size_t i = FCodingTable.size(); i-- > 0;)
    FDecode[static_cast<unsigned char>(FCodingTable[i])] = static_cast<int16_t>(i < 256 ? i : 255);
}

void TVrASCIICoder::ThrowTableNotFound() { throw EVrTableNotFound(RSCoderTableNotFound); }

// --- TVr3To4Coder ---

void TVr3To4Coder::SetCodingTable(const std::string& ATable) {
  std::string table = CodingTable();
  if (ATable.size() >= 64 || table.size() != 64) {
    table = ATable.substr(0, 64);
    // A table shorter than 64 with nothing to keep: the missing values map to nothing.
  } else {
    table.replace(0, ATable.size(), ATable);
  }
  TVrASCIICoder::SetCodingTable(table);
}

void TVr3To4Coder::EncodeGroups(const unsigned char* AIn, size_t ACount, char* AOut) const {
  const std::string& table = CodingTable();
  if (table.size() < 64) ThrowTableNotFound();
  const char* t = table.data();
  const unsigned char* end = AIn + ACount;
  for (; AIn + 3 <= end; AIn += 3, AOut += 4) {
    const uint32_t v = (uint32_t{AIn[0]} << 16) | (uint32_t{AIn[1]} << 8) | AIn[2];
    AOut[0] = t[v >> 18];
    AOut[1] = t[(v >> 12) & 63];
    AOut[2] = t[(v >> 6) & 63];
    AOut[3] = t[v & 63];
  }
}

void TVr3To4Coder::EncodeShortGroup(const unsigned char* AIn, size_t ACount, char* AOut) const {
  const unsigned char group[3] = {AIn[0], static_cast<unsigned char>(ACount > 1 ? AIn[1] : 0), 0};
  EncodeGroups(group, 3, AOut);
}

void TVr3To4Coder::DecodeGroup(const char* AIn, unsigned char* AOut) const {
  const uint32_t v = (uint32_t{TableValue(AIn[0])} << 18) | (uint32_t{TableValue(AIn[1])} << 12) |
                     (uint32_t{TableValue(AIn[2])} << 6) | TableValue(AIn[3]);
  AOut[0] = static_cast<unsigned char>(v >> 16);
  AOut[1] = static_cast<unsigned char>(v >> 8);
  AOut[2] = static_cast<unsigned char>(v);
}

// --- TVrBase64Encoder ---

TVrBase64Encoder::TVrBase64Encoder(TComponent* AOwner) : TVr3To4Coder(AOwner) {
  SetCodingTable(std::string(Base64CodingTable));
  SetBufferSize(DefaultBufferSize);
}

void TVrBase64Encoder::EncodeWaiting(bool ALast) {
  const size_t fill = static_cast<size_t>(BufferFill());
  const size_t whole = fill / 3 * 3;
  const size_t rest = fill - whole;
  const size_t used = ALast ? fill : whole;
  if (used == 0) return;
  std::string out(whole / 3 * 4 + (ALast && rest > 0 ? 4 : 0), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(Buffer());
  EncodeGroups(in, whole, out.data());
  if (ALast && rest > 0) {
    char* tail = out.data() + whole / 3 * 4;
    EncodeShortGroup(in + whole, rest, tail);
    tail[3] = '=';
    if (rest == 1) tail[2] = '=';
  }
  CountConsumed(used);
  KeepBufferTail(static_cast<int32_t>(fill - used));
  OutputData(std::move(out));
}

void TVrBase64Encoder::ProcessFullBuffer() { EncodeWaiting(false); }

void TVrBase64Encoder::ProcessRest() {
  SetFinished(true);
  EncodeWaiting(true);
  SetBufferFill(0);
}

// --- TVrBase64Decoder ---

namespace {

// Where byte AIndex (0 to 3) of a uint32_t lies in memory, as a shift.
constexpr int ByteShift(int AIndex) {
  return std::endian::native == std::endian::little ? 8 * AIndex : 24 - 8 * AIndex;
}
constexpr uint32_t kOutsideMark = uint32_t{0xFF} << ByteShift(3);

} // namespace

TVrBase64Decoder::TVrBase64Decoder(TComponent* AOwner) : TVr3To4Coder(AOwner) {
  SetCodingTable(std::string(Base64CodingTable));
}

void TVrBase64Decoder::SetCodingTable(const std::string& ATable) {
  TVr3To4Coder::SetCodingTable(ATable);
  const std::array<int16_t, 256>& t = DecodeTable();
  for (int c = 0; c < 256; ++c) {
    const int16_t v = t[static_cast<size_t>(c)];
    if (v < 0 || v > 63) {
      for (auto& position : FGroupBits) position[static_cast<size_t>(c)] = kOutsideMark;
      continue;
    }
    // The 24 bits of a group: a b c d, six each; bytes: aaaaaabb bbbbcccc ccdddddd.
    const auto u = static_cast<uint32_t>(v);
    FGroupBits[0][static_cast<size_t>(c)] = (u << 2) << ByteShift(0);
    FGroupBits[1][static_cast<size_t>(c)] = ((u >> 4) << ByteShift(0)) | (((u & 15) << 4) << ByteShift(1));
    FGroupBits[2][static_cast<size_t>(c)] = ((u >> 2) << ByteShift(1)) | (((u & 3) << 6) << ByteShift(2));
    FGroupBits[3][static_cast<size_t>(c)] = u << ByteShift(2);
  }
}

void TVrBase64Decoder::Reset() {
  TVr3To4Coder::Reset();
  FGroup = 0;
  FGroupCount = 0;
  FPadded = false;
}

void TVrBase64Decoder::FlushShortGroup(std::string& AOut) {
  // A short group holds whole bytes and the unused low bits of its last character: two
  // characters are one byte, three are two. The unused bits are no byte of the data, and
  // one character alone (six bits) is not even one.
  const uint32_t g = FGroup;
  switch (FGroupCount) {
  case 2:
    AOut += static_cast<char>(g >> 4);
    break;
  case 3:
    AOut += static_cast<char>(g >> 10);
    AOut += static_cast<char>((g >> 2) & 255);
    break;
  default:
    break;
  }
  FGroup = 0;
  FGroupCount = 0;
}

void TVrBase64Decoder::DecodeWaiting(std::string& AOut) {
  const size_t n = static_cast<size_t>(BufferFill());
  const auto* p = reinterpret_cast<const unsigned char*>(Buffer());
  const std::array<int16_t, 256>& t = DecodeTable();
  AOut.resize(n / 4 * 3 + 8); // room for a group begun in the previous block, and a wide store
  char* out = AOut.data();
  size_t i = 0;
  while (i < n) {
    // Whole groups of four alphabet characters, the common case, go four at a time.
    if (FGroupCount == 0 && !FPadded) {
      // The three bytes go out in one store of four, the fourth overwritten next (the
      // result has room past its end for that).
      const auto& g = FGroupBits;
      while (i + 4 <= n) {
        const uint32_t v = g[0][p[i]] | g[1][p[i + 1]] | g[2][p[i + 2]] | g[3][p[i + 3]];
        if ((v & kOutsideMark) != 0) break;
        std::memcpy(out, &v, 4);
        out += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const unsigned char ch = p[i++];
    if (ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      if (!FPadded) {
        std::string tail;
        FlushShortGroup(tail);
        std::memcpy(out, tail.data(), tail.size());
        out += tail.size();
        FPadded = true;
      }
      continue;
    }
    const int16_t v = t[ch];
    if (v < 0 || FPadded) ThrowTableNotFound();
    FGroup = (FGroup << 6) | static_cast<uint32_t>(v);
    if (++FGroupCount == 4) {
      out[0] = static_cast<char>(FGroup >> 16);
      out[1] = static_cast<char>(FGroup >> 8);
      out[2] = static_cast<char>(FGroup);
      out += 3;
      FGroup = 0;
      FGroupCount = 0;
    }
  }
  AOut.resize(static_cast<size_t>(out - AOut.data()));
  CountConsumed(n);
  SetBufferFill(0);
}

void TVrBase64Decoder::ProcessFullBuffer() {
  std::string out;
  DecodeWaiting(out);
  if (!out.empty()) OutputData(std::move(out));
}

void TVrBase64Decoder::ProcessRest() {
  SetFinished(true);
  std::string out;
  DecodeWaiting(out);
  FlushShortGroup(out);
  FPadded = false;
  if (!out.empty()) OutputData(std::move(out));
}

// --- helpers ---

std::string EncodeStringBase64(std::string_view AText) {
  TVrBase64Encoder encoder(nullptr);
  encoder.SetAppendLineBreak(false);
  encoder.SetDeliverByEvent(false);
  encoder.Reset();
  // Texts longer than one block give output already while being fed: keep both parts.
  std::string head, tail;
  encoder.CodeString(AText, head);
  encoder.Complete(tail);
  std::string result = head.size() > 2 ? head.substr(2) : std::string();
  if (tail.size() > 2) result.append(tail, 2, std::string::npos);
  return result;
}

void RegisterCoders3To4(TVrCoderCollection& ARegistry) {
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrBase64Encoder), ckEncoder, 8, "", "base64");
  ARegistry.RegisterCoder(VR_CODER_CLASS(TVrBase64Decoder), ckDecoder, 8, "", "base64");
}

} // namespace vorn
