/*
 * Tests the UU and XX coders with shared cases driven by the kForms table, and compares them with
 * external command-line programs. Encode yields a complete framed text, from the begin line to the
 * end line. Entries feeds a decoder piece by piece and collects its queue in order, and DataOf
 * then keeps the file contents, so that data and notices can be compared separately. Faults in the
 * framing are read from the decoder's error list afterwards, while a character outside the coding
 * table is expected to throw.
 */
#include "vornlib/mail/VrCoderUUE.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "tests/mail/CoderTestSupport.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/mail/VrCoderXXE.h"

namespace vorn {
namespace {

using vorn::mailtest::FeedAll;

// One row per coding form. The factories return the UU base types, so the same test code can drive
// the XX coders through them.
struct TForm {
  const char* Name;
  std::function<std::unique_ptr<TVrUUEncoder>()> Encoder;
  std::function<std::unique_ptr<TVrUUDecoder>()> Decoder;
  char FullLine;
  char ZeroLine;
};

// The last two values are the length characters for 45 and 0 bytes. In UU, 45 + 32 = 77 is 'M',
// and a backquote replaces the blank that 0 + 32 would give.
const TForm kForms[] = {
    {"uu", [] { return std::make_unique<TVrUUEncoder>(nullptr); },
     [] { return std::make_unique<TVrUUDecoder>(nullptr); }, 'M', '`'},
    {"xx", [] { return std::make_unique<TVrXXEncoder>(nullptr); },
     [] { return std::make_unique<TVrXXDecoder>(nullptr); }, 'h', '+'},
};

// The generator is passed by reference, so successive calls continue its sequence instead of
// returning the same bytes.
std::string RandomBytes(std::mt19937& ARandom, size_t ACount) {
  std::string s(ACount, '\0');
  for (char& c : s) c = static_cast<char>(ARandom() & 0xFF);
  return s;
}

std::string Encode(const TForm& AForm, const std::string& AData, const std::string& AName) {
  auto encoder = AForm.Encoder();
  // The name belongs on the begin line, the first line of the output, so it is set before any data
  // is fed.
  encoder->SetTargetName(AName);
  return FeedAll(*encoder, {AData});
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i; (i = AText.find("\r\n", start)) != std::string::npos; start = i + 2)
    lines.push_back(AText.substr(start, i - start));
  // The loop leaves start just behind the last CR LF. It equals the text size only when nothing
  // follows, and an empty text passes with no lines.
  EXPECT_EQ(start, AText.size()) << "every line ends with CR LF";
  return lines;
}

// Every queue entry of a decoder fed APieces, notifications as "code;text".
std::vector<std::string> Entries(TVrCoder& ACoder, const std::vector<std::string>& APieces) {
  std::vector<std::string> entries;
  std::string out;
  // A coder call hands over only the first queue entry. TakeOutput replaces it with the next one
  // until an empty string shows that the queue is drained.
  auto take = [&] {
    for (; !out.empty(); ACoder.TakeOutput(out)) entries.push_back(out);
  };
  for (const std::string& piece : APieces) {
    ACoder.CodeString(piece, out);
    take();
  }
  // Input may still be waiting in the buffer, so entries for the last lines can appear only after
  // Complete, and a second take is needed.
  ACoder.Complete(out);
  take();
  return entries;
}

std::string DataOf(const std::vector<std::string>& AEntries) {
  std::string data;
  // Searching backwards from position 0 can match only at the start, so a "0;" inside a notice's
  // text is not mistaken for data.
  for (const std::string& e : AEntries)
    if (e.rfind("0;", 0) == 0) data += e.substr(2);
  return data;
}

TEST(VrCoderUUE, EncoderWritesLowerCaseFramingAndLines) {
  for (const TForm& form : kForms) {
    SCOPED_TRACE(form.Name);
    std::vector<std::string> full = Lines(Encode(form, std::string(45, 'x'), "a.txt"));
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0], "begin 644 a.txt");
    // 45 bytes are 15 groups of three, each written as four characters: 60, plus the length
    // character.
    EXPECT_EQ(full[1].size(), 61u);
    EXPECT_EQ(full[1][0], form.FullLine);
    EXPECT_EQ(full[2], std::string(1, form.ZeroLine));
    EXPECT_EQ(full[3], "end");

    std::vector<std::string> one = Lines(Encode(form, "A", "b"));
    ASSERT_EQ(one.size(), 4u);
    // A single byte still fills a whole group of four characters, so the line has 1 + 4.
    EXPECT_EQ(one[1].size(), 5u);
    EXPECT_EQ(Lines(Encode(form, "", "e")).size(), 3u);
  }
}

