#include "vornlib/mail/VrMessageReader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mail/MessageWireCheck.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/mail/VrCoderIMF.h"
#include "vornlib/mail/VrMessageClient.h"

namespace vorn {
namespace {

// Small messages made by Python's email package, and how Python parses each message in the
// folder (also those our writer put there): one line per leaf part, "type \t filename \t
// hex(payload)". Some are made by hand for the edge cases: body text holding the boundary
// string, a part without header lines after an attachment, blanks inside Base64 lines, a
// boundary that is a prefix of an inner one. Python reads uuencoded parts only under the
// name x-uuencode and xxencoded ones not at all: those are handed to its uuencode decoding,
// xxencode translated to the uuencode alphabet first. The script is
// tests/support/vorn_message_corpus.py.

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lower case, two digits a byte, to match bytes.hex() in the script. The loop takes unsigned chars
// because a negative char would index outside the digits: 0xE9 gives 14 and 9, so "e9".
std::string Hex(const std::string& AData) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : AData) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

struct TCorpusMessage {
  std::string Name;                // the file it was written to
  std::string Raw;                 // CR LF lines
  // One entry per leaf in the script's layout, so that Leaves() can be compared with it directly.
  std::vector<std::string> Leaves; // as Python parses it
};

std::string RandomBytes(std::mt19937& ARandom, size_t ACount) {
  std::string s(ACount, '\0');
  for (char& c : s) c = static_cast<char>(ARandom() & 0xFF);
  return s;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete when
// the path is returned and can be handed straight to an attachment or to Python.
std::string WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary) << AData;
  return APath;
}

// Messages as our writer sends them, the data unstuffed as a receiver stores it: text parts,
// attachments in each transfer encoding, 8-bit header texts and file names.
std::vector<std::string> WriterMessages(const test::TTempDir& ADir) {
  // A fixed seed makes the attachments the same in each run, so a failure can be repeated.
  std::mt19937 random(3);
  // Messages are held by pointer so that they keep their addresses when the vector grows; the
  // parts are built with a pointer into their message.
  std::vector<std::unique_ptr<TVrMessage>> msgs;
  auto add = [&] {
    msgs.push_back(std::make_unique<TVrMessage>());
    TVrMessage& m = *msgs.back();
    m.From().SetAddress("joerg@vorn.test");
    m.From().SetName("J\xC3\xB6rg M\xC3\xBCller");
    m.Recipients().Add()->SetAddress("bob@vorn.test");
    // The literal is broken after \x9F because the "e" that follows would otherwise be read as one
    // more hex digit of the escape. The size is taken after the push, so the subjects end in 1, 2
    // and 3.
    m.SetSubject(
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x98\x95 " +
        std::to_string(msgs.size()));
    m.SetDate(EncodeDate(2026, 12, 24) + EncodeTime(18, 30, 5, 0));
    return &m;
  };
  auto attach = [&](TVrMessage* AMsg, const std::string& AName, const std::string& AData, const char* AType,
                    const char* ATransfer) {
    // The constructor enters the part into the message's collection, so the pointer is needed here
    // only to set the type and the transfer encoding.
    auto* a = new TVrAttachment(&AMsg->Parts(), WriteFile(ADir / AName, AData));
    a->SetContentType(AType);
    a->SetContentTransfer(ATransfer);
  };

  TVrMessage* m = add();
  auto* plain = new TVrText(&m->Parts());
  plain->Body().Add(
      "Gr\xC3\xBC\xC3\x9F"
      "e,");
  plain->Body().Add(".a line with a dot");
  // This body line looks just like a delimiter with the usual boundary. The message reads back
  // whole only if the line is not taken for one.
  plain->Body().Add("--" + std::string(TVrMessageClient::MainBoundary));
  plain->Body().Add(std::string(200, 'l'));
  auto* html = new TVrText(&m->Parts());
  html->SetContentType("text/html; charset=UTF-8");
  html->Body().Add("<p>caf\xC3\xA9</p>");
  // 1500 bytes make 2000 Base64 characters, so the data runs over many lines. The file name is not
  // ASCII and has a blank in it, which tries the encoding of the name as well.
  attach(m, "Caf\xC3\xA9 \xC3\xBC.bin", RandomBytes(random, 1500), "application/octet-stream", "base64");
  // Each line tries one rule: 120 characters are more than the 76 a quoted-printable line may
  // have, ".dot" needs dot-stuffing, "=equals" has the escape character itself, and the last line
  // has no line end.
  attach(m, "notes.txt", "first line\n" + std::string(120, 'q') + "\n.dot\n=equals\nlast", "text/plain",
         "quoted-printable");
  // 700 is 233 groups of three bytes and one byte over, so the last group is incomplete in this
  // encoding and in the xxencoded part below.
  attach(m, "data.uu", RandomBytes(random, 700), "application/octet-stream", "x-uu");
  attach(m, "data.xx", RandomBytes(random, 700), "application/octet-stream", "x-xx");
  // A part without data must still show up as a leaf, with an empty payload.
  attach(m, "empty.bin", "", "application/octet-stream", "base64");

  m = add();
  // No part is added here, so the text travels as the message's own body. The lone "." would end
  // the article if it were not stuffed, and 1200 characters exceed the 998 that mail standards
  // allow in a line.
  m->Body().Add("8-bit plain body: caf\xC3\xA9");
  m->Body().Add(".");
  m->Body().Add(std::string(1200, 'w'));

  // A raw body beside the attachments, holding a line that would be the boundary.
  m = add();
  m->Body().Add("raw body");
  m->Body().Add("--" + std::string(TVrMessageClient::MainBoundary));
  attach(m, "small.uu", "A", "application/octet-stream", "x-uu");
  // 5000 bytes take 6668 Base64 characters, which puts this message above the 4096 limit where the
  // tests below thin out or skip their splits.
  attach(m, "big.bin", RandomBytes(random, 5000), "application/octet-stream", "base64");

  std::vector<std::string> raws;
  for (auto& msg : msgs) {
    // A new connection for each message, so that Sent() holds this message alone.
    test::TMemoryConnection<TVrMessageClient> c;
    c.Connection->WriteMessage(*msg);
    raws.push_back(test::UnstuffData(c.Transport->Sent()));
  }
  return raws;
}

class VrMessageReaderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    FCorpus = new std::vector<TCorpusMessage>();
    test::TTempDir dir, files;
    const std::vector<std::string> ours = WriterMessages(files);
    for (size_t i = 0; i < ours.size(); ++i) WriteFile(dir / ("writer-" + std::to_string(i) + ".eml"), ours[i]);
    int rc = -1;
    const std::string names = test::RunForOutput(
        {"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_message_corpus.py", dir.Path()}, &rc, 30000);
    // A fatal failure here would make the tests count as skipped: each test checks instead.
    if (rc != 0) FSetUpFault = "python3 failed: " + names;
    std::istringstream list(names);
    for (std::string name; std::getline(list, name);) {
      TCorpusMessage m;
      m.Name = name;
      m.Raw = ReadFile(dir / name);
      std::istringstream expect(ReadFile(dir / (name.substr(0, name.size() - 4) + ".expect")));
      for (std::string line; std::getline(expect, line);) m.Leaves.push_back(line);
      FCorpus->push_back(std::move(m));
    }
    if (FSetUpFault.empty() && FCorpus->size() != ours.size() + 5)
      FSetUpFault = "corpus of " + std::to_string(FCorpus->size()) + " messages";
  }
  void SetUp() override { ASSERT_EQ(FSetUpFault, ""); }
  static void TearDownTestSuite() {
    delete FCorpus;
    FCorpus = nullptr;
  }
  static std::vector<TCorpusMessage>* FCorpus;
  static std::string FSetUpFault;
};
std::vector<TCorpusMessage>* VrMessageReaderTest::FCorpus = nullptr;
std::string VrMessageReaderTest::FSetUpFault;

// The article as a news or mail server sends it: dot-stuffed, ended by ".".
std::string Article(const std::string& ARaw) {
  // Works line by line, since only a dot at the start of a line is doubled: "..two" goes out as
  // "...two". The text has to end with CR LF, or the closing dot would be joined to its last line.
  std::string out;
  size_t start = 0;
  while (start < ARaw.size()) {
    size_t end = ARaw.find("\r\n", start);
    // Steps past the CR LF, so that it is copied with its line. A last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? ARaw.size() : end + 2;
    if (ARaw[start] == '.') out += '.';
    out.append(ARaw, start, end - start);
    start = end;
  }
  return out + ".\r\n";
}

