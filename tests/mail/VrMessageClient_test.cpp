/*
 * Builds messages in memory, sends them over a memory transport and checks the bytes that went
 * out. Some tests compare those bytes with exact text; others undo the dot stuffing and let
 * Python, uudecode or uudeview read the message, so that the writer is not judged by its own
 * decoder. Attachments are real files in a directory held by the fixture. The remaining tests make
 * the send fail, through a bad message, a missing file, a transport fault or a file that breaks
 * off, and check that an error is raised and what was sent by then.
 */
#include "vornlib/mail/VrMessageClient.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mail/MessageWireCheck.h"
#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/mail/VrCoder3To4.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {
namespace {

using test::Hex;
using test::PartLine;

// Binary mode keeps the bytes as given. The stream closes on return, so the data is on disk before
// the caller opens the path.
std::string WriteFile(const test::TTempDir& ADir, const std::string& AName, const std::string& AData) {
  const std::string path = ADir / AName;
  std::ofstream out(path, std::ios::binary);
  out << AData;
  return path;
}

// Repeatable data that differs by seed: Bytes(58, 1) starts with 7, then 131 + 7 = 138. As 131 is
// odd, each full block of 256 holds every byte value once; the i >> 8 term shifts the next block
// by one, so a lost or swapped block cannot go unnoticed as it could in a pattern repeating every
// 256 bytes.
std::string Bytes(size_t ACount, unsigned ASeed) {
  std::string out(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) out[i] = static_cast<char>((i * 131 + ASeed * 7 + (i >> 8)) & 0xFF);
  return out;
}

// The date is a constant so that the input does not change from run to run. Callers may replace
// any of these fields before sending.
void FillBasics(TVrMessage& AMsg) {
  AMsg.From().SetAddress("alice@vorn.test");
  AMsg.Recipients().Add()->SetAddress("bob@vorn.test");
  AMsg.SetSubject("Hello");
  AMsg.SetDate(EncodeDate(2026, 12, 24) + EncodeTime(18, 30, 5, 0));
}

// Writes AMsg over a memory transport and returns the data bytes.
std::string Wire(TVrMessage& AMsg) {
  // A new connection for each call keeps earlier messages out of Sent(). This form of WriteMessage
  // does not add the closing "." line, so the result ends with the message's own last line.
  test::TMemoryConnection<TVrMessageClient> c;
  c.Connection->WriteMessage(AMsg);
  return c.Transport->Sent();
}

std::string BodyOf(const std::string& AWire) {
  const size_t end = AWire.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : AWire.substr(end + 4);
}

// The + 2 keeps the CRLF of the last header line, so a search for a field with its line end also
// matches the last field. AWire must contain the blank line after the header.
std::string HeaderOf(const std::string& AWire) { return AWire.substr(0, AWire.find("\r\n\r\n") + 2); }

class VrMessageClient : public ::testing::Test {
protected:
  // The final 1 overwrites a value already set, so the tests do not depend on the locale of the
  // shell that runs them.
  void SetUp() override { ::setenv("LC_ALL", "en_US.UTF-8", 1); }
  test::TTempDir Dir;
};

TEST_F(VrMessageClient, PlainBodyIsStuffedAndSplitIntoCRLFLines) {
  TVrMessage msg;
  FillBasics(msg);
  // Lines are split before dots are doubled: "a\nb\r.c\rd\r\n." breaks at LF, CR and CRLF into a,
  // b, .c, d and a lone dot, and only then do ".c" and "." stand at a line start and need a second
  // dot. The empty entry becomes the last bare CRLF.
  for (const char* line : {"Hello", ".", ".x", "a\nb\r.c\rd\r\n.", ""}) msg.Body().Add(line);
  const std::string wire = Wire(msg);
  EXPECT_EQ(BodyOf(wire), "Hello\r\n..\r\n..x\r\na\r\nb\r\n..c\r\nd\r\n..\r\n\r\n");
  EXPECT_EQ(HeaderOf(wire).find("Content-Type"), std::string::npos);
  EXPECT_EQ(HeaderOf(wire).find("MIME-Version"), std::string::npos);
  EXPECT_EQ(test::WireLineFault(wire), "");
}

TEST_F(VrMessageClient, AttachmentLayoutIsExact) {
  TVrMessage msg;
  FillBasics(msg);
  msg.Body().Add("See the file.");
  // 57 bytes fill one base64 line of 76 characters. The 58th goes alone onto a second line as two
  // characters and "==", which makes 80 in all and tests the wrap and the padding together.
  const std::string data = Bytes(58, 1);
  new TVrAttachment(&msg.Parts(), WriteFile(Dir, "data.bin", data));
  const std::string wire = Wire(msg);
  EXPECT_NE(HeaderOf(wire).find("Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkvornsadvnqw3nerasdf\";\r\n"),
            std::string::npos)
      << HeaderOf(wire);
  EXPECT_NE(HeaderOf(wire).find("MIME-Version: 1.0\r\n"), std::string::npos);
  const std::string b64 = EncodeStringBase64(data);
  EXPECT_EQ(BodyOf(wire),
            "This is a multi-part message in MIME format\r\n\r\n"
            "--=_NextPart_2rfkvornsadvnqw3nerasdf\r\n"
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
            "See the file.\r\n\r\n"
            "--=_NextPart_2rfkvornsadvnqw3nerasdf\r\n"
            "Content-Type: application/octet-stream;\r\n        name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n        filename=\"data.bin\"\r\n\r\n" +
                b64.substr(0, 76) + "\r\n" + b64.substr(76) +
                "\r\n\r\n"
                "--=_NextPart_2rfkvornsadvnqw3nerasdf--\r\n");
  EXPECT_EQ(b64.size(), 80u);
  EXPECT_EQ(b64.substr(76, 4).substr(2), "==");
}

TEST_F(VrMessageClient, ContentTypeCarriesTheCharSetAsAParameter) {
  // A charset already written as "charset=..." is not given the prefix again, and a charset
  // without a type implies text/plain. Only when both are empty is the header left out, which the
  // last row checks.
  const struct {
    const char* Type;
    const char* CharSet;
    const char* Sent;
  } cases[] = {
      {"text/plain", "ISO-8859-1", "text/plain; charset=ISO-8859-1"},
      {"text/plain", "charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
      {"text/plain", "", "text/plain;"},
      {"", "UTF-8", "text/plain; charset=UTF-8"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " / " + c.CharSet);
    TVrMessage msg;
    FillBasics(msg);
    msg.SetContentType(c.Type);
    msg.SetCharSet(c.CharSet);
    msg.Body().Add("x");
    test::TMemoryConnection<TVrMessageClient> conn;
    EXPECT_EQ(conn.Connection->MessageContentType(msg), c.Sent);
    const std::string wire = Wire(msg);
    if (*c.Sent) EXPECT_NE(HeaderOf(wire).find(std::string("Content-Type: ") + c.Sent + "\r\n"), std::string::npos);
    else EXPECT_EQ(HeaderOf(wire).find("Content-Type"), std::string::npos);
  }
}

TEST_F(VrMessageClient, SendingTwiceGivesTheSameBytesAndLeavesTheMessageAlone) {
  TVrMessage msg;
  FillBasics(msg);
  msg.SetCharSet("UTF-8");
  msg.Body().Add(".dot");
  auto* text = new TVrText(&msg.Parts());
  text->Body().Add(".first");
  // The second, empty text is needed because a message with exactly one TVrText is refused.
  new TVrText(&msg.Parts());
  auto* file = new TVrAttachment(&msg.Parts(), WriteFile(Dir, "a.txt", "abc"));
  const std::string first = Wire(msg);
  const std::string second = Wire(msg);
  EXPECT_EQ(first, second);
  // Defaults chosen while sending must not be stored in the message, or the second send would
  // start from different settings than the first.
  EXPECT_EQ(msg.ContentType(), "");
  EXPECT_EQ(msg.Body().Get(0), ".dot");
  EXPECT_EQ(text->Body().Get(0), ".first");
  EXPECT_EQ(text->ContentType(), "");
  EXPECT_EQ(text->ContentTransfer(), "");
  EXPECT_EQ(file->ContentTransfer(), "");
  EXPECT_EQ(file->DataFilePath(), "");
}

TEST_F(VrMessageClient, FailuresComeBeforeAnyByteIsSent) {
  TVrMessage one;
  FillBasics(one);
  new TVrText(&one.Parts());
  test::TMemoryConnection<TVrMessageClient> a;
  EXPECT_THROW(a.Connection->WriteMessage(one), EVrTextInvalidCount);
  EXPECT_EQ(a.Transport->Sent(), "");

  TVrMessage missing;
  FillBasics(missing);
  // Building the attachment does not open the file, so the missing path is only reported by
  // WriteMessage.
  new TVrAttachment(&missing.Parts(), Dir / "no-such-file");
  test::TMemoryConnection<TVrMessageClient> b;
  EXPECT_THROW(b.Connection->WriteMessage(missing), EFOpenError);
  EXPECT_EQ(b.Transport->Sent(), "");
}

TEST_F(VrMessageClient, RawBodyHoldingTheBoundaryGetsAnotherOne) {
  TVrMessage msg;
  FillBasics(msg);
  // The body imitates both the separator and the closing line of the usual boundary. If that
  // boundary were used, a reader would end the text here, so the three results (subject, text,
  // attachment) show that the writer picked another.
  msg.Body().Add("--=_NextPart_2rfkvornsadvnqw3nerasdf");
  msg.Body().Add("--=_NextPart_2rfkvornsadvnqw3nerasdf--");
  new TVrAttachment(&msg.Parts(), WriteFile(Dir, "a.bin", "abc"));
  const std::string wire = Wire(msg);
  const std::vector<std::string> read = test::PythonReads(test::UnstuffData(wire));
  ASSERT_EQ(read.size(), 3u) << wire;
  EXPECT_EQ(read[1], PartLine("text/plain", "",
                              "--=_NextPart_2rfkvornsadvnqw3nerasdf\n--=_NextPart_2rfkvornsadvnqw3nerasdf--\n"));
  EXPECT_EQ(read[2], PartLine("application/octet-stream", "a.bin", "abc"));
}

// The uuencoded and xxencoded parts of a message we write, read by the other decoders from
// the message as it was received: each begin line names its file.
TEST_F(VrMessageClient, UUAndXXPartsDecodeWithOtherTools) {
  if (test::FindProgram("uudecode").empty() || test::FindProgram("uudeview").empty())
    VR_MISSING_PEER("sharutils or uudeview missing (scripts/install-deps.sh installs them)");
  TVrMessage msg;
  FillBasics(msg);
  msg.Body().Add("Two files.");
  const std::string uu = Bytes(3000, 5), xx = Bytes(4000, 6);
  auto* a = new TVrAttachment(&msg.Parts(), WriteFile(Dir, "u data.bin", uu));
  a->SetContentType("application/octet-stream");
  a->SetContentTransfer("x-uu");
  auto* b = new TVrAttachment(&msg.Parts(), WriteFile(Dir, "x\xC3\xA9.bin", xx));
  // The name holds a two-byte UTF-8 character. uudeview saves the file as x__.bin, one underscore
  // for each byte.
  b->SetContentType("application/octet-stream");
  b->SetContentTransfer("x-xx");
  const std::string received = WriteFile(Dir, "message.eml", test::UnstuffData(Wire(msg)));
  EXPECT_NE(test::UnstuffData(Wire(msg)).find("\r\nbegin 644 u data.bin\r\n"), std::string::npos);
  int rc = -1;
  // The message also holds the xxencoded file, but the output must be the uuencoded one alone.
  EXPECT_EQ(test::RunForOutput({"uudecode", "-o", "/dev/stdout", received}, &rc), uu);
  EXPECT_EQ(rc, 0);
  const std::string out = Dir / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  // The options turn off questions, allow overwriting and silence progress output. The slash after
  // the directory matters because uudeview puts the path straight in front of the file name.
  const std::string log = test::RunForOutput({"uudeview", "-i", "-o", "-q", "-p", out + "/", received}, &rc);
  EXPECT_EQ(rc, 0) << log;
  std::ifstream one(out + "/u data.bin", std::ios::binary), two(out + "/x__.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(one), {}), uu) << log;
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(two), {}), xx) << log;
}

// Every part goes out with a type a receiver can act on: 8-bit UTF-8 text says it is
// UTF-8 (an explicit charset stays), and data of no stated type is application/octet-stream
// whatever its transfer encoding. Python reads the texts back as they were written.
TEST_F(VrMessageClient, EveryPartIsLabelled) {
  struct TTextCase {
    const char* Type;
    std::string Text;
    const char* Sent;
  };
  const TTextCase texts[] = {
      {"", "plain ascii", "text/plain"},
      {"", "caf\xC3\xA9 \xE2\x98\x95", "text/plain; charset=utf-8"},
      {"text/html", "<p>\xC3\xA9t\xC3\xA9</p>", "text/html; charset=utf-8"},
      {"text/plain; format=flowed", "na\xC3\xAFve", "text/plain; format=flowed; charset=utf-8"},
      {"text/plain; charset=iso-8859-1", "caf\xE9", "text/plain; charset=iso-8859-1"},
      {"text/plain; charset=\"UTF-8\"", "\xC3\xBC", "text/plain; charset=\"UTF-8\""},
      {"", "caf\xE9 (not UTF-8)", "text/plain"},
  };
  struct TDataCase {
    const char* Transfer;
    const char* Sent;
  };
  // The values end in ";" because the name parameter follows on a folded line, and the scan below
  // reads only up to the first CRLF.
  const TDataCase data[] = {{"x-uu", "application/octet-stream;"},
                            {"x-xx", "application/octet-stream;"},
                            {"base64", "application/octet-stream;"},
                            {"quoted-printable", "application/octet-stream;"}};
  TVrMessage msg;
  FillBasics(msg);
  for (const TTextCase& t : texts) {
    auto* part = new TVrText(&msg.Parts());
    part->SetContentType(t.Type);
    part->Body().Add(t.Text);
  }
  for (const TDataCase& d : data) {
    auto* part = new TVrAttachment(&msg.Parts(), WriteFile(Dir, std::string(d.Transfer) + ".bin", "data\n"));
    part->SetContentTransfer(d.Transfer);
  }
  const std::string wire = test::UnstuffData(Wire(msg));
  std::vector<std::string> sent;
  for (size_t pos = 0; (pos = wire.find("\r\nContent-Type: ", pos)) != std::string::npos;) {
    // 16 is the length of the search text: two for CRLF and 14 for "Content-Type: ". Starting with
    // the CRLF limits matches to the start of a line.
    pos += 16;
    sent.push_back(wire.substr(pos, wire.find("\r\n", pos) - pos));
  }
  ASSERT_GE(sent.size(), 2u);
  // The two multipart values are copied from the output, so this comparison checks only the seven
  // texts and four attachments, their order and the total of 13. The assertion above makes the two
  // indexes valid.
  std::vector<std::string> expected = {sent[0], sent[1]}; // the message's and its texts' multiparts
  for (const TTextCase& t : texts) expected.push_back(t.Sent);
  for (const TDataCase& d : data) expected.push_back(d.Sent);
  EXPECT_EQ(sent, expected);

  // Prints one hex word for each text part, in message order, which the loop below reads with >>.
  // The attachments are not text and print nothing. An empty text would print an empty line and
  // shift the later rows, so the texts above must not be empty.
  static constexpr const char* kPython = R"PY(
import email, email.policy, sys
msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
for part in msg.walk():
    if part.get_content_maintype() == "text":
        print(part.get_content().rstrip("\r\n").encode("utf-8").hex())
)PY";
  int rc = -1;
  std::istringstream python(
      test::RunForOutput({"/usr/bin/python3", "-c", kPython, WriteFile(Dir, "m.eml", wire)}, &rc));
  ASSERT_EQ(rc, 0);
  for (const TTextCase& t : texts) {
    SCOPED_TRACE(t.Text);
    std::string hex;
    ASSERT_TRUE(python >> hex);
    const std::string label = LowerCase(t.Sent);
    // Each row takes its word from the output even when it is not compared, which keeps the later
    // rows in step. The ISO-8859-1 row cannot be compared this way: its E9 byte comes back from
    // Python as the UTF-8 bytes C3 A9.
    if (label.find("utf-8") != std::string::npos) {
      EXPECT_EQ(hex, test::Hex(t.Text));
    }
  }
}