TEST(VrCoderUUE, RoundTripInEveryPieceSizeAndInOneCall) {
  std::mt19937 random(7);
  for (const TForm& form : kForms) {
    // The sizes lie around the edges of a three-byte group and of a 45-byte line, with 0 for a
    // file without data.
    for (size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 90u, 1000u, 9000u}) {
      SCOPED_TRACE(std::string(form.Name) + " " + std::to_string(size));
      const std::string data = RandomBytes(random, size);
      const std::string text = "Some text before\r\n\r\n" + Encode(form, data, "f.bin") + "trailing words\r\n";
      // The last size exceeds the text and so gives a single piece. The braces keep all four
      // values of one type, which the deduced list requires.
      for (size_t piece : {size_t{1}, size_t{5}, size_t{64}, text.size() + 1}) {
        auto decoder = form.Decoder();
        std::vector<std::string> pieces;
        for (size_t i = 0; i < text.size(); i += piece) pieces.push_back(text.substr(i, piece));
        EXPECT_EQ(DataOf(Entries(*decoder, pieces)), data) << "piece " << piece;
        EXPECT_EQ(decoder->TargetName(), "f.bin");
        EXPECT_FALSE(decoder->HasErrors());
      }
      // Two files in one call: what came before the first end line stays queued, and the
      // second file is found after it.
      auto decoder = form.Decoder();
      // All input is worked off within CodeString, so the queue can be drained without a call to
      // Complete.
      decoder->SetFinishEachCall(true);
      std::string out, both;
      decoder->CodeString(text + Encode(form, "second", "g.bin"), out);
      for (; !out.empty(); decoder->TakeOutput(out))
        if (out.rfind("0;", 0) == 0) both += out.substr(2);
      EXPECT_EQ(both, data + "second");
      EXPECT_EQ(decoder->TargetName(), "g.bin");
    }
  }
}