// Follows Python's get_content_type: the value without its parameters, in lower case, and the MIME
// default when there is none. "Text/HTML; charset=x" becomes "text/html". The cast to unsigned
// char is needed because tolower is undefined for negative values.
std::string PartContentType(const TVrMessagePart& APart) {
  std::string t = APart.ContentType();
  t = t.substr(0, t.find(';'));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.empty() ? "text/plain" : t;
}

// Our parts in Python's form: every part that is not a multipart, with its decoded bytes.
std::vector<std::string> Leaves(const TVrMessage& AMsg) {
  std::vector<std::string> leaves;
  const bool multipart = AMsg.ContentType().find("multipart/") != std::string::npos;
  for (int i = 0; i < AMsg.Parts().Count(); ++i) {
    const TVrMessagePart& part = *AMsg.Parts()[i];
    // Part 0 holds what comes right after the message header, so its type is taken from that
    // header; later parts carry their own.
    std::string type = i == 0 ? AMsg.ContentType().substr(0, AMsg.ContentType().find(';')) : PartContentType(part);
    if (i == 0 && type.empty()) type = "text/plain";
    // In a multipart message part 0 is the text before the first delimiter, which Python does not
    // list as a part. Nested multiparts are containers whose leaves follow as parts of their own.
    if ((i == 0 && multipart) || type.rfind("multipart/", 0) == 0) continue;
    std::string data, name;
    if (const auto* text = dynamic_cast<const TVrText*>(&part)) {
      // Joined without separators because a decoded body holds its line ends inside its strings.
      for (int j = 0; j < text->Body().Count(); ++j) data += text->Body()[j];
    } else {
      // The cast to a reference throws if the part is of some third class, so an unexpected kind
      // of part fails the test instead of being left out.
      const auto& a = dynamic_cast<const TVrAttachment&>(part);
      data = ReadFile(a.DataFilePath());
      name = a.FileName();
    }
    leaves.push_back(type + "\t" + name + "\t" + Hex(data));
  }
  return leaves;
}

TEST_F(VrMessageReaderTest, CorpusReadsBackAsPythonParsesItAtEverySplit) {
  for (size_t m = 0; m < FCorpus->size(); ++m) {
    const TCorpusMessage& c = (*FCorpus)[m];
    // The extra line shows where the reader stopped: it must take the closing dot and nothing
    // after it, or ReceiveLine below would not return "NEXT".
    const std::string article = Article(c.Raw) + "NEXT\r\n";
    std::vector<test::TDelivery> deliveries = {{1, 0}, {7, 0}};
    // The reader takes lines from the connection, so how the bytes arrive matters at the
    // line level; beyond a few blocks a stride through the splits says as much as all.
    const size_t stride = article.size() > 4096 ? 53 : 1;
    // With stride 1 this includes 0 and the full length, where one side of the split is empty.
    for (size_t split = 0; split <= article.size(); split += stride) deliveries.push_back({0, split});
    for (const test::TDelivery& d : deliveries) {
      SCOPED_TRACE(c.Name + ", " + test::Describe(d));
      // Connection and message are new for each delivery, so nothing left over from one read can
      // hide a fault in the next.
      test::TMemoryConnection<TVrMessageClient> conn;
      test::Deliver(*conn.Transport, article, d);
      TVrMessage msg;
      conn.Connection->ReadMessage(msg);
      ASSERT_EQ(Leaves(msg), c.Leaves);
      ASSERT_EQ(conn.Connection->ReceiveLine(), "NEXT");
    }
  }
}

// Counts the entries besides "." and "..". A folder that can not be opened counts as 0.
size_t FilesIn(const std::string& AFolder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(AFolder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++count;
    ::closedir(dir);
  }
  return count;
}