// Every shape of message, read back by Python: no defects, the same subject, parts and
// attachment bytes, and data lines the SMTP wire can carry.
struct TShape {
  const char* Name;
  // Fills the message and returns the lines PythonReads should give for its parts, in order and
  // without the subject line.
  std::function<std::vector<std::string>(TVrMessage& AMsg, const test::TTempDir& ADir)> Build;
};

TEST_F(VrMessageClient, EveryShapeReadsBackInPython) {
  // A quoted-printable soft break after the 75 x's leaves the dot at the start of a line, where it
  // has to be doubled for SMTP.
  const std::string dotted = std::string(75, 'x') + ".";
  // Longer than the 1000 octets SMTP allows for a line with its CRLF, yet it must read back
  // unbroken.
  const std::string longLine(2000, 'w');
  const TShape shapes[] = {
      {"plain",
       [](TVrMessage& m, const test::TTempDir&) {
         m.Body().Add("one");
         m.Body().Add("two");
         return std::vector<std::string>{PartLine("text/plain", "", "one\ntwo\n")};
       }},
      {"plain with dots and breaks",
       [](TVrMessage& m, const test::TTempDir&) {
         for (const char* l : {".", "..", ".a", "b\n.\nc"}) m.Body().Add(l);
         return std::vector<std::string>{PartLine("text/plain", "", ".\n..\n.a\nb\n.\nc\n")};
       }},
      {"long plain line",
       [&](TVrMessage& m, const test::TTempDir&) {
         m.Body().Add(longLine);
         m.Body().Add(".");
         return std::vector<std::string>{PartLine("text/plain", "", longLine + "\n.\n")};
       }},
      {"8-bit plain",
       [](TVrMessage& m, const test::TTempDir&) {
         m.SetSubject("Caf\xC3\xA9");
         // The literal is split because "\x9F" followed directly by "e" would be read as one
         // longer hex escape.
         m.Body().Add(
             "Gr\xC3\xBC\xC3\x9F"
             "e");
         return std::vector<std::string>{PartLine("text/plain", "",
                                                  "Gr\xC3\xBC\xC3\x9F"
                                                  "e\n")};
       }},
      {"text with attachment",
       [](TVrMessage& m, const test::TTempDir& d) {
         m.Body().Add("body");
         const std::string data = Bytes(1000, 2);
         new TVrAttachment(&m.Parts(), WriteFile(d, "one.bin", data));
         return std::vector<std::string>{PartLine("text/plain", "", "body\n"),
                                         PartLine("application/octet-stream", "one.bin", data)};
       }},
      {"several attachments",
       [](TVrMessage& m, const test::TTempDir& d) {
         // The sizes cover one byte past a full base64 line, a file far larger than one read, and
         // below them an empty file. No body is set, yet the reader still finds an empty text part
         // first.
         const std::string a = Bytes(58, 3), b = Bytes(100000, 4);
         new TVrAttachment(&m.Parts(), WriteFile(d, "a.bin", a));
         new TVrAttachment(&m.Parts(), WriteFile(d, "b.bin", b));
         new TVrAttachment(&m.Parts(), WriteFile(d, "empty.bin", ""));
         return std::vector<std::string>{
             PartLine("text/plain", "", ""), PartLine("application/octet-stream", "a.bin", a),
             PartLine("application/octet-stream", "b.bin", b), PartLine("application/octet-stream", "empty.bin", "")};
       }},
      {"8-bit and odd file names",
       [](TVrMessage& m, const test::TTempDir& d) {
         new TVrAttachment(&m.Parts(), WriteFile(d, "Caf\xC3\xA9 \xC3\xBC.txt", "x"));
         // The quote and the backslash must survive quoting in the header, while the line feed,
         // which would break the header line, arrives as an underscore.
         new TVrAttachment(&m.Parts(), WriteFile(d, "a\"b\\c\nd.txt", "y"));
         auto* t = new TVrAttachment(&m.Parts(), WriteFile(d, "t.txt", "z"));
         // Line breaks inside an extra header must not start a new line: otherwise this entry
         // would open another part with a forged type. The empty entry after it would end the
         // part's header early if it were written.
         t->ExtraHeaders().Add("X-Note: one\r\n--=_NextPart_2rfkvornsadvnqw3nerasdf\r\n\r\nContent-Type: forged");
         t->ExtraHeaders().Add("");
         return std::vector<std::string>{PartLine("text/plain", "", ""),
                                         PartLine("application/octet-stream", "Caf\xC3\xA9 \xC3\xBC.txt", "x"),
                                         PartLine("application/octet-stream", "a\"b\\c_d.txt", "y"),
                                         PartLine("application/octet-stream", "t.txt", "z")};
       }},
      {"alternative texts with soft breaks before a dot",
       [&](TVrMessage& m, const test::TTempDir&) {
         auto* a = new TVrText(&m.Parts());
         a->Body().Add(dotted);
         a->Body().Add(".");
         a->Body().Add(longLine);
         auto* b = new TVrText(&m.Parts());
         b->SetContentType("text/html");
         b->Body().Add("<p>\xC3\xA9</p>");
         return std::vector<std::string>{PartLine("text/plain", "", dotted + "\n.\n" + longLine + "\n"),
                                         PartLine("text/html", "", "<p>\xC3\xA9</p>\n")};
       }},
      {"quoted-printable and 7bit attachments",
       [](TVrMessage& m, const test::TTempDir& d) {
         // The text ends without a line break, and the attachment must come back that way, unlike
         // body lines, which each gain one.
         const std::string text = "line one\n" + std::string(300, 'q') + "\n.dot\n" + std::string(75, 'z') + ".\nend";
         auto* qp = new TVrAttachment(&m.Parts(), WriteFile(d, "qp.txt", text));
         qp->SetContentType("text/plain");
         qp->SetContentTransfer("quoted-printable");
         auto* raw = new TVrAttachment(&m.Parts(), WriteFile(d, "raw.txt", "a\n.\nb\n"));
         raw->SetContentType("text/plain");
         raw->SetContentTransfer("7bit");
         return std::vector<std::string>{PartLine("text/plain", "", ""), PartLine("text/plain", "qp.txt", text),
                                         PartLine("text/plain", "raw.txt", "a\n.\nb\n")};
       }},
      {"texts, attachment and a related part",
       [&](TVrMessage& m, const test::TTempDir& d) {
         auto* a = new TVrText(&m.Parts());
         a->Body().Add(dotted);
         new TVrText(&m.Parts());
         auto* r = new TVrAttachment(&m.Parts(), WriteFile(d, "img.png", "PNG"));
         r->SetContentType("image/png");
         r->ExtraHeaders().SetHeader("Content-ID", "<img1>");
         return std::vector<std::string>{PartLine("text/plain", "", dotted + "\n"), PartLine("text/plain", "", ""),
                                         PartLine("image/png", "img.png", "PNG")};
       }},
  };
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    TVrMessage msg;
    FillBasics(msg);
    const std::vector<std::string> parts = shape.Build(msg, Dir);
    const std::string wire = Wire(msg);
    EXPECT_EQ(test::WireLineFault(wire), "");
    // The subject is compared in hex so that 8-bit text fits on the result line; "-" stands for an
    // empty one.
    std::vector<std::string> want{"SUBJECT " + (msg.Subject().empty() ? std::string("-") : Hex(msg.Subject()))};
    want.insert(want.end(), parts.begin(), parts.end());
    EXPECT_EQ(test::PythonReads(test::UnstuffData(wire)), want) << wire.substr(0, 4000);
  }
}

