/*
 * Checks the quoted-printable encoder and decoder with fixed vectors, random round trips and reuse
 * of one coder. Encode and Decode push a whole text through a fresh coder with a chosen buffer
 * size, so the same vector can be repeated with tiny buffers that cut escapes and line breaks
 * apart. ExpectWellFormed looks at the encoded lines on their own, because a round trip alone
 * would also accept badly folded text. The later tests hold a coder themselves, to split the input
 * at chosen places or to see what Complete and Reset leave behind.
 */
#include "vornlib/mail/VrCoderText.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/mail/CoderTestSupport.h"

namespace vorn {
namespace {

using vorn::mailtest::FeedAll;

std::string Encode(std::string_view AText, int32_t ABufferSize = 4096) {
  TVrQuotedPrintableEncoder encoder(nullptr);
  encoder.SetBufferSize(ABufferSize);
  return FeedAll(encoder, {AText});
}

std::string Decode(std::string_view AText, int32_t ABufferSize = 4096) {
  TVrQuotedPrintableDecoder decoder(nullptr);
  decoder.SetBufferSize(ABufferSize);
  return FeedAll(decoder, {AText});
}

// Every encoded line is at most 76 characters and ends in CR LF, except the last.
void ExpectWellFormed(const std::string& AEncoded) {
  size_t pos = 0;
  while (pos < AEncoded.size()) {
    size_t end = AEncoded.find("\r\n", pos);
    std::string line = AEncoded.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    EXPECT_LE(line.size(), 76u) << line;
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      // A CR or LF that is not part of a pair stays inside the line and fails here, as does a raw
      // tab.
      EXPECT_TRUE(u >= 32 && u <= 126) << line;
    }
    if (!line.empty() && end != std::string::npos) {
      EXPECT_NE(line.back(), ' ') << line;
      EXPECT_NE(line.back(), '\t') << line;
    }
    // npos + 2 would wrap to 1 and restart the scan near the beginning, so the last line must
    // leave the loop here.
    if (end == std::string::npos) break;
    pos = end + 2;
  }
}

TEST(VrQuotedPrintable, EncodeVectors) {
  const std::string a75(75, 'a'), a76(76, 'a');
  struct Case {
    const char* Label;
    std::string Plain;
    std::string Encoded;
  };
  // Literals fill at most 75 columns, which leaves column 76 for the "=" of a soft break. An
  // escape moves to the next line whole: 73 letters plus "=3D" would take all 76 columns.
  const std::vector<Case> cases = {
      {"literal", "Hello, world. 1+1 is 2?", "Hello, world. 1+1 is 2?"},
      {"equals sign", "a=b", "a=3Db"},
      {"tilde and friends", "~!\"#$@[\\]^`{|}", "=7E=21=22=23=24=40=5B=5C=5D=5E=60=7B=7C=7D"},
      {"8-bit and controls", "caf\xE9\x01\x7F", "caf=E9=01=7F"},
      {"tab is escaped", "a\tb", "a=09b"},
      {"hard line break", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"empty lines", "\r\n\r\n", "\r\n\r\n"},
      {"space before a line break", "end \r\nnext ", "end=20\r\nnext=20"},
      {"lone CR and LF", "a\rb\nc\r", "a=0Db=0Ac=0D"},
      {"line of 75 fits", a75 + "\r\n", a75 + "\r\n"},
      {"line of 76 is cut", a76, a75 + "=\r\na"},
      {"long complete line is cut", std::string(160, 'b') + "\r\n",
       std::string(75, 'b') + "=\r\n" + std::string(75, 'b') + "=\r\n" + std::string(10, 'b') + "\r\n"},
      {"escape never split", std::string(73, 'c') + "=" + "d", std::string(73, 'c') + "=\r\n=3Dd"},
      {"escape at 72 moves too", std::string(72, 'c') + "==", std::string(72, 'c') + "=\r\n=3D=3D"},
      {"escape at 74", std::string(74, 'c') + "=x", std::string(74, 'c') + "=\r\n=3Dx"},
      {"blank moved by a cut", std::string(75, 'e') + " \r\n", std::string(75, 'e') + "=\r\n=20\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Encode(c.Plain), c.Encoded);
    EXPECT_EQ(Decode(c.Encoded), c.Plain);
    // How a blank or a CR is written depends on the byte after it, which arrives in a later block
    // at size 1. The result must not change.
    for (int32_t size : {1, 2, 3, 5}) EXPECT_EQ(Encode(c.Plain, size), c.Encoded) << size;
  }
}

TEST(VrQuotedPrintable, DecodeVectors) {
  struct Case {
    const char* Encoded;
    std::string Plain;
  };
  // An "=" and the two characters after it are taken as one unit. In "==41" that unit is "==4",
  // which is not hex and passes unchanged, and "1" follows, so the inner "=41" never becomes "A".
  const Case cases[] = {
      {"=41", "A"},
      {"=3d=3D", "=="},
      {"a=\r\nb", "ab"},
      {"Now's the time =\r\nfor all folk to come=\r\n to the aid of their country.",
       "Now's the time for all folk to come to the aid of their country."},
      {"=XY=4", "=XY4"}, // not hex: passed on; cut at the end: the characters alone
      {"x=", "x"},
      {"=\r", "\r"},
      {"=4g", "=4g"},
      {"==41", "==41"},
      {"=\n=", "=\n="},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encoded);
    for (int32_t size : {1, 2, 3, 4096}) EXPECT_EQ(Decode(c.Encoded, size), c.Plain) << size;
  }
}

TEST(VrQuotedPrintable, RoundTripAtEverySplit) {
  std::mt19937 random(5);
  const char alphabet[] = "ab =\t\r\n~\xE9xyz";
  std::string text;
  // sizeof counts the terminating NUL, and the minus one keeps it out of the picks.
  for (int i = 0; i < 600; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
  // The 200 letters force soft breaks, the blank must become "=20" before its line break, and 150
  // equals signs grow to 450 characters of escapes around the folds.
  text += std::string(200, 'q') + " \r\n" + std::string(150, '=');
  const std::string encoded = Encode(text);
  ExpectWellFormed(encoded);
  EXPECT_EQ(Decode(encoded), text);
  for (size_t cut = 0; cut <= text.size(); cut += 7) {
    TVrQuotedPrintableEncoder encoder(nullptr);
    encoder.SetBufferSize(64);
    std::string_view v(text);
    ASSERT_EQ(FeedAll(encoder, {v.substr(0, cut), v.substr(cut)}), encoded) << cut;
  }
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    TVrQuotedPrintableDecoder decoder(nullptr);
    decoder.SetBufferSize(16);
    std::string_view v(encoded);
    ASSERT_EQ(FeedAll(decoder, {v.substr(0, cut), v.substr(cut)}), text) << cut;
  }
}

TEST(VrQuotedPrintable, RandomBinaryRoundTrips) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 2999, so empty input can occur, while the buffer sizes below start at
    // 1.
    std::string data(random() % 3000, '\0');
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
    const std::string encoded = Encode(data, 1 + static_cast<int32_t>(random() % 5000));
    ExpectWellFormed(encoded);
    ASSERT_EQ(Decode(encoded, 1 + static_cast<int32_t>(random() % 5000)), data);
  }
}

