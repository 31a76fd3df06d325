#include "vornlib/mail/VrCoder3To4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "tests/mail/CoderTestSupport.h"
#include "tests/mail/MessageWireCheck.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/mail/VrHeaderCoder.h"
#include "vornlib/mail/VrMessageReader.h"

namespace vorn {
namespace {

// The callers seed the generator with constants, and mt19937 yields the same sequence everywhere,
// so a failing input can be reproduced.
std::string RandomBytes(std::mt19937& ARandom, size_t ACount) {
  std::string s(ACount, '\0');
  for (char& c : s) c = static_cast<char>(ARandom() & 0xFF);
  return s;
}

std::string OpenSSLEncode(const std::string& AData) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes but does not count. Four bytes need 4 * 2 + 1 = 9, and the resize
  // leaves 8.
  std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(AData.data()), static_cast<int>(AData.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock gives whole groups; the padding tells how many of the last bytes are real.
std::string OpenSSLDecode(const std::string& AText) {
  std::string out(AText.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(AText.data()), static_cast<int>(AText.size()));
  EXPECT_GE(n, 0);
  size_t pad = 0;
  for (size_t i = AText.size(); i > 0 && AText[i - 1] == '='; --i) ++pad;
  // "QQ==" decodes to n = 3 bytes with pad = 2, which leaves the single byte A.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

using vorn::mailtest::FeedAll;

std::string Encode(const std::string& AData, int32_t ABufferSize = TVrBase64Encoder::DefaultBufferSize) {
  TVrBase64Encoder encoder(nullptr);
  encoder.SetBufferSize(ABufferSize);
  return FeedAll(encoder, {AData});
}

std::string Decode(const std::string& AText, int32_t ABufferSize = 4096) {
  TVrBase64Decoder decoder(nullptr);
  decoder.SetBufferSize(ABufferSize);
  return FeedAll(decoder, {AText});
}

TEST(VrBase64, EncodeStringVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(EncodeStringBase64(plain), encoded);
    EXPECT_EQ(Decode(encoded), plain);
  }
  // Longer than one block: the output of the early blocks is kept.
  std::mt19937 random(7);
  std::string big = RandomBytes(random, 10000);
  EXPECT_EQ(EncodeStringBase64(big), OpenSSLEncode(big));
}

TEST(VrBase64, FiftySevenBytesMakeOneLine) {
  TVrBase64Encoder encoder(nullptr);
  encoder.SetAppendLineBreak(true);
  std::string out;
  // 57 bytes are 19 whole groups and give 76 characters. They stay in the encoder until Complete,
  // which queues one entry: "0;", the line and its CR LF. OutputBytes counts 78, without the "0;".
  encoder.CodeString(std::string(57, 'x'), out);
  EXPECT_EQ(out, "");
  encoder.Complete(out);
  ASSERT_EQ(out.size(), 2u + 76u + 2u);
  EXPECT_EQ(out.substr(0, 2), "0;");
  EXPECT_EQ(out.substr(78), "\r\n");
  EXPECT_EQ(encoder.ConsumedBytes(), 57u);
  EXPECT_EQ(encoder.OutputBytes(), 78u);
}

TEST(VrBase64, MatchesOpenSSLOnRandomData) {
  std::mt19937 random(2024);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // 4095 is the largest multiple of three below 4096; it, its double and its triple end on a whole
  // group, while the neighbours 4094, 4096 and 4097 do not.
  for (size_t n : {4094, 4095, 4096, 4097, 8190, 12285, 65536, 100001}) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string data = RandomBytes(random, n);
    std::string expected = OpenSSLEncode(data);
    std::string encoded = Encode(data);
    ASSERT_EQ(encoded, expected);
    ASSERT_EQ(OpenSSLDecode(encoded), data);
    ASSERT_EQ(Decode(encoded), data);
  }
}

TEST(VrBase64, AnyBlockSizeAndAnySplitGiveTheSameResult) {
  std::mt19937 random(99);
  const std::string data = RandomBytes(random, 200);
  const std::string encoded = OpenSSLEncode(data);
  // Lines of 76 characters with each kind of line end, as mail carries them.
  std::vector<std::string> texts = {encoded};
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    std::string lines;
    for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + eol;
    texts.push_back(lines);
  }
  // A size that is no multiple of three bytes or four characters would put a block edge inside a
  // group; the result must not depend on it.
  for (int32_t size : {1, 2, 3, 4, 5, 7, 64, 4095, 4096}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Encode(data, size), encoded);
    for (const std::string& text : texts) EXPECT_EQ(Decode(text, size), data);
  }
  for (const std::string& text : texts) {
    // Both ends are included, so one piece is empty at cut 0 and at the full length. Other cuts
    // fall within groups, or between CR and LF.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      TVrBase64Decoder decoder(nullptr);
      decoder.SetBufferSize(16);
      std::string_view v(text);
      ASSERT_EQ(FeedAll(decoder, {v.substr(0, cut), v.substr(cut)}), data) << cut;
    }
  }
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    TVrBase64Encoder encoder(nullptr);
    encoder.SetBufferSize(9);
    std::string_view v(data);
    ASSERT_EQ(FeedAll(encoder, {v.substr(0, cut), v.substr(cut)}), encoded) << cut;
  }
}