TEST_F(VrMessageClient, EachFailingSendRaises) {
  TVrMessage msg;
  FillBasics(msg);
  msg.Body().Add("body");
  new TVrAttachment(&msg.Parts(), WriteFile(Dir, "big.bin", Bytes(200000, 5)));
  // The callback returns true while the fault at AStep was reached and false once the send
  // finishes without meeting it.
  const int steps = test::FailEachStep([&](int AStep) {
    test::TMemoryConnection<TVrMessageClient> c;
    c.Transport->SetWriteSize(50000);
    c.Transport->FailAt(AStep);
    if (c.Transport->Failed()) return true;
    try {
      c.Connection->WriteMessage(msg);
    } catch (const EVrException&) {
      // The exception must come from the planned fault and not from some other problem with the
      // message.
      EXPECT_TRUE(c.Transport->Failed());
      return true;
    }
    return c.Transport->Failed();
  });
  EXPECT_GT(steps, 3);
}

// The process's own memory as a file: reads from a mapped page succeed, and the first read
// that reaches the unmapped page after it fails with EIO, a file that breaks off mid-way.
class TMemoryFile : public TFileStream {
public:
  // Offsets in /proc/self/mem are addresses, so the stream stands at FBase only after a Seek from
  // the beginning.
  explicit TMemoryFile(const char* ABase) : TFileStream("/proc/self/mem", fmOpenRead), FBase(ABase) {}
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t base = reinterpret_cast<intptr_t>(FBase);
    // Only offsets from the beginning need the base added; relative ones already start from a real
    // address. The base is taken off the result, so after Seek(10, soBeginning) the caller sees 10
    // and not an address.
    if (AOrigin == TSeekOrigin::soBeginning) AOffset += base;
    return TFileStream::Seek(AOffset, AOrigin) - base;
  }

