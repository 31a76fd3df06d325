#include "vornlib/mail/VrHeaderCoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mail/PythonEmailCheck.h"
#include "vornlib/mail/VrEMailAddress.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {
namespace {

const TVrByteSet kNoSpecials;

std::string Latin1(const std::string& AText) {
  return EncodeHeaderText(AText, kNoSpecials, 'Q', TVrTransferMode::tmPlain, "ISO-8859-1");
}

// The encoded words of a header text, in order.
std::vector<std::string> EncodedWords(const std::string& AText) {
  std::vector<std::string> words;
  for (size_t p = AText.find("=?"); p != std::string::npos; p = AText.find("=?", p)) {
    size_t q = AText.find('?', p + 2);
    q = AText.find('?', q + 1);
    q = AText.find("?=", q + 1);
    if (q == std::string::npos) break;
    words.push_back(AText.substr(p, q + 2 - p));
    p = q + 2;
  }
  return words;
}

// The first n characters of a UTF-8 text.
std::string Utf8Prefix(const std::string& AText, size_t AChars) {
  size_t i = 0;
  for (size_t n = 0; i < AText.size() && n < AChars; ++n) {
    ++i;
    while (i < AText.size() && (static_cast<unsigned char>(AText[i]) & 0xC0) == 0x80) ++i;
  }
  return AText.substr(0, i);
}

TEST(VrHeaderCoder, CharsetByLanguageFamily) {
  struct Case {
    int Family;
    const char* CharSet;
    char Encoding;
    TVrTransferMode Transfer;
  };
  const Case cases[] = {
      {0, "GB2312", 'B', TVrTransferMode::tmPlain},     {1, "Big5", 'B', TVrTransferMode::tmPlain},
      {2, "ISO-2022-JP", 'B', TVrTransferMode::tmJIS},  {3, "EUC-KR", 'B', TVrTransferMode::tmPlain},
      {4, "ISO-8859-1", 'Q', TVrTransferMode::tmPlain}, {-1, "ISO-8859-1", 'Q', TVrTransferMode::tmPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Family);
    TVrTransferMode transfer;
    char encoding;
    std::string charset;
    SelectHeaderCharsetForFamily(c.Family, transfer, encoding, charset);
    EXPECT_EQ(charset, c.CharSet);
    EXPECT_EQ(encoding, c.Encoding);
    EXPECT_EQ(transfer, c.Transfer);
  }
}

TEST(VrHeaderCoder, EncodesOnlyTheWordsThatNeedIt) {
  struct Case {
    const char* Text;
    char Encoding;
    const char* CharSet;
    const char* Encoded;
  };
  const Case cases[] = {
      {"Hello world, plain (ASCII)", 'Q', "ISO-8859-1", "Hello world, plain (ASCII)"},
      {"", 'Q', "ISO-8859-1", ""},
      // Text that is not UTF-8 keeps the locale's charset.
      {"Un caf\xE9 noir", 'Q', "ISO-8859-1", "Un =?ISO-8859-1?Q?caf=E9?= noir"},
      {"caf\xE9 cr\xE8me", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?caf=E9_cr=E8me?="},
      {"a=b? caf\xE9_x", 'Q', "ISO-8859-1", "a=b? =?ISO-8859-1?Q?caf=E9=5Fx?="},
      {"caf\xE9\tx\xE9", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?caf=E9=09x=E9?="},
      // Well-formed UTF-8 is labelled as such: Q where the locale uses Q, B elsewhere.
      {"Un café noir", 'Q', "ISO-8859-1", "Un =?UTF-8?Q?caf=C3=A9?= noir"},
      {"Un café noir", 'B', "GB2312", "Un =?UTF-8?B?Y2Fmw6k=?= noir"},
      {"日本", 'B', "ISO-2022-JP", "=?UTF-8?B?5pel5pys?="},
      {"a\x01"
       "b",
       'B', "Big5", "=?Big5?B?YQFi?="},
      // Line breaks outside encoded words would end the header line.
      {"one\r\nBcc: two\nthree", 'Q', "ISO-8859-1", "one  Bcc: two three"},
      {"caf\xE9\r\nBcc: x", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?caf=E9?=  Bcc: x"},
      {"x\xE9\r\n\xE9", 'Q', "ISO-8859-1", "=?ISO-8859-1?Q?x=E9=0D=0A=E9?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TVrTransferMode transfer = std::string(c.CharSet) == "ISO-2022-JP" ? TVrTransferMode::tmJIS
                                                                             : TVrTransferMode::tmPlain;
    EXPECT_EQ(EncodeHeaderText(c.Text, kNoSpecials, c.Encoding, transfer, c.CharSet), c.Encoded);
  }
}

TEST(VrHeaderCoder, LongRunsFoldIntoWordsOfAtMost75) {
  // 100 Latin-1 bytes of one long run: several Q words, each at most 75 characters.
  std::string text;
  for (int i = 0; i < 50; ++i) text += "\xE9x";
  const std::string encoded = Latin1(text);
  const std::vector<std::string> words = EncodedWords(encoded);
  ASSERT_GE(words.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_LE(words[i].size(), 75u) << words[i];
    EXPECT_GE(words[i].size(), 70u - (i + 1 == words.size() ? 70 : 0)) << words[i]; // filled up
    joined += (i ? "\r\n " : "") + words[i];
  }
  EXPECT_EQ(encoded, joined);
  EXPECT_EQ(DecodeHeaderText(encoded), text);

  // Knowing where the text starts on its line ("Subject: "), no line passes 76 columns; a
  // run that would start too far right begins on a new line.
  for (const std::string& prefix : {std::string(), std::string("plain words first "), std::string(60, 'p') + " "}) {
    SCOPED_TRACE(prefix);
    const std::string folded = EncodeHeaderText(prefix + text, kNoSpecials, 'Q', TVrTransferMode::tmPlain, "ISO-8859-1",
                                                9);
    TStringList lines;
    lines.SetText("Subject: " + folded);
    EXPECT_GE(lines.Count(), 3);
    for (int i = 0; i < lines.Count(); ++i) {
      EXPECT_LE(lines[i].size(), 76u) << lines[i];
      if (i > 0) {
        EXPECT_EQ(lines[i][0], ' ');
      }
    }
    EXPECT_EQ(StringReplace(DecodeHeaderText(folded), "\r\n", ""), prefix + text);
  }
}

TEST(VrHeaderCoder, WordsSplitOnlyBetweenCharacters) {
  // Every script and length around the fold, in Q and B: each word holds whole characters
  // (and ISO-2022-JP words return to ASCII), and decoding gives the text back.
  const std::string scripts[] = {"é", "ß", "Я", "日", "🎉", "aé", "日本語テキスト"};
  for (const std::string& unit : scripts)
    for (char encoding : {'Q', 'B'})
      for (size_t chars = 10; chars <= 40; ++chars) {
        std::string text;
        while (text.size() < 200) text += unit;
        text = Utf8Prefix(text, chars);
        SCOPED_TRACE(text + " " + encoding);
        const std::string encoded = EncodeHeaderText(text, kNoSpecials, encoding, TVrTransferMode::tmPlain, "X");
        for (const std::string& word : EncodedWords(encoded)) {
          EXPECT_LE(word.size(), 75u);
          bool has8Bit;
          EXPECT_TRUE(IsWellFormedUtf8(DecodeHeaderText(word), has8Bit)) << word;
        }
        EXPECT_EQ(DecodeHeaderText(encoded), text);
      }
  // Shift_JIS in JIS mode: each word is ESC $ B ... ESC ( B on its own.
  std::string sjis;
  for (int i = 0; i < 30; ++i) sjis += "\x93\xFA\x96\x7B"; // two kanji
  const std::string encoded = EncodeHeaderText(sjis, kNoSpecials, 'B', TVrTransferMode::tmJIS, "ISO-2022-JP");
  const std::vector<std::string> words = EncodedWords(encoded);
  ASSERT_GE(words.size(), 2u);
  for (const std::string& word : words) {
    // Read as raw bytes, without the conversion back to Shift_JIS.
    const std::string jis = DecodeHeaderText(word.substr(0, 2) + "ISO-XX" + word.substr(13));
    EXPECT_EQ(jis.substr(0, 3), "\x1B$B") << word;
    EXPECT_EQ(jis.substr(jis.size() - 3), "\x1B(B") << word;
    EXPECT_EQ(jis.size() % 2, 0u);
  }
  EXPECT_EQ(DecodeHeaderText(encoded), sjis);
}

TEST(VrHeaderCoder, AddressTexts) {
  struct Case {
    const char* Name;
    const char* Address;
    const char* Encoded;
  };
  const Case cases[] = {
      {"", "joe@example.com", "joe@example.com"},
      {"", "joe@example.com\r\nBcc: x", "joe@example.com  Bcc: x"},
      {"Joe", "joe@example.com", "\"Joe\" <joe@example.com>"},
      {"Doe, John", "j@x", "\"Doe, John\" <j@x>"},
      {"Say \"hi\" \\o/", "j@x", "\"Say \\\"hi\\\" \\\\o/\" <j@x>"},
      {"Joe", "", "\"Joe\" <>"},
      {"Doe, Andr\xE9", "a@x", "=?ISO-8859-1?Q?Doe=2C_Andr=E9?= <a@x>"},
      {"Jean Andr\xE9", "a@x", "Jean =?ISO-8859-1?Q?Andr=E9?= <a@x>"},
      {"André (Paris)", "a@x", "=?UTF-8?Q?Andr=C3=A9_=28Paris=29?= <a@x>"},
      {"x\r\nBcc: y", "a@x", "x  =?ISO-8859-1?Q?Bcc=3A?= y <a@x>"},
  };
  TVrEMailAddressList list;
  std::string joined;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encoded);
    TVrEMailAddressItem item;
    item.SetName(c.Name);
    item.SetAddress(c.Address);
    EXPECT_EQ(EncodeAddressText(item, 'Q', TVrTransferMode::tmPlain, "ISO-8859-1"), c.Encoded);
    list.Add()->Assign(&item);
    joined += (joined.empty() ? "" : ", ") + std::string(c.Encoded);
  }
  EXPECT_EQ(EncodeAddressListText(list, 'Q', TVrTransferMode::tmPlain, "ISO-8859-1"), joined);
  EXPECT_EQ(EncodeAddressListText(TVrEMailAddressList(), 'Q', TVrTransferMode::tmPlain, "ISO-8859-1"), "");
}

TEST(VrHeaderCoder, DecodesEveryWordInPlace) {
  struct Case {
    const char* Text;
    const char* Decoded;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      // Words of charsets the reader does not know stay as they are.
      {"=?KOI8-R?Q?=F0=D2?= x", "=?KOI8-R?Q?=F0=D2?= x"},
      {"=?KOI8-R?Q?a?= =?ISO-8859-1?Q?b?=", "=?KOI8-R?Q?a?= b"},
      {"=?ISO-8859-1?Q?Andr=E9?=", "Andr\xE9"},
      {"=?iso-8859-1?q?a_b=3f?=", "a b?"},
      {"Re: =?ISO-8859-1?Q?caf=E9?= tomorrow", "Re: caf\xE9 tomorrow"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
      {"=?ISO-8859-1?Q?a?=\r\n\t=?UTF-8?B?w6k=?=", "a\xC3\xA9"},
      {"=?ISO-8859-1?Q?a?= x =?ISO-8859-1?Q?b?=", "a x b"},
      {"=?UTF-8?B?Y2Fmw6k=?=", "caf\xC3\xA9"},
      {"=?UTF-8?B?Y2Fmw6k?=", "caf\xC3\xA9"}, // padding yields no bytes, nor does its absence
      {"=?UTF-8?B?YQ==?=", "a"},
      {"=?UTF-8?B?YWI=?=", "ab"},
      {"=?ISO-8859-1*en?Q?x?=", "x"},
      // Malformed escapes and words pass through; nothing is read past the end.
      {"=?ISO-8859-1?Q?a=ZZb=?=", "a=ZZb="},
      {"=?ISO-8859-1?Q?a=4?=", "a=4"},
      {"=?ISO-8859-1?Q?abc", "=?ISO-8859-1?Q?abc"},
      {"=?ISO-8859-1?Q?a b?=", "=?ISO-8859-1?Q?a b?="},
      {"x =?ISO", "x =?ISO"},
      {"=?ISO-8859-1?", "=?ISO-8859-1?"},
      {"=?ISO-8859-1?Q?", "=?ISO-8859-1?Q?"},
      {"=?ISO?Q?"
       "?=",
       ""},
      {"=?=?ISO-8859-1?Q?x?=", "=?x"},
      // ISO-2022-JP words are converted to Shift_JIS, adjacent ones together.
      {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", "\x93\xFA\x96\x7B"},
      {"=?ISO-2022-JP?B?GyRCRnw=?= =?ISO-2022-JP?B?S1wbKEI=?=", "\x93\xFA\x96\x7B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(DecodeHeaderText(c.Text), c.Decoded);
  }
}

TEST(VrHeaderCoder, AddressesAreSplitBeforeNamesAreDecoded) {
  struct Case {
    const char* Text;
    std::vector<std::string> NamesAndAddresses;
  };
  const Case cases[] = {
      {"=?ISO-8859-1?Q?Andr=E9?= <a@x>", {"Andr\xE9", "a@x"}},
      {"=?ISO-8859-1?Q?Doe=2C_John?= <j@x>, b@y", {"Doe, John", "j@x", "", "b@y"}},
      {"\"Say \\\"hi\\\" \\\\o/\" <j@x>", {"Say \"hi\" \\o/", "j@x"}},
      {"\"Doe, John\" <j@x>,Ann <a@y>", {"Doe, John", "j@x", "Ann", "a@y"}},
      {"a@x (=?UTF-8?Q?Andr=C3=A9?=)", {"Andr\xC3\xA9", "a@x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrEMailAddressList list;
    list.Add();
    DecodeAddressListText(c.Text, list);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) {
      got.push_back(list[i]->Name());
      got.push_back(list[i]->Address());
    }
    EXPECT_EQ(got, c.NamesAndAddresses);
  }
}

TEST(VrHeaderCoder, JapaneseConversion) {
  struct Case {
    const char* ShiftJis;
    const char* Jis;
    bool RoundTrips;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII", true},
      {"", "", true},
      {"\x93\xFA\x96\x7B", "\x1B$BF|K\\\x1B(B", true},                        // ends in kanji: back to ASCII
      {"a\x83\x65\x83X\x83gb", "a\x1B$B%F%9%H\x1B(Bb", true},                 // katakana
      {"\x88\x9F\x81\x40\xEA\xA4", "\x1B$B0!!!t&\x1B(B", true},               // first and last kanji, ideographic space
      {"\xB1\xA1", "\x1B$B%\"!#\x1B(B", false},                               // half-width to full-width
      {"\xB3\xDE\xCA\xDF\xCA\xDE\xB1\xDE", "\x1B$B%t%Q%P%\"!+\x1B(B", false}, // voiced marks
      {"\x80\xA0\xFD\xFEx", "x", false},                                      // no JIS form: dropped
      {"\xF0\x40x", "x", false},                                              // user-defined pair dropped
      {"\x88\x30x", "x", false},                                              // bad trail byte: pair dropped
      {"x\x88", "x", false},                                                  // lead byte at the end
      {"\x1B$Bab", "$Bab", false},                                            // the input's escapes go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Jis);
    EXPECT_EQ(LocalToJis(c.ShiftJis), c.Jis);
    if (c.RoundTrips) {
      EXPECT_EQ(JisToLocal(c.Jis), c.ShiftJis);
    }
  }
  struct Back {
    const char* Jis;
    const char* ShiftJis;
  };
  const Back backs[] = {
      {"\x1B$@F|\x1B(Jx", "\x93\xFAx"}, // the older escapes
      {"\x1B$(DF|\x1B(Bx", "DF|x"},     // other escapes: three bytes skipped
      {"\x1B$BF", ""},                  // a lone last byte in kanji mode
      {"ab\x1B", "ab"},                 // an escape cut by the end
      {"ab\x1B$", "ab"},
      {"\x1B$BF|\r\nK\\", "\x93\xFA\r\n\x96\x7B"},
      {"\x1B$BF\rb\x9D", "\r\x9D"}, // a kanji byte without a second one is dropped
  };
  for (const Back& b : backs) {
    SCOPED_TRACE(b.Jis);
    EXPECT_EQ(JisToLocal(b.Jis), b.ShiftJis);
  }
}

TEST(VrHeaderCoder, PythonReadsBackWhatWasEncoded) {
  // Subjects and display names in several scripts, at every length around the fold, in the
  // charsets and encodings each locale family writes.
  const std::string scripts[] = {
      "Café crème brûlée à la française, s'il vous plaît",
      "Grüße aus Köln: Straße, Äpfel & Öl",
      "Съешь же ещё этих мягких французских булок, да выпей чаю",
      "Καλημέρα κόσμε, τι κάνεις σήμερα;",
      "你好，世界。今天天气很好，我们去公园散步吧",
      "日本語のテキストです、こんにちは世界。テスト",
      "안녕하세요 세계, 오늘 날씨가 좋네요",
      "مرحبا بالعالم، كيف حالك اليوم",
      "Party 🎉 time 🚀 now 👩‍💻 (done) \"quoted\", <x>",
      "Re: Ünïcödé — test ½ = ? _ end",
      "Löng_wörds_without_any_spaces_between_them_at_all_for_the_fold_test_ok",
  };
  struct TCodecCase {
    std::string Text;
    std::string Codec;
    TVrTransferMode Transfer;
    char Encoding;
    std::string CharSet;
  };
  std::vector<TCodecCase> inputs;
  for (const std::string& script : scripts)
    for (size_t chars = 3; chars <= 64; chars += 1)
      for (int family : {4, 0, 2}) {
        TCodecCase c{Trim(Utf8Prefix(script, chars)), "utf-8", {}, 0, {}};
        SelectHeaderCharsetForFamily(family, c.Transfer, c.Encoding, c.CharSet);
        inputs.push_back(c);
      }
  // Text that is not UTF-8: Latin-1 in the Latin family, Shift_JIS in the Japanese one.
  const std::string latin1 =
      "Caf\xE9 cr\xE8me br\xFBl\xE9"
      "e \xE0 la fran\xE7"
      "aise, s'il vous pla\xEEt, \xA1Ol\xE9!";
  for (size_t n = 3; n <= latin1.size(); ++n)
    inputs.push_back({Trim(latin1.substr(0, n)), "latin-1", TVrTransferMode::tmPlain, 'Q', "ISO-8859-1"});
  const char* sjisChars[] = {"\x93\xFA", "\x96\x7B", "\x8C\xEA", " ", "\x83\x65", "\x83X", "\x83g", " ", "a", "\xB1"};
  std::string sjis;
  for (int k = 0; k < 60; ++k) {
    sjis += sjisChars[k % 10];
    if (!Trim(sjis).empty()) inputs.push_back({Trim(sjis), "shift_jis", TVrTransferMode::tmJIS, 'B', "ISO-2022-JP"});
  }
  for (TCodecCase& in : inputs) in.Text = Trim(in.Text);

  std::vector<test::TPyCase> cases;
  std::vector<std::string> labels;
  for (const TCodecCase& in : inputs) {
    const std::string subject = EncodeHeaderText(in.Text, kNoSpecials, in.Encoding, in.Transfer, in.CharSet);
    cases.push_back({"text", subject, in.Text, in.Codec});
    labels.push_back("subject " + subject);
    // Half-width kana come back full-width.
    const std::string back = in.Transfer == TVrTransferMode::tmJIS && in.Codec == "shift_jis"
                                 ? JisToLocal(LocalToJis(in.Text))
                                 : in.Text;
    EXPECT_EQ(DecodeHeaderText(subject), back) << subject;

    TVrEMailAddressList list;
    list.Add()->SetName(in.Text);
    list.Items(0)->SetAddress("one@example.com");
    list.Add()->SetAddress("two@example.org");
    list.Add()->SetName("Plain, ASCII \"name\"");
    list.Items(2)->SetAddress("three@example.net");
    const std::string to = EncodeAddressListText(list, in.Encoding, in.Transfer, in.CharSet);
    std::string expected = in.Text + '\0' + "one@example.com" + '\0' + '\0' + "two@example.org" + '\0';
    expected += "Plain, ASCII \"name\"" + std::string(1, '\0') + "three@example.net";
    cases.push_back({"addr", to, expected, in.Codec});
    labels.push_back("to " + to);
  }
  // The Japanese conversion itself, every half-width kana included.
  std::string kana;
  for (int c = 0xA1; c <= 0xDD; ++c) kana += static_cast<char>(c);
  cases.push_back({"jis", LocalToJis(kana), kana, "shift_jis"});
  cases.push_back({"jis", LocalToJis(sjis), sjis, "shift_jis"});
  cases.push_back({"jis", LocalToJis("\xB6\xDE\xCA\xDF\xB3\xDE"), "\xB6\xDE\xCA\xDF\xB3\xDE", "shift_jis"});
  labels.insert(labels.end(), {"kana", "kanji", "voiced"});
  test::ExpectPythonReadsBack(cases, [&](size_t i) { return labels[i]; });
}

} // namespace
} // namespace vorn