TEST(VrBase64, ShortAndPaddedGroups) {
  struct Case {
    const char* Text;
    std::string Bytes;
  };
  const Case cases[] = {
      {"QQ==", "A"}, {"QQ", "A"},         {"QUI=", "AB"},
      {"QUI", "AB"}, {"QR==", "A"}, // the unused bits of the last character are no byte
      {"QUJ", "AB"}, {"Q", ""},     // six bits are not a byte
      {"Q===", ""},  {"QUJD====", "ABC"}, {"QUJD=\r\n=\r\n", "ABC"},
      {"====", ""},  {"\r\n\r\n", ""},    {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    for (int32_t size : {1, 3, 4096}) EXPECT_EQ(Decode(c.Text, size), c.Bytes);
  }
}

// Short last groups, padded or not, in an attachment and in an encoded word, give the bytes
// Python's decoders and OpenSSL give for the padded text.
TEST(VrBase64, ShortGroupsDecodeAsPythonAndOpenSSLDo) {
  const std::vector<std::string> texts = {"XXX", "XX",     "XXX=",    "XX==",     "QR==",  "QR",  "QUJ",
                                          "QUI", "YWJjZA", "YWJjZGU", "YWJjZGVm", "w6lX",  "w6k", "/+8",
                                          "//",  "AAA",    "AA",      "QUJD",     "QUJDRA"};
  static constexpr const char* kPython = R"PY(
import binascii, email.header, sys
for t in sys.argv[1:]:
    padded = t.rstrip("=")
    padded += "=" * (-len(padded) % 4)
    word = email.header.decode_header("=?iso-8859-1?b?%s?=" % t)[0][0]
    print(binascii.a2b_base64(padded).hex(), word.hex())
)PY";
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kPython};
  args.insert(args.end(), texts.begin(), texts.end());
  int rc = -1;
  std::istringstream python(test::RunForOutput(args, &rc));
  ASSERT_EQ(rc, 0);
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::string bytes, word;
    ASSERT_TRUE(python >> bytes >> word);
    std::string padded = t;
    while (padded.size() % 4 != 0) padded += '=';
    EXPECT_EQ(test::Hex(OpenSSLDecode(padded)), bytes);
    EXPECT_EQ(bytes, word);
    for (int32_t size : {1, 4096}) EXPECT_EQ(test::Hex(Decode(t, size)), bytes);
    EXPECT_EQ(test::Hex(DecodeHeaderText("=?ISO-8859-1?B?" + t + "?=")), word);
    // An attachment of the message reader goes through the same decoder.
    test::TMemoryConnection<> conn;
    conn.Transport->PeerSends(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        t + "\r\n--b--\r\n.\r\n");
    TVrMessage msg;
    ReadMessage(*conn.Connection, msg);
    ASSERT_EQ(msg.Parts().Count(), 2);
    const auto& a = dynamic_cast<const TVrAttachment&>(*msg.Parts()[1]);
    std::ifstream in(a.DataFilePath(), std::ios::binary);
    EXPECT_EQ(test::Hex(std::string(std::istreambuf_iterator<char>(in), {})), bytes);
  }
}

// Line ends are skipped, but a blank or a tab raises. After a "=" only more "=" and line ends may
// follow, so "QQ==QUJD" raises.
TEST(VrBase64, CharactersOutsideTheAlphabetRaise) {
  for (const char* text : {"QU*D", "QUJD QUJD", "QQ==QUJD", "Q=QQ", "QUJD\tQ", "\xC3\xA9QUJ", "QUJD=A"}) {
    SCOPED_TRACE(text);
    for (int32_t size : {1, 4096}) {
      TVrBase64Decoder decoder(nullptr);
      decoder.SetBufferSize(size);
      try {
        FeedAll(decoder, {text});
        ADD_FAILURE() << "no exception";
      } catch (const EVrTableNotFound& e) {
        EXPECT_STREQ(e.what(), "Coding table entry not found.");
      }
      // After a Reset the decoder is usable again.
      decoder.Reset();
      EXPECT_EQ(FeedAll(decoder, {"QUJD"}), "ABC");
    }
  }
}

TEST(VrBase64, DecoderFollowsItsCodingTable) {
  // The URL-safe alphabet: "-" and "_" in place of "+" and "/", which then stand outside it.
  std::string table(Base64CodingTable);
  table.replace(62, 2, "-_");
  std::mt19937 random(9);
  std::string data(3000, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  TVrBase64Encoder encoder(nullptr);
  encoder.SetCodingTable(table);
  const std::string text = FeedAll(encoder, {data});
  // Without a replaced character in the text, the standard decoder below would have nothing to
  // raise on.
  ASSERT_NE(text.find_first_of("-_"), std::string::npos);
  TVrBase64Decoder decoder(nullptr);
  decoder.SetCodingTable(table);
  EXPECT_EQ(FeedAll(decoder, {text}), data);
  TVrBase64Decoder standard(nullptr);
  EXPECT_THROW(FeedAll(standard, {text}), EVrTableNotFound);
  decoder.Reset();
  // Reset keeps the coding table, so "+" is still foreign to this decoder.
  EXPECT_THROW(FeedAll(decoder, {"QUJD+/"}), EVrTableNotFound);
}

TEST(VrBase64, CodingTableKeepsSixtyFourCharacters) {
  TVrBase64Encoder encoder(nullptr);
  encoder.SetCodingTable("ab");
  EXPECT_EQ(encoder.CodingTable().size(), 64u);
  // A short table overwrites only the leading positions, so position 2 is still C. In the standard
  // alphabet a and b stand at 26 and 27, yet they give 0 and 1 now.
  EXPECT_EQ(encoder.CodingTable().substr(0, 3), "abC");
  EXPECT_EQ(encoder.TableValue('b'), 1);
  EXPECT_EQ(encoder.TableValue('a'), 0);
  EXPECT_THROW(encoder.TableValue('A'), EVrTableNotFound); // replaced
  std::string table(100, 'z');
  encoder.SetCodingTable(table);
  EXPECT_EQ(encoder.CodingTable(), std::string(64, 'z'));
  EXPECT_EQ(encoder.TableValue('z'), 0); // the first position counts
}

} // namespace
} // namespace vorn