TEST(VrQuotedPrintable, LinesOfAMessageBody) {
  // The message writer encodes each body line with its CR LF, then completes.
  TVrQuotedPrintableEncoder encoder(nullptr);
  encoder.SetDropNotices(true);
  std::string out;
  encoder.CodeString("Price: 5 = five \r\n", out);
  encoder.Complete(out);
  EXPECT_EQ(out, "0;Price: 5 =3D five=20\r\n");
  // There is no Reset in between: after Complete the encoder takes the next line, and nothing of
  // the first one reappears.
  encoder.CodeString("second", out);
  encoder.Complete(out);
  EXPECT_EQ(out, "0;second");
  encoder.Reset();
  encoder.Complete(out);
  EXPECT_EQ(out, "");
}

TEST(VrQuotedPrintable, ResetForgetsAPendingEscapeAndLine) {
  TVrQuotedPrintableDecoder decoder(nullptr);
  decoder.SetBufferSize(1);
  std::string out;
  // The decoder now waits for a second hex digit. If Reset kept "=4", the following "1" would
  // complete "=41" and give "A".
  decoder.CodeString("=4", out);
  decoder.Reset();
  EXPECT_EQ(FeedAll(decoder, {"1"}), "1");

  TVrQuotedPrintableEncoder encoder(nullptr);
  encoder.SetBufferSize(2);
  encoder.CodeString("abc", out);
  encoder.Reset();
  EXPECT_EQ(FeedAll(encoder, {"z"}), "z");
}

} // namespace
} // namespace vorn