TEST(VrCoderUUE, DecoderFramingNoticesAndErrors) {
  struct TCase {
    std::string Text;
    std::string Data;
    std::vector<std::string> Notices;
    std::vector<std::string> Errors;
  };
  // In "#86)C" the "#" announces 3 bytes (35 - 32), and the values 24, 22, 9 and 35 join to the 24
  // bits of "abc". With "#86(" the last character is missing and counts as 0, which gives "a", "b"
  // and a zero byte. A mode that is not three digits arrives under 48 instead of 47 and adds an
  // error, yet decoding goes on to the end line.
  const TCase cases[] = {
      {"hi\nBeGiN 644 x.txt\n#86)C\n`\nEnD\n", "abc", {"42;", "47;644", "5;x.txt", "44;", "45;"}, {}},
      {"begin 6x4 y\n`\nend\n", "", {"42;", "48;6x4", "5;y", "44;", "45;"}, {"Privilege chars not numeric"}},
      {"begin 64 y\n`\nend\n",
       "",
       {"42;", "48;64", "5;y", "44;", "45;"},
       {"Not enough chars for three-digit Privilege"}},
      {"begin 0644 y\n`\nend\n",
       "",
       {"42;", "48;0644", "5;y", "44;", "45;"},
       {"Too many chars for three-digit Privilege"}},
      {"begin 644 z\n#86)C\n", "abc", {"42;", "47;644", "5;z"}, {" Data ended without an END statment"}},
      {"table\n" + std::string(UUCodingTable.substr(0, 32)) + "\n" + std::string(UUCodingTable.substr(32)) +
           "\nnot a begin\n",
       "",
       {"41;", "43;"},
       {"No BEGIN statement followed a TABLE"}},
      // Trailing blanks stripped by a transport: the missing characters are zero bits.
      {"begin 644 s\n#86(\n`\nend\n",
       std::string("ab\0", 3),
       {"42;", "47;644", "5;s", "44;", "45;"},
       {"Data line shorter than its length character"}},
      // Old encoders wrote a blank for value 0, also as the zero-length line.
      {"begin 644 b\n#86( \n \nend\n", std::string("ab\0", 3), {"42;", "47;644", "5;b", "44;", "45;"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TVrUUDecoder decoder(nullptr);
    std::vector<std::string> entries = Entries(decoder, {c.Text});
    std::vector<std::string> notices;
    for (const std::string& e : entries)
      if (e.rfind("0;", 0) != 0) notices.push_back(e);
    EXPECT_EQ(DataOf(entries), c.Data);
    EXPECT_EQ(notices, c.Notices);
    // Error texts are compared character by character, so a change of wording in the decoder must
    // be made in the cases too.
    EXPECT_EQ(decoder.Errors(), c.Errors);
  }
}

TEST(VrCoderUUE, TableLinesReplaceTheCodingTable) {
  // An encoder with the XX table, announced by table lines, is read by the UU decoder.
  const std::string data = "table-driven data";
  // The 64 characters go on two lines of 32, ahead of the begin line, because the length and data
  // characters after it are looked up in the new table.
  const std::string text = "table\r\n" + std::string(XXCodingTable.substr(0, 32)) + "\r\n" +
                           std::string(XXCodingTable.substr(32)) + "\r\n" + Encode(kForms[1], data, "t");
  TVrUUDecoder decoder(nullptr);
  std::vector<std::string> entries = Entries(decoder, {text});
  EXPECT_EQ(DataOf(entries), data);
  EXPECT_EQ(decoder.CodingTable(), XXCodingTable);
  EXPECT_FALSE(decoder.HasErrors());
}

TEST(VrCoderUUE, CharacterOutsideTheTableRaises) {
  TVrXXDecoder decoder(nullptr);
  // Finishing each call makes the bad line be decoded inside CodeString, where the exception is
  // expected, and not in a later Complete.
  decoder.SetFinishEachCall(true);
  std::string out;
  EXPECT_THROW(decoder.CodeString("begin 644 q\nh ~~~\n`\nend\n", out), EVrTableNotFound);
}

TEST(VrCoderUUE, RegistryFindsTheCodersByTransferEncoding) {
  struct TCase {
    const char* Encoding;
    uint8_t Kind;
    const char* Class;
  };
  // The encoding name matches in either letter case, and the kind alone tells encoder and decoder
  // apart under the same name.
  const TCase cases[] = {{"x-uu", ckEncoder, "TVrUUEncoder"},
                         {"X-UU", ckDecoder, "TVrUUDecoder"},
                         {"x-xx", ckEncoder, "TVrXXEncoder"},
                         {"x-xx", ckDecoder, "TVrXXDecoder"}};
  for (const TCase& c : cases) {
    TVrCoderItem* item = FindCoder("application/octet-stream", c.Encoding, c.Kind);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->CoderClass().Name, c.Class) << c.Encoding;
  }
}

// A file that cannot be opened gives an empty string, so the caller's comparison with its
// non-empty data fails.
std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before
// another program opens it.
void WriteFile(const std::string& APath, const std::string& AData) { std::ofstream(APath, std::ios::binary) << AData; }

// Other decoders read what we write, and we read what other encoders write.
TEST(VrCoderUUE, OtherToolsAgree) {
  if (test::FindProgram("uudecode").empty() || test::FindProgram("uudeview").empty())
    VR_MISSING_PEER("sharutils or uudeview missing (scripts/install-deps.sh installs them)");
  std::mt19937 random(11);
  test::TTempDir dir;
  for (size_t size : {1u, 45u, 1000u, 5000u}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(random, size);
    WriteFile(dir / "in.bin", data);
    // Ours, decoded by sharutils (UU) and by uudeview (UU and XX).
    WriteFile(dir / "ours.uu", Encode(kForms[0], data, "out-uu.bin"));
    int rc = -1;
    EXPECT_EQ(test::RunForOutput({"uudecode", "-o", "/dev/stdout", dir / "ours.uu"}, &rc), data);
    EXPECT_EQ(rc, 0);
    // uudeview recognises the form only over several lines.
    for (const TForm& form : kForms) {
      if (size < 1000) break;
      // uudeview names its output after the begin line. The name is the same for both large sizes,
      // so the old file is deleted first and the result can come only from this run.
      const std::string name = std::string("out-") + form.Name + ".bin";
      WriteFile(dir / (std::string("ours.") + form.Name), Encode(form, data, name));
      ::remove((dir / name).c_str());
      test::RunForOutput({"uudeview", "-i", "-o", "-q", "-p", dir.Path(), dir / (std::string("ours.") + form.Name)},
                         &rc);
      EXPECT_EQ(rc, 0) << form.Name;
      EXPECT_EQ(ReadFile(dir / name), data) << form.Name;
    }
    // Theirs, decoded by ours.
    const std::string uu = test::RunForOutput({"uuencode", dir / "in.bin", "in.bin"}, &rc);
    TVrUUDecoder uuDecoder(nullptr);
    EXPECT_EQ(DataOf(Entries(uuDecoder, {uu})), data);
    EXPECT_FALSE(uuDecoder.HasErrors());
    for (const char* type : {"-u", "-x"}) {
      const std::string text = test::RunForOutput({"uuenview", type, dir / "in.bin"}, &rc);
      // The letter after the dash selects the form, so each text is read with the table it was
      // written in.
      std::unique_ptr<TVrUUDecoder> decoder = type[1] == 'u' ? kForms[0].Decoder() : kForms[1].Decoder();
      EXPECT_EQ(DataOf(Entries(*decoder, {text})), data) << type;
    }
  }
}

} // namespace
} // namespace vorn