// Received attachments live in the temporary folder only as long as their parts: also when
// a read fails half-way (a bad part, a connection that ends inside an attachment).
TEST_F(VrMessageReaderTest, ReadingLeavesNoTemporaryFiles) {
  test::TTempDir temp;
  const char* saved = ::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned. Afterwards the
  // pointer itself only tells whether the variable was set at all.
  const std::string before = saved ? saved : "";
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  size_t most = 0;
  for (const TCorpusMessage& c : *FCorpus) {
    SCOPED_TRACE(c.Name);
    test::TMemoryConnection<TVrMessageClient> conn;
    conn.Transport->PeerSends(Article(c.Raw));
    // On the heap, so that the message can be destroyed while the connection is still alive. The
    // files are counted once before that and once after.
    auto msg = std::make_unique<TVrMessage>();
    conn.Connection->ReadMessage(*msg);
    most = std::max(most, FilesIn(temp.Path()));
    msg.reset();
    EXPECT_EQ(FilesIn(temp.Path()), 0u);
  }
  EXPECT_GE(most, 3u); // the corpus does hold attachments
  const std::string attachment =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/zip\r\n"
      "Content-Disposition: attachment; filename=a.zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsD\r\n";
  // Both start with the same attachment, whose data is one whole Base64 group. The first goes on
  // to a second part with invalid data and has the closing dot. The second is sent without
  // Article, so the input ends with neither delimiter nor dot.
  const std::string cases[] = {
      Article(attachment +
              "--b\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n!!\r\n--b--\r\n"),
      // The connection ends inside the attachment, a few blocks into it.
      attachment +
          [] {
            std::string lines;
            // 76 characters decode to 57 bytes, so the 200 lines stand for 11400 bytes of data.
            for (int i = 0; i < 200; ++i) lines += std::string(76, 'A') + "\r\n";
            return lines;
          }(),
  };
  for (const std::string& input : cases) {
    test::TMemoryConnection<TVrMessageClient> conn;
    conn.Transport->PeerSends(input);
    TVrMessage msg;
    EXPECT_THROW(conn.Connection->ReadMessage(msg), EVrException);
    // After the failure the message still holds the parts read so far, and their files with them.
    // Clear must then remove the files without any help from the reader.
    EXPECT_GE(FilesIn(temp.Path()), 1u);
    msg.Clear();
    EXPECT_EQ(FilesIn(temp.Path()), 0u);
  }
  // If the variable was not set before, it is removed again, as an empty value is not the same as
  // none.
  if (saved) ::setenv("TMPDIR", before.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// The decoder's transcript: notifications and the data between them, merged.
std::vector<std::string> Transcript(const std::string& AText, int32_t ABufferSize, size_t ASplit) {
  // The text goes in as two pieces cut at ASplit, which may not exceed its length, as substr would
  // throw. Complete then brings out what the decoder still held back. The output is drained after
  // each step, before the next one writes to it.
  TVrIMFDecoder decoder(nullptr);
  decoder.SetBufferSize(ABufferSize);
  std::vector<std::string> entries;
  std::string out;
  auto take = [&] {
    // Goes on until the decoder has no more to give: one call can leave more output than fits a
    // block.
    for (; !out.empty(); decoder.TakeOutput(out)) {
      // Entries starting with "0;" are data. Neighbours are joined, since where data is cut
      // depends on the block size: "0;hel" and "0;lo" become "0;hello". Any other entry is a
      // notification and ends the run.
      if (out.rfind("0;", 0) == 0 && !entries.empty() && entries.back().rfind("0;", 0) == 0)
        entries.back() += out.substr(2);
      else entries.push_back(out);
    }
  };
  decoder.CodeString(std::string_view(AText).substr(0, ASplit), out);
  take();
  decoder.CodeString(std::string_view(AText).substr(ASplit), out);
  take();
  decoder.Complete(out);
  take();
  return entries;
}

TEST_F(VrMessageReaderTest, DecoderGivesTheSameAtEveryBlockEdgeAndSplit) {
  for (size_t m = 0; m < FCorpus->size(); ++m) {
    const std::string& raw = (*FCorpus)[m].Raw;
    const std::vector<std::string> expected = Transcript(raw, 4096, raw.size());
    // Blocks this small put an edge inside each delimiter, line end and encoded group.
    for (int32_t block : {1, 2, 3, 5}) {
      SCOPED_TRACE((*FCorpus)[m].Name + ", block " + std::to_string(block));
      ASSERT_EQ(Transcript(raw, block, raw.size()), expected);
    }
    // Every split in two, through a small block (the small messages; the others below).
    if (raw.size() > 4096) continue;
    // Each split decodes the whole text again, so the work grows with the square of the length.
    // That is why longer messages are left out here.
    for (int32_t block : {7, 4096})
      for (size_t split = 0; split <= raw.size(); ++split) {
        SCOPED_TRACE((*FCorpus)[m].Name + ", block " + std::to_string(block) + ", split " + std::to_string(split));
        ASSERT_EQ(Transcript(raw, block, split), expected);
      }
  }
}

TEST_F(VrMessageReaderTest, DecoderGivesTheSameWithABlockEdgeAtEveryOffset) {
  // A header line of its own in front moves the block edges over every offset of the
  // message, one edge at a time in each block.
  for (size_t m = 0; m < FCorpus->size(); ++m) {
    const std::string& raw = (*FCorpus)[m].Raw;
    std::vector<std::string> expected = Transcript(raw, 4096, raw.size());
    // Room for the added header line, which must come out as the first notification and leave the
    // rest of the transcript as it was. The text is filled in for each pad.
    expected.insert(expected.begin(), "");
    constexpr int32_t block = 512;
    // The header line moves the message by pad + 11 bytes ("X-Shift: " and CR LF), so 512 pads in
    // a row reach each offset within a block exactly once.
    for (size_t pad = 1; pad <= block; ++pad) {
      SCOPED_TRACE((*FCorpus)[m].Name + ", pad " + std::to_string(pad));
      const std::string shift = "X-Shift: " + std::string(pad, 's');
      expected.front() = "23;" + shift;
      ASSERT_EQ(Transcript(shift + "\r\n" + raw, block, 0), expected);
    }
  }
}

TEST(VrMessageReader, LineFeedAloneEndsLines) {
  const std::string crlf =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
      "\r\nhello\r\n--b--\r\n";
  std::string lf = crlf;
  // Removes the CR and keeps the LF. Each pass leaves one pair fewer, so the search ends.
  for (size_t i; (i = lf.find("\r\n")) != std::string::npos;) lf.erase(i, 1);
  std::vector<std::string> a = Transcript(crlf, 4096, 0), b = Transcript(lf, 4096, 0);
  ASSERT_EQ(a.size(), b.size());
  // The line end before a delimiter belongs to the delimiter, so the text is "hello" without one.
  EXPECT_NE(std::find(b.begin(), b.end(), "0;hello"), b.end());
  EXPECT_NE(std::find(b.begin(), b.end(), "24;b"), b.end());
}

// A message over the memory transport; the line after it shows the connection in step.
struct TReadResult {
  std::unique_ptr<TVrMessage> Msg = std::make_unique<TVrMessage>();
  std::string NextLine;
};

template <class F>
TReadResult ReadArticle(const std::string& ARaw, F&& ACheck) {
  // Hands the read to ACheck as a callable, so that the caller decides whether it should succeed
  // or throw. The next line is read afterwards in both cases, which shows whether a failed read
  // still went on to the end of the article.
  TReadResult r;
  test::TMemoryConnection<> conn;
  conn.Transport->PeerSends(Article(ARaw) + "NEXT\r\n");
  ACheck([&] { ReadMessage(*conn.Connection, *r.Msg); });
  r.NextLine = conn.Connection->ReceiveLine();
  return r;
}

TEST(VrMessageReader, FailuresReadOnToTheEndOfTheArticle) {
  struct TCase {
    const char* Name;
    std::string Raw;
    int PartsKept;
  };
  const std::string head =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "first\r\n--b\r\n";
  // The parts kept are the empty one before the first delimiter, the text "first" and, in the
  // first case, the image whose data turned out bad. In the second case the header never gets
  // complete, so no third part is made.
  const TCase cases[] = {
      {"bad base64", head + "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lG!!!\r\n--b--\r\n",
       3},
      {"header line too long", head + "X-Long: " + std::string(70 * 1024, 'x') + "\r\n\r\nbody\r\n--b--\r\n", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadResult r = ReadArticle(c.Raw, [](auto ARead) { EXPECT_THROW(ARead(), EVrException); });
    EXPECT_EQ(r.NextLine, "NEXT");
    EXPECT_EQ(r.Msg->Parts().Count(), c.PartsKept);
  }
  // The whole header block is bounded as well, in ReadHeader.
  test::TMemoryConnection<> conn;
  std::string header;
  // 20000 lines of 72 bytes make 1440000 bytes. Each line is short by itself, so only the limit on
  // the whole block can stop this header.
  for (int i = 0; i < 20000; ++i) header += "X-Filler: " + std::string(60, 'y') + "\r\n";
  conn.Transport->PeerSends(header + "\r\nbody\r\n.\r\n");
  TVrMessage msg;
  EXPECT_THROW(ReadHeader(*conn.Connection, msg, ""), EVrMessageHeaderTooLong);
  // The exception comes after the header has been read to its empty line, so the connection stands
  // at the body.
  EXPECT_EQ(conn.Connection->ReceiveLine(), "body");
}

// A message of header lines only ends at "." with no blank line: the line after it is the
// next reply, not the message's body.
TEST(VrMessageReader, HeaderOnlyMessageEndsAtTheDot) {
  struct TCase {
    const char* Name;
    std::string Data;
    bool NoDecode;
  };
  const TCase cases[] = {
      {"plain", "Subject: only a header\r\nFrom: a@vorn.test\r\n.\r\n", false},
      {"raw", "Subject: only a header\r\nFrom: a@vorn.test\r\n.\r\n", true},
      {"multipart type", "Subject: only a header\r\nContent-Type: multipart/mixed; boundary=b\r\n.\r\n", false},
      {"stuffed dot line", "Subject: only a header\r\n..x: y\r\n.\r\n", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string input = c.Data + "NEXT\r\n";
    for (const test::TDelivery& d : test::EveryDelivery(input.size())) {
      SCOPED_TRACE(test::Describe(d));
      test::TMemoryConnection<> conn;
      test::Deliver(*conn.Transport, input, d);
      TVrMessage msg;
      msg.SetNoDecode(c.NoDecode);
      ASSERT_NO_THROW(ReadMessage(*conn.Connection, msg));
      EXPECT_EQ(msg.Subject(), "only a header");
      EXPECT_EQ(msg.Body().Count(), 0);
      EXPECT_EQ(conn.Connection->ReceiveLine(), "NEXT");
    }
  }
  // ReadHeader says where the header ended.
  test::TMemoryConnection<> conn;
  conn.Transport->PeerSends("Subject: a\r\n.\r\nSubject: b\r\n\r\nSubject: c\r\n.\r\n");
  TVrMessage msg;
  EXPECT_FALSE(ReadHeader(*conn.Connection, msg, ""));
  EXPECT_TRUE(ReadHeader(*conn.Connection, msg, ""));
  EXPECT_TRUE(ReadHeader(*conn.Connection, msg, "."));
  EXPECT_EQ(msg.HeaderLines().Count(), 3);
}

// The same over a live connection: the peer sends nothing more until it is asked, so a
// reader that looked for a blank line after "." would wait for the peer's time-out.
TEST(VrMessageReader, HeaderOnlyMessageOverALiveConnection) {
  test::TScriptedPeer peer;
  peer.Send("Subject: only a header\r\nNewsgroups: vorn.test\r\n.\r\n").ReadLine().SendLine("205 bye");
  peer.ReadUntilClose();
  peer.Start();
  TVrMessageClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.Connect();
  TVrMessage msg;
  client.ReadMessage(msg);
  EXPECT_EQ(msg.Subject(), "only a header");
  client.SendLine("QUIT");
  EXPECT_EQ(client.ReceiveLine(), "205 bye");
  client.Disconnect();
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"QUIT"});
}

// A multipart message of ATexts text parts and ANamed named attachments.
std::string ManyParts(int ATexts, int ANamed) {
  std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < ATexts; ++i) raw += "--b\r\nContent-Type: text/plain\r\n\r\nt\r\n";
  for (int i = 0; i < ANamed; ++i)
    raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f" +
           std::to_string(i) + "\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsD\r\n";
  return raw + "--b--\r\n";
}

// Tiny parts cost far more than their bytes on the wire: the parts of a message are
// bounded, and a message past the bound is read to its end, its first parts kept.
TEST(VrMessageReader, ThePartsOfAMessageAreBounded) {
  test::TTempDir temp;
  const char* saved = ::getenv("TMPDIR");
  const std::string before = saved ? saved : "";
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  struct TCase {
    const char* Name;
    int MaxParts;
    int Texts;
    int Named;
    bool Refused;
  };
  const TCase cases[] = {
      {"at the bound", 5, 2, 2, false}, // the first text part counts: 1 + 4
      {"text parts past it", 5, 5, 0, true},
      {"named parts past it", 5, 1, 8, true},
      {"no bound", 0, 30, 3, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TMemoryConnection<TVrMessageClient> conn;
    conn.Connection->SetMaxParts(c.MaxParts);
    conn.Transport->PeerSends(Article(ManyParts(c.Texts, c.Named)) + "NEXT\r\n");
    TVrMessage msg;
    if (c.Refused) {
      try {
        conn.Connection->ReadMessage(msg);
        ADD_FAILURE() << "no exception";
      } catch (const EVrMessageTooManyParts& e) {
        EXPECT_STREQ(e.what(), "The message has more than 5 parts.");
      }
      EXPECT_EQ(msg.Parts().Count(), c.MaxParts);
    } else {
      ASSERT_NO_THROW(conn.Connection->ReadMessage(msg));
      EXPECT_EQ(msg.Parts().Count(), 1 + c.Texts + c.Named);
    }
    EXPECT_EQ(conn.Connection->ReceiveLine(), "NEXT");
    int attachments = 0;
    for (int i = 0; i < msg.Parts().Count(); ++i)
      if (dynamic_cast<TVrAttachment*>(msg.Parts()[i]) != nullptr) ++attachments;
    EXPECT_EQ(FilesIn(temp.Path()), static_cast<size_t>(attachments));
    msg.Clear();
    EXPECT_EQ(FilesIn(temp.Path()), 0u);
  }
  if (saved) ::setenv("TMPDIR", before.c_str(), 1);
  else ::unsetenv("TMPDIR");
  // The free reader and the client share the default bound.
  EXPECT_EQ(TVrMessageClient(nullptr).MaxParts(), DefaultMaxParts);
  EXPECT_EQ(DefaultMaxParts, 10000);
  for (int texts : {DefaultMaxParts - 1, DefaultMaxParts}) {
    SCOPED_TRACE(texts);
    test::TMemoryConnection<> conn;
    conn.Transport->PeerSends(Article(ManyParts(texts, 0)) + "NEXT\r\n");
    TVrMessage msg;
    if (texts < DefaultMaxParts) EXPECT_NO_THROW(ReadMessage(*conn.Connection, msg));
    else EXPECT_THROW(ReadMessage(*conn.Connection, msg), EVrMessageTooManyParts);
    EXPECT_EQ(msg.Parts().Count(), DefaultMaxParts);
    EXPECT_EQ(conn.Connection->ReceiveLine(), "NEXT");
  }
}

// In a multipart/digest a part without a Content-Type holds a message (RFC 2046 5.1.5);
// elsewhere, and in a digest that is closed, it stays text. Python's parts say the same.
TEST(VrMessageReader, DigestPartsWithoutATypeAreMessages) {
  const std::string raw =
      "From: digest@vorn.test\r\nSubject: digest\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nintro\r\n"
      "--outer\r\nContent-Type: multipart/digest; boundary=\"dig\"\r\n\r\n"
      "--dig\r\n\r\nFrom: a@vorn.test\r\nSubject: one\r\n\r\nfirst\r\n"
      "--dig\r\nContent-Type: text/plain\r\n\r\nexplicit text\r\n"
      "--dig\r\n\r\nFrom: b@vorn.test\r\nSubject: two\r\n\r\nsecond\r\n"
      "--dig--\r\n"
      "--outer\r\n\r\nnot in a digest\r\n"
      "--outer--\r\n";
  static constexpr const char* kPython = R"PY(
import email, sys
def walk(m):
    for p in m.get_payload():
        print(p.get_content_type())
        if p.get_content_maintype() == "multipart":
            walk(p)
walk(email.message_from_string(sys.argv[1]))
)PY";
  int rc = -1;
  std::istringstream python(test::RunForOutput({"/usr/bin/python3", "-c", kPython, raw}, &rc));
  ASSERT_EQ(rc, 0);
  std::vector<std::string> expected;
  for (std::string line; std::getline(python, line);) expected.push_back(line);
  ASSERT_EQ(expected, (std::vector<std::string>{"text/plain", "multipart/digest", "message/rfc822", "text/plain",
                                                "message/rfc822", "text/plain"}));
  const std::string input = Article(raw);
  for (size_t readSize : {size_t{0}, size_t{1}, size_t{7}}) {
    for (size_t split = 0; split <= input.size(); ++split) {
      SCOPED_TRACE(test::Describe({readSize, split}));
      test::TMemoryConnection<> conn;
      test::Deliver(*conn.Transport, input, {readSize, split});
      TVrMessage msg;
      ReadMessage(*conn.Connection, msg);
      std::vector<std::string> got;
      for (int i = 1; i < msg.Parts().Count(); ++i) got.push_back(PartContentType(*msg.Parts()[i]));
      ASSERT_EQ(got, expected);
      const auto* message = dynamic_cast<const TVrText*>(msg.Parts()[3]);
      ASSERT_NE(message, nullptr);
      ASSERT_EQ(message->Body().Count(), 1);
      EXPECT_EQ(message->Body()[0], "From: a@vorn.test\r\nSubject: one\r\n\r\nfirst");
    }
  }
}

TEST(VrMessageReader, AttachmentFilesGoWithTheirPartsUnlessTaken) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"=?utf-8?q?caf=C3=A9?=.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";
  for (bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "left");
    TReadResult r = ReadArticle(raw, [](auto ARead) { ARead(); });
    ASSERT_EQ(r.Msg->Parts().Count(), 2);
    auto* a = dynamic_cast<TVrAttachment*>(r.Msg->Parts()[1]);
    ASSERT_NE(a, nullptr);
    // The encoded word is decoded although it stands inside quotes and ".pdf" follows it directly.
    EXPECT_EQ(a->FileName(), "caf\xc3\xa9.pdf");
    const std::string path = a->DataFilePath();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file; the mask leaves out the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), "%PDF-");
    if (take) {
      // Releasing hands the file to the caller. Clear then leaves it on disk, and the test has to
      // unlink it itself.
      EXPECT_EQ(a->ReleaseDataFile(), path);
    }
    r.Msg->Parts().Clear();
    EXPECT_EQ(::stat(path.c_str(), &st) == 0, take);
    if (take) ::unlink(path.c_str());
  }
}