private:
  // Not owned: the mapping must stay in place for as long as the stream is read.
  const char* FBase;
};

TEST_F(VrMessageClient, AnAttachmentThatBreaksOffRaisesInsteadOfEnding) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes this gives 16384 / 4096 + 1 = 5 readable pages. One more is mapped
  // and then unmapped, so that the address right after the data is known to be a hole and not some
  // neighbouring mapping.
  const size_t pages = 16 * 1024 / page + 1; // more than one read of the writer's
  void* map = ::mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* data = static_cast<char*>(map);
  std::memset(data, 'v', pages * page);
  ASSERT_EQ(::munmap(data + pages * page, page), 0);
  TVrMessage msg;
  FillBasics(msg);
  msg.Body().Add("body");
  new TVrAttachment(&msg.Parts(), WriteFile(Dir, "whole.bin", "x"));
  test::TMemoryConnection<TVrMessageClient> c;
  // The small real file gives PrepareMessage something to open; its stream is then swapped for the
  // failing one, so the fault appears only while the body is being written.
  TVrOpenedAttachments files = c.Connection->PrepareMessage(msg);
  files.Files[0] = std::make_unique<TMemoryFile>(data);
  EXPECT_THROW(c.Connection->WriteMessage(msg, files, ".\r\n"), EVrMessageAttachmentReadError);
  const std::string sent = c.Transport->Sent();
  // Neither the final dot line nor the closing boundary may have gone out, or the receiver would
  // take the cut message for a complete one.
  EXPECT_EQ(sent.find("\r\n.\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("--" + std::string(TVrMessageClient::MainBoundary) + "--"), std::string::npos);
  ::munmap(data, pages * page);
}

} // namespace
} // namespace vorn