TEST(VrMessageReader, PlainAndRawBodies) {
  const std::string raw = "Subject: s\r\nContent-Type: text/plain\r\n\r\nline one\r\n..two\r\n";
  TReadResult decoded = ReadArticle(raw, [](auto ARead) { ARead(); });
  ASSERT_EQ(decoded.Msg->Parts().Count(), 1);
  auto* text = dynamic_cast<TVrText*>(decoded.Msg->Parts()[0]);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->Body().Count(), 1);
  // Article sent "...two" and the reader took one dot off. A decoded body is one string with its
  // line ends, while the raw body below has one entry per line without them.
  EXPECT_EQ(text->Body()[0], "line one\r\n..two\r\n");
  EXPECT_EQ(decoded.Msg->Body().Count(), 0);

  TReadResult rawBody;
  test::TMemoryConnection<> conn;
  conn.Transport->PeerSends(Article(raw));
  // Has to be set before the read, so ReadArticle, which makes its own message, can not be used
  // here.
  rawBody.Msg->SetNoDecode(true);
  ReadMessage(*conn.Connection, *rawBody.Msg);
  ASSERT_EQ(rawBody.Msg->Body().Count(), 2);
  EXPECT_EQ(rawBody.Msg->Body()[1], "..two");
}

TEST(VrMessageReader, HeaderParameters) {
  struct TCase {
    const char* Value;
    const char* Name;
    const char* Expected;
  };
  // Names must match whole, so "name" is not found inside "filename". Numbered pieces are joined
  // by number and not by position: 0, 2, 1 in the text give "a\xC3\xA9", "b c", "c". Without piece
  // 0 there is no value, and an invalid escape such as %zz stays as it is.
  const TCase cases[] = {
      {"multipart/mixed; boundary=abc", "boundary", "abc"},
      {"multipart/mixed; boundary=\"abc\"; charset=x", "boundary", "abc"},
      {"multipart/mixed; boundary=abc; charset=x", "boundary", "abc"},
      {"multipart/mixed; BOUNDARY=\"a;b\"", "boundary", "a;b"},
      {"image/gif; name=\"a.gif\"", "name", "a.gif"},
      {"attachment; filename=x.txt", "name", ""},
      {"text/plain", "name", ""},
      // Extended parameters (names that are not ASCII), preferred to the plain form.
      {"attachment; filename*=UTF-8''Caf%C3%A9%20%FC.txt", "filename", "Caf\xC3\xA9 \xFC.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=utf-8'en'%E2%98%95", "filename", "\xE2\x98\x95"},
      {"attachment; filename*0*=UTF-8''a%C3%A9; filename*2=c; filename*1=\"b c\"", "filename",
       "a\xC3\xA9"
       "b cc"},
      {"attachment; filename*1=b", "filename", ""},
      {"attachment; filename*=%zz", "filename", "%zz"},
  };
  for (const TCase& c : cases) EXPECT_EQ(HeaderParameter(c.Value, c.Name), c.Expected) << c.Value;
}

} // namespace
} // namespace vorn
