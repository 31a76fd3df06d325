/*
 * Checks how TVrTCPConnection reads, writes, closes and reports failures. Reply parsing is tested
 * on plain strings. ConnectionTest then joins a connection over loopback to a raw socket
 * descriptor that the test drives by hand, which brings in real time-outs, resets, blocking calls
 * and intercepts. The last group swaps the socket for a memory transport, so that the same readers
 * can run over many ways of cutting up their input and with a failure injected at a chosen step.
 * Much of it rests on one rule: bytes received but not yet taken stay in the connection's input
 * buffer, even after a close or an error.
 */
#include "vornlib/core/VrTCPConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/VrTestAntiFreeze.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/core/VrAntiFreezeBase.h"
#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/core/VrStack.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// --- reply parsing, over lines ---

TEST(ReplyParsing, CodesPrefixesAndEnds) {
  struct TCase {
    const char* Line;
    int16_t Code;
    const char* Prefix;
  };
  // The prefix is filled only for a code followed by a dash, and is that code followed by a space:
  // "250-more" is continued until a line starting with "250 ". Text that is no decimal number
  // gives 0, hexadecimal notations included, while +OK and -ERR map to 1 and 0 in either letter
  // case.
  const TCase cases[] = {
      {"250 ok", 250, ""},   {"250-more", 250, "250 "}, {"+OK ready", 1, ""}, {"+ok", 1, ""}, {"-ERR no", 0, ""},
      {"-err", 0, ""},       {"abc def", 0, ""},        {"25", 25, ""},       {"", 0, ""},    {"-ER", 0, ""},
      {"550-", 550, "550 "}, {"$FA x", 0, ""},          {"0x1 y", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(ParseReplyCode(c.Line), c.Code);
    EXPECT_EQ(ReplyContinuationPrefix(c.Line), c.Prefix);
  }
  // The prefix is compared without regard to case. A line too short to hold it, such as "ok", ends
  // the reply too, whereas "251 other" has the length but another code and lets the reply go on.
  EXPECT_TRUE(EndsReply("250 done", "250 "));
  EXPECT_TRUE(EndsReply("abc done", "ABC "));
  EXPECT_TRUE(EndsReply("ok", "250 "));
  EXPECT_FALSE(EndsReply("250-more", "250 "));
  EXPECT_FALSE(EndsReply("251 other", "250 "));
}

// --- a connection over loopback ---

// A connection connected to a raw socket the test drives (Peer).
class ConnectionTest : public ::testing::Test {
protected:
  // The connect comes before the accept on the same thread. That works because the kernel
  // completes a loopback connect as soon as the listener has room in its queue, without waiting
  // for the accept.
  void SetUp() override {
    FConn = std::make_unique<TVrTCPConnection>(nullptr);
    Connect(*FConn, FListener);
    FPeer = FListener.Accept();
    ASSERT_GE(FPeer, 0);
  }
  void TearDown() override {
    // The connection is destroyed while the peer's descriptor is still open, unless the test has
    // closed that itself.
    FConn.reset();
    if (FPeer >= 0) close(FPeer);
  }

  // Also used for the additional connections some tests open on the same listener; the caller then
  // accepts the other end and has to close it.
  static void Connect(TVrTCPConnection& AConn, const TTestListener& AListener) {
    AConn.SocketHandle()->AllocateSocket();
    AConn.SocketHandle()->AssignPeer("127.0.0.1", AListener.Port());
    GlobalStack()->CheckResult(AConn.SocketHandle()->Connect());
  }
  // ASSERT_TRUE leaves only this helper when the write fails. The test is marked as failed but
  // runs on.
  void PeerSends(std::string_view AData) { ASSERT_TRUE(WriteAll(FPeer, AData)); }
  void PeerCloses() {
    close(FPeer);
    // The -1 keeps TearDown from closing the descriptor a second time, when its number might
    // already belong to another file.
    FPeer = -1;
  }
  // Buffers input until at least ACount bytes are there.
  void BufferAtLeast(int ACount) {
    while (FConn->InputSize() < ACount) ASSERT_GT(FConn->ReceiveFromSocket(true, kPeerTimeoutMs, nullptr, true), 0);
  }
  // A recv may return fewer bytes than asked for, so the loop goes on until ACount bytes are
  // there. A close or an error ends it early with a shorter string, which the caller's comparison
  // then shows.
  std::string PeerReads(size_t ACount) {
    std::string got;
    char buf[65536];
    while (got.size() < ACount) {
      // The request is capped by what is still missing, so bytes beyond ACount stay in the socket
      // for the next call.
      ssize_t n = recv(FPeer, buf, std::min(sizeof buf, ACount - got.size()), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  TTestListener FListener;
  std::unique_ptr<TVrTCPConnection> FConn;
  // Descriptor of the test's end of the connection; -1 when there is none to close.
  int FPeer = -1;
};

TEST_F(ConnectionTest, LinesEndWithLfOrCrLfByDefaultAndExactlyWithATerminator) {
  PeerSends("abc\r\ndef\nabc\ndef\r\nrest\r\r\n");
  EXPECT_EQ(FConn->ReceiveLine(), "abc");
  EXPECT_EQ(FConn->ReceiveLine(), "def");
  // With an explicit terminator a lone LF is ordinary data, so "abc\ndef" comes back as one line.
  EXPECT_EQ(FConn->ReceiveLine("\r\n"), "abc\ndef");
  // Just the CR next to the LF belongs to the terminator; the one before it stays in the line.
  EXPECT_EQ(FConn->ReceiveLine("\r\n"), "rest\r");
  EXPECT_FALSE(FConn->LineTimedOut());
}

TEST_F(ConnectionTest, ALineSplitAcrossManyReceivesIsFoundOnce) {
  // The terminator straddles two receives.
  PeerSends("ab\r");
  // Waits until the CR is buffered before the LF is sent, so the search has to find a terminator
  // of which one half was there before.
  BufferAtLeast(3);
  PeerSends("\ncd");
  EXPECT_EQ(FConn->ReceiveLine("\r\n"), "ab");
  // A long line trickles in.
  const std::string longLine(300000, 'x');
  // The long line is written from a second thread, because the socket buffers may not hold 300000
  // bytes and a write on this thread could then block with nobody reading.
  std::thread writer([&] {
    for (size_t i = 0; i < longLine.size(); i += 7000) WriteAll(FPeer, std::string_view(longLine).substr(i, 7000));
    WriteAll(FPeer, "\r\nend\n");
  });
  // "cd" was left behind by the previous read and forms the start of this line.
  EXPECT_EQ(FConn->ReceiveLine(), "cd" + longLine);
  EXPECT_EQ(FConn->ReceiveLine(), "end");
  writer.join();
}

TEST_F(ConnectionTest, AnUnterminatedLineAtTheCloseTimesOutOnceThenRaises) {
  PeerSends("abc");
  PeerCloses();
  // The first read meets the close with "abc" lacking a terminator. It reports that as a time-out
  // with an empty result, and the exception comes with the next read.
  EXPECT_EQ(FConn->ReceiveLine(), "");
  EXPECT_TRUE(FConn->LineTimedOut());
  try {
    FConn->ReceiveLine();
    FAIL() << "no exception";
  } catch (const EVrConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_FALSE(FConn->IsConnected());
  EXPECT_EQ(FConn->TakeInput(3), "abc"); // the bytes stayed
}

TEST_F(ConnectionTest, ReceiveAvailableReturnsWhatCameBeforeTheClose) {
  PeerSends("abc");
  PeerCloses();
  EXPECT_EQ(FConn->ReceiveAvailable(), "abc");
}

TEST_F(ConnectionTest, ALineTimeOutReturnsEmptyWithoutRaising) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FConn->ReceiveLine("", 100), "");
  // Slightly less than the 100 ms asked for, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  EXPECT_TRUE(FConn->LineTimedOut());
  EXPECT_TRUE(FConn->IsConnected());
  PeerSends("late\n");
  // The time-out has left the connection usable, and the next successful read clears the flag
  // again.
  EXPECT_EQ(FConn->ReceiveLine(), "late");
  EXPECT_FALSE(FConn->LineTimedOut());
}

TEST_F(ConnectionTest, NonBlankLinesAreTrimmed) {
  // The first two lines hold nothing but white space and are skipped; the third loses its tabs and
  // spaces at both ends.
  PeerSends("\r\n   \n\t x y \t\r\n");
  EXPECT_EQ(FConn->ReceiveNonBlankLine(), "x y");
}

TEST_F(ConnectionTest, RepliesOfOneAndSeveralLines) {
  struct TCase {
    const char* Input;
    int16_t Code;
    std::vector<std::string> Lines;
  };
  // The cases share one connection, so a reply that took too little or too much of its input would
  // spoil the next case. In the third, "251 not the end" carries another code and does not end the
  // reply; "ok" does, and as the code comes from the last line the result is 0.
  const TCase cases[] = {
      {"250-first\r\n250-second\r\n250 third\r\n", 250, {"250-first", "250-second", "250 third"}},
      {"\r\n220 hello\r\n", 220, {"220 hello"}},
      {"250-a\r\n251 not the end\r\nok\r\n", 0, {"250-a", "251 not the end", "ok"}},
      {"250-a\r\n250-B\r\n250 c\r\n", 250, {"250-a", "250-B", "250 c"}},
      {"+OK 2 messages\r\n", 1, {"+OK 2 messages"}},
      {"-ERR no such message\r\n", 0, {"-ERR no such message"}},
      {"abc def\r\n", 0, {"abc def"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    PeerSends(c.Input);
    EXPECT_EQ(FConn->ReceiveReply(), c.Code);
    EXPECT_EQ(FConn->ReplyCode(), c.Code);
    EXPECT_EQ(FConn->ReplyLines().ToVector(), c.Lines);
    EXPECT_EQ(FConn->GetCmdResult(), c.Lines.back());
  }
}

TEST_F(ConnectionTest, AReplyCodeNotAllowedRaisesWithTheCodeAndTheLastLine) {
  TScriptedPeer peer;
  // The peer reads a line before it sends an answer, which ties the answers to the commands one by
  // one.
  peer.ReadLine().SendLine("500 syntax error").ReadLine().SendLine("250 ok").ReadLine().SendLine("354 go");
  peer.Start();
  TVrTCPConnection conn(nullptr);
  conn.SocketHandle()->AllocateSocket();
  conn.SocketHandle()->AssignPeer("127.0.0.1", peer.Port());
  GlobalStack()->CheckResult(conn.SocketHandle()->Connect());
  try {
    // 250 is the only code allowed here, so the 500 raises. The exception carries both the number
    // and the text of the line.
    conn.SendCommand("MAIL FROM:<a@b>", 250);
    FAIL() << "no exception";
  } catch (const EVrProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 500);
    EXPECT_STREQ(e.what(), "500 syntax error");
  }
  EXPECT_EQ(conn.SendCommand("RSET", {250, 251}), 250);
  EXPECT_EQ(conn.SendCommand("DATA"), 354); // -1: any code
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"MAIL FROM:<a@b>", "RSET", "DATA"}));
  // The template argument picks the class of the exception. The last reply was a plain 354, so
  // this call raises whatever the code was.
  EXPECT_THROW(conn.RaiseReplyErrorAs<EVrTCPConnectionError>(), EVrTCPConnectionError);
}

TEST_F(ConnectionTest, DotTerminatedLinesGoToAListAStreamOrNowhere) {
  // Three texts in a row, each ended by a lone dot. A line starting with two dots loses one, so
  // "..x" arrives as ".x" and cannot be mistaken for the end.
  PeerSends("..x\r\ny\r\n.\r\n..a\r\n.\r\n.. b\n.\nnext\n");
  TStringList lines;
  FConn->ReceiveLines(&lines);
  EXPECT_EQ(lines.ToVector(), (std::vector<std::string>{".x", "y"}));
  TStringStream stream;
  FConn->ReceiveLines(&stream);
  // A stream receives the lines with CR LF behind them, while a list holds them without a
  // terminator.
  EXPECT_EQ(stream.DataString(), ".a\r\n");
  FConn->ReceiveLines(nullptr);
  // Passing nullptr discards the text but still reads through its closing dot, so the following
  // line is the next one read.
  EXPECT_EQ(FConn->ReceiveLine(), "next");

  PeerSends("x\r\n.\r\n");
  // A plain component is neither a string list nor a stream, which are the two kinds of target
  // used above.
  TComponent other(nullptr);
  try {
    FConn->ReceiveLines(&other);
    FAIL() << "no exception";
  } catch (const EVrObjectTypeNotSupported& e) {
    EXPECT_STREQ(e.what(), "Object type not supported.");
  }
}

TEST_F(ConnectionTest, LineCaptureReportsOneWorkSpan) {
  std::vector<std::string> events;
  FConn->OnWorkBegin = [&](TObject*, TWorkMode m, int64_t max) {
    events.push_back("begin " + std::to_string(static_cast<int>(m)) + " " + std::to_string(max));
  };
  FConn->OnWork = [&](TObject*, TWorkMode, int64_t n) { events.push_back(std::to_string(n)); };
  FConn->OnWorkEnd = [&](TObject*, TWorkMode) { events.push_back("end"); };
  PeerSends("abc\r\nde\n.\r\n");
  FConn->ReceiveLines(nullptr, ".", false);
  // Mode 0 is reading, and the maximum of 0 stands for a length not known beforehand. The counts
  // are running totals with terminators included: "abc\r\n" is 5, "de\n" brings 8 and the closing
  // ".\r\n" brings 11.
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0 0", "5", "8", "11", "end"}));
  // Single reads open no span of their own.
  events.clear();
  PeerSends("x\n");
  FConn->ReceiveLine();
  EXPECT_TRUE(events.empty());
}

TEST_F(ConnectionTest, AnUnterminatedRestAtTheCloseIsNoCapturedLine) {
  PeerSends("a\r\nb");
  PeerCloses();
  TStringList lines;
  EXPECT_THROW(FConn->ReceiveLines(&lines), EVrConnClosedGracefully);
  // The line completed before the close stays in the list, and the "b" without a terminator stays
  // in the input buffer.
  EXPECT_EQ(lines.ToVector(), std::vector<std::string>{"a"});
  EXPECT_EQ(FConn->InputSize(), 1);
}

TEST_F(ConnectionTest, ACountedBlockTakesTheBufferedBytesFirst) {
  PeerSends("head\nABCD");
  EXPECT_EQ(FConn->ReceiveLine(), "head");
  // The line read may have fetched the four bytes along with "head" or not. Waiting for them here
  // fixes the starting point, and the OnWork handler is installed only afterwards.
  BufferAtLeast(4);
  ASSERT_EQ(FConn->InputSize(), 4);
  std::vector<int64_t> work;
  FConn->OnWork = [&](TObject*, TWorkMode, int64_t n) { work.push_back(n); };
  int64_t begun = -1;
  FConn->OnWorkBegin = [&](TObject*, TWorkMode, int64_t max) { begun = max; };
  // Sends six more bytes of the block, directly followed by a line that the counted read must
  // leave alone.
  std::thread writer([&] { WriteAll(FPeer, "EFGHIJtail\n"); });
  TMemoryStream stream;
  stream.WriteString("pre");
  FConn->ReceiveToStream(stream, 10, false);
  writer.join();
  EXPECT_EQ(stream.DataString(), "preABCDEFGHIJ");
  // Writing starts at the stream's current position, behind "pre": 3 + 10 = 13.
  EXPECT_EQ(stream.Position(), 13);
  EXPECT_EQ(begun, 10);
  EXPECT_EQ(work.back(), 6); // the buffered four are not counted again
  EXPECT_EQ(FConn->ReceiveLine(), "tail");
}

TEST_F(ConnectionTest, StreamReadsWithAnnouncedCountOrUntilTheClose) {
  // The length is given explicitly because the text contains zero bytes. The first four bytes are
  // the count 5 in network order, the last five the block.
  PeerSends(std::string("\0\0\0\5hello", 9));
  TStringStream counted;
  FConn->ReceiveToStream(counted);
  EXPECT_EQ(counted.DataString(), "hello");

  // A stream written in its middle is cut after the bytes written.
  TStringStream middle("0123456789");
  middle.SetPosition(2);
  PeerSends("ab");
  FConn->ReceiveToStream(middle, 2, false);
  // Two bytes written at position 2 end at 4, and the old content from there on is cut off.
  EXPECT_EQ(middle.DataString(), "01ab");

  PeerSends("all of it");
  PeerCloses();
  TStringStream rest;
  // With true as the last argument the close is the expected end of the data, so it raises
  // nothing.
  FConn->ReceiveToStream(rest, -1, true);
  EXPECT_EQ(rest.DataString(), "all of it");
  EXPECT_FALSE(FConn->IsConnected());
}

TEST_F(ConnectionTest, ACountedReadCutShortByTheCloseRaises) {
  PeerSends("abc");
  PeerCloses();
  TStringStream s;
  EXPECT_THROW(FConn->ReceiveToStream(s, 10, false), EVrConnClosedGracefully);
  // A stream read passes bytes on as they come, so what arrived before the close is already in the
  // stream when the exception is raised.
  EXPECT_EQ(s.DataString(), "abc");
}

TEST_F(ConnectionTest, AnExactReadCutShortByTheCloseRaisesAndKeepsTheBytes) {
  PeerSends("ab");
  BufferAtLeast(2);
  PeerCloses();
  char buf[4];
  // Unlike a stream read, an exact read takes nothing until it can have all its bytes, so the two
  // that came are still buffered afterwards.
  EXPECT_THROW(FConn->ReceiveExact(buf, 4), EVrConnClosedGracefully);
  EXPECT_EQ(FConn->InputSize(), 2);
}

TEST_F(ConnectionTest, TakingMoreThanIsBufferedRaisesAndKeepsTheBytes) {
  PeerSends("xyz");
  BufferAtLeast(3);
  try {
    // Asking for 5 of 3 bytes takes nothing at all; it does not hand out the three that are there.
    FConn->TakeInput(5);
    FAIL() << "no exception";
  } catch (const EVrNotEnoughDataInBuffer& e) {
    EXPECT_STREQ(e.what(), "Not enough data in buffer.");
  }
  EXPECT_THROW(FConn->DiscardInput(4), EVrNotEnoughDataInBuffer);
  EXPECT_EQ(FConn->TakeInput(3), "xyz");
}

TEST_F(ConnectionTest, Int32InNetworkOrder) {
  FConn->SendInt32(0x01020304);
  FConn->SendInt32(0x01020304, false);
  const std::string got = PeerReads(8);
  // Just the first number has its byte order checked. The second was sent in the machine's own
  // order, so its bytes differ between platforms and are tested by sending them back and reading
  // them the same way.
  EXPECT_EQ(got.substr(0, 4), std::string("\1\2\3\4", 4));
  PeerSends(got);
  EXPECT_EQ(FConn->ReceiveInt32(), 0x01020304);
  EXPECT_EQ(FConn->ReceiveInt32(false), 0x01020304);
}

TEST_F(ConnectionTest, TheASCIIFilterClearsTheTopBit) {
  FConn->SetASCIIFilter(true);
  // Clearing the top bit turns 0xC1 into 0x41, "A", and 0xE2 into 0x62, "b".
  PeerSends("\xC1\xE2\n");
  EXPECT_EQ(FConn->ReceiveLine(), "Ab");
}

TEST_F(ConnectionTest, BufferedWritesGoOutAtTheThresholdAndAtTheEnd) {
  std::vector<int64_t> sent;
  FConn->OnWork = [&](TObject*, TWorkMode m, int64_t n) {
    if (m == TWorkMode::workWrite) sent.push_back(n);
  };
  // The span opened here keeps the count running across several sends; that is why the totals
  // below are 100 and 120 and not 100 and 20.
  FConn->StartWork(TWorkMode::workWrite, 0);
  FConn->BeginBufferedWrites(100);
  const std::string forty(40, 'a');
  FConn->SendText(forty);
  FConn->SendText(forty);
  EXPECT_TRUE(sent.empty());
  // Makes 120 bytes collected against a threshold of 100: a hundred go out at once and twenty wait
  // for EndBufferedWrites.
  FConn->SendText(forty);
  EXPECT_EQ(sent, std::vector<int64_t>{100});
  FConn->EndBufferedWrites();
  EXPECT_EQ(sent, (std::vector<int64_t>{100, 120}));
  FConn->FinishWork(TWorkMode::workWrite);
  EXPECT_EQ(PeerReads(120), std::string(120, 'a'));

  // Collected bytes can be dropped, and a threshold of 0 sends only on demand; beginning
  // again while collecting keeps what was collected.
  FConn->BeginBufferedWrites(0);
  FConn->SendLine("dropped");
  FConn->DropPendingWrites();
  FConn->SendLine("kept");
  FConn->BeginBufferedWrites(0);
  FConn->SendLine("too");
  FConn->FlushPendingWrites(2);
  FConn->EndBufferedWrites();
  // "kept\r\n" is six bytes and "too\r\n" five. The dropped line would have come first if it had
  // gone out.
  EXPECT_EQ(PeerReads(11), "kept\r\ntoo\r\n");
}

TEST_F(ConnectionTest, StreamsGoOutInChunksWithOptionalLength) {
  // Four bytes per chunk, so the seven bytes from position 3 go out as four and three, which
  // OnWork reports as 4 and 7.
  FConn->SetSendBufferSize(4);
  std::vector<std::string> events;
  FConn->OnWorkBegin = [&](TObject*, TWorkMode, int64_t max) { events.push_back("begin " + std::to_string(max)); };
  FConn->OnWork = [&](TObject*, TWorkMode, int64_t n) { events.push_back(std::to_string(n)); };
  FConn->OnWorkEnd = [&](TObject*, TWorkMode) { events.push_back("end"); };
  TStringStream s("0123456789");
  s.SetPosition(3);
  // The second argument, false, sends from the current position instead of from the start, and the
  // third puts the length in front.
  FConn->SendStream(s, false, true);
  // The literal is split so that the compiler does not take the digit 3 as part of the octal
  // escape before it. The total is four bytes of length and seven of data.
  EXPECT_EQ(PeerReads(11), std::string("\0\0\0\7"
                                       "3456789",
                                       11));
  EXPECT_EQ(events, (std::vector<std::string>{"begin 7", "4", "7", "end"})); // the length is outside the span
}

TEST_F(ConnectionTest, AStreamShorterThanItsSizeRaisesNoDataToRead) {
  // Claims ten bytes but delivers three, so the read comes up empty while seven are still due.
  class TShortStream : public TStringStream {
  public:
    TShortStream() : TStringStream("abc") {}
    int64_t Size() override { return 10; }
  } s;
  try {
    FConn->SendStream(s);
    FAIL() << "no exception";
  } catch (const EVrNoDataToRead& e) {
    EXPECT_STREQ(e.what(), "No data to read.");
  }
  // The bytes the stream did have went out before the failure was noticed.
  EXPECT_EQ(PeerReads(3), "abc");
}

TEST_F(ConnectionTest, FilesGoOutWholeByEitherPath) {
  // A writable array, because mkstemp replaces the six X characters in place with the name it has
  // chosen.
  char path[] = "/tmp/VornSendFileXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content(100000, 'f');
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    // The whole file is sent before the peer reads a byte, so the content has to fit into the
    // socket buffers. A much larger file would need a reader on another thread.
    EXPECT_EQ(FConn->SendFile(path, fast), 100000);
    EXPECT_EQ(PeerReads(content.size()), content);
  }
  unlink(path);
  EXPECT_THROW(FConn->SendFile("/nonexistent/file", false), EFOpenError);
}

TEST_F(ConnectionTest, ThePeersCloseClosesTheConnectionOnceWithEvents) {
  std::vector<std::string> events;
  FConn->OnStatus = [&](TObject*, TVrStatus, const std::string& text) { events.push_back(text); };
  FConn->OnDisconnected = [&](TObject*) { events.push_back("disconnected"); };
  PeerCloses();
  // The read finds the close, and the disconnect with its events runs before the exception reaches
  // the caller.
  EXPECT_THROW(FConn->ReceiveLine(), EVrConnClosedGracefully);
  EXPECT_TRUE(FConn->PeerClosed());
  EXPECT_FALSE(FConn->IsConnected());
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting from 127.0.0.1.", "Not connected.", "disconnected"}));
  // Sending on the closed connection raises; closing again does nothing.
  EXPECT_THROW(FConn->SendLine("x"), EVrConnClosedGracefully);
  FConn->Disconnect();
  EXPECT_EQ(events.size(), 3u);
  // A reset makes the object fresh.
  FConn->ResetConnection();
  EXPECT_FALSE(FConn->PeerClosed());
}

TEST_F(ConnectionTest, AReceiveTakesAtMostRecvBufferSizeIntoTheBufferOrPastIt) {
  EXPECT_EQ(FConn->RecvBufferSize(), 32768);
  std::vector<int64_t> work;
  FConn->OnWork = [&](TObject*, TWorkMode, int64_t n) { work.push_back(n); };
  FConn->StartWork(TWorkMode::workRead, 0);
  PeerSends("abcdefghijklmnop");
  FConn->SetRecvBufferSize(4);
  // The last argument, true, sends the bytes to the input buffer; 4 of the 16 are taken because
  // the receive size is 4.
  EXPECT_EQ(FConn->ReceiveFromSocket(true, kPeerTimeoutMs, nullptr, true), 4);
  EXPECT_TRUE(work.empty()); // buffered bytes count when they are taken
  // Past the input buffer the bytes count at once; the block they go to follows the size.
  EXPECT_EQ(FConn->ReceiveFromSocket(true, kPeerTimeoutMs, nullptr, false), 4);
  FConn->SetRecvBufferSize(0);
  // A size of 0 is raised to 1, so a receive can still make progress.
  EXPECT_EQ(FConn->RecvBufferSize(), 1);
  EXPECT_EQ(FConn->ReceiveFromSocket(true, kPeerTimeoutMs, nullptr, false), 1);
  FConn->SetRecvBufferSize(8);
  // Of the 16 bytes 4, 4 and 1 are gone, which leaves 7 although 8 would be allowed.
  EXPECT_EQ(FConn->ReceiveFromSocket(true, kPeerTimeoutMs, nullptr, false), 7);
  // The running total of the three unbuffered receives: 4, then 4 + 1, then 5 + 7.
  EXPECT_EQ(work, (std::vector<int64_t>{4, 5, 12}));
  EXPECT_EQ(FConn->TakeInput(FConn->InputSize()), "abcd");
  // Taking the four bytes buffered at the start adds them now, which completes the 16.
  EXPECT_EQ(work.back(), 16);
  FConn->FinishWork(TWorkMode::workRead);
}

TEST_F(ConnectionTest, BulkReceivesTakenWholeKeepTheStreamAndItsCount) {
  // Receives that fill their room are taken as they come (their blocks handed over) and
  // mixed with line reads; the bytes stay in order and are counted once.
  FConn->SetRecvBufferSize(256);
  std::string data;
  // Rising numbers make a lost, repeated or swapped piece visible in the comparison. An LF follows
  // each fiftieth number, so line reads find lines longer than one receive of 256 bytes.
  for (int i = 0; data.size() < 5000; ++i) data += std::to_string(i) + (i % 50 == 49 ? "\n" : ",");
  // As the data ends in an LF, a line read started before the end finds its terminator and cannot
  // hang.
  data += "\n";
  std::thread writer([&] { WriteAll(FPeer, data); });
  int64_t counted = 0;
  FConn->OnWork = [&](TObject*, TWorkMode, int64_t n) { counted = n; };
  FConn->StartWork(TWorkMode::workRead, 0);
  std::string got;
  for (int step = 0; got.size() < data.size(); ++step) {
    // The data holds no CR, so putting the LF back restores exactly what the line read took.
    if (step % 3 == 2) got += FConn->ReceiveLine() + "\n";
    else if (FConn->InputSize() > 0) got += FConn->TakeInput(FConn->InputSize()); // left by a line read
    else got += FConn->ReceiveAvailable();
  }
  FConn->FinishWork(TWorkMode::workRead);
  writer.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(counted, static_cast<int64_t>(data.size()));
}

TEST_F(ConnectionTest, ProbingForCloseBuffersWhatArrived) {
  // With nothing sent yet the probe returns at once and leaves the connection open.
  EXPECT_EQ(FConn->ProbeForClose(), 0);
  EXPECT_TRUE(FConn->IsConnected());
  PeerSends("z");
  while (FConn->InputSize() == 0) FConn->ProbeForClose();
  PeerCloses();
  while (FConn->IsConnected()) FConn->ProbeForClose();
  // The byte was buffered by a probe, and the later close did not throw it away.
  EXPECT_EQ(FConn->TakeInput(1), "z");
}

// --- failures never end the process ---

TEST_F(ConnectionTest, AResetSendToAClosedPeerAndAShutdownSocketRaiseNeverSignal) {
  // Restores the default action, under which a SIGPIPE would end the whole test process. A send
  // that let the signal through could therefore not go unnoticed.
  std::signal(SIGPIPE, SIG_DFL);

  // The peer resets: the receive fails with 10054.
  CloseWithReset(FPeer);
  FPeer = -1;
  try {
    FConn->ReceiveLine();
    FAIL() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAECONNRESET);
  }

  // Sends to a peer that has gone fail once the reset is back (and raise no SIGPIPE).
  TVrTCPConnection second(nullptr);
  Connect(second, FListener);
  // The peer's end is closed as soon as it is accepted.
  close(FListener.Accept());
  const std::string block(65536, 'b');
  int error = 0;
  // The first sends may still succeed, since the kernel just queues the bytes and learns of the
  // missing peer later. The loop goes on until an error shows, with 1000 rounds as its bound.
  for (int i = 0; i < 1000 && error == 0; ++i) {
    try {
      second.SendText(block);
    } catch (const EVrSocketError& e) {
      error = e.LastError();
    }
  }
  // Either code is accepted for a connection broken by its peer.
  EXPECT_TRUE(error == Vr_WSAECONNRESET || error == Vr_WSAECONNABORTED) << error;

  // A socket shut down for sending: 10058, and the connection is closed.
  TVrTCPConnection third(nullptr);
  Connect(third, FListener);
  int peer = FListener.Accept();
  bool disconnected = false;
  third.OnDisconnected = [&](TObject*) { disconnected = true; };
  // Shuts the sending side through the stack and not through the connection, which finds out from
  // its next send.
  GlobalStack()->SockShutdown(third.SocketHandle()->Handle(), Vr_SD_SEND);
  try {
    third.SendLine("after shutdown");
    FAIL() << "no exception";
  } catch (const EVrSocketError& e) {
    EXPECT_EQ(e.LastError(), Vr_WSAESHUTDOWN);
  }
  EXPECT_TRUE(disconnected);
  EXPECT_FALSE(third.IsConnected());
  close(peer);
}

// --- a close from another thread ---

TEST_F(ConnectionTest, ACloseFromAnotherThreadEndsABlockedReadOrSend) {
  // Syscalls lists the kernel calls in which the blocked thread may be seen. They tell the test
  // that the operation is really waiting.
  struct TCase {
    const char* Name;
    std::function<void(TVrTCPConnection&)> Block;
    std::initializer_list<long> Syscalls;
  };
  // 32 MiB, with a peer that reads none of it, so the send has to block part of the way through.
  const std::string big(32 << 20, 's'); // more than the socket buffers hold
  // A read without limit blocks in the receive itself; one with a time-out in the wait.
  const TCase cases[] = {
      {"line", [](TVrTCPConnection& c) { c.ReceiveLine(); }, {SYS_recvfrom}},
      {"line with a time-out",
       [](TVrTCPConnection& c) { c.ReceiveLine("", 10 * kPeerTimeoutMs); },
       {SYS_poll, SYS_ppoll}},
      {"exact",
       [](TVrTCPConnection& c) {
         char b[8];
         c.ReceiveExact(b, 8);
       },
       {SYS_recvfrom}},
      {"send", [&big](TVrTCPConnection& c) { c.SendText(big); }, {SYS_sendto}},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    TVrTCPConnection conn(nullptr);
    Connect(conn, FListener);
    const int peer = FListener.Accept();
    // Atomic because the disconnect event may run on the closing thread or on the one it wakes.
    std::atomic<int> events{0};
    conn.OnDisconnected = [&](TObject*) { ++events; };
    std::atomic<int> tid{0};
    // The operation runs on a thread of its own, and its outcome comes back as text. "returned"
    // would mean that the call ended normally in spite of the close, which the check below
    // rejects.
    auto owner = std::async(std::launch::async, [&]() -> std::string {
      tid = CurrentTid();
      try {
        tc.Block(conn);
        return "returned";
      } catch (const EVrConnClosedGracefully&) {
        return "closed";
      } catch (const EVrSocketError& e) {
        return "socket error " + std::to_string(e.LastError());
      }
    });
    while (tid == 0) std::this_thread::yield();
    // Closing before the thread is inside the kernel call would test a read or send on a closed
    // connection, not the waking of a blocked one.
    EXPECT_TRUE(WaitInSyscall(tid, tc.Syscalls));
    conn.CloseConnection();
    ASSERT_EQ(owner.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)), std::future_status::ready);
    const std::string outcome = owner.get();
    // Which of the two comes up depends on whether the woken call first sees the connection closed
    // or its socket shut down.
    EXPECT_TRUE(outcome == "closed" || outcome == "socket error 10058") << outcome;
    EXPECT_FALSE(conn.IsConnected());
    // Both threads take part in the close, yet the event has to come exactly once.
    EXPECT_EQ(events, 1);
    close(peer);
  }
}

// --- intercepts ---

// Takes over both directions and flips every byte's lowest bit on the way.
TEST_F(ConnectionTest, APeerSendingAnEndlessLineIsCutOffAtTheLimit) {
  // The peer writes until its writes fail, which they do once the connection has closed.
  std::thread endless([fd = FPeer] {
    const std::string block(65536, 'x');
    while (WriteAll(fd, block)) {
    }
  });
  try {
    FConn->ReceiveLine();
    ADD_FAILURE() << "no exception";
  } catch (const EVrMaxLineLengthExceeded& e) {
    EXPECT_STREQ(e.what(), "Maximum line length exceeded (1048576 bytes).");
  }
  EXPECT_FALSE(FConn->IsConnected());
  // A line of the full length may be followed by a CR and still fit, so the limit plus one byte is
  // no proof of an overrun yet. One more receive can then be added on top: 1048576 + 1 + 32768
  // bytes at the utmost.
  EXPECT_LE(FConn->InputSize(), FConn->MaxLineLength() + 1 + FConn->RecvBufferSize());
  // The join has to follow the failed read: the writer stops when its writes fail, and that needs
  // the connection closed.
  endless.join();
  EXPECT_THROW(FConn->ReceiveLine(), EVrConnClosedGracefully);
}

// Flips the lowest bit of the bytes in both directions, and records what the two After hooks are
// shown. Flipping twice restores a byte, so a direction that was skipped or handled twice shows up
// in the text.
class TFlipIntercept : public TVrConnectionIntercept {
public:
  explicit TFlipIntercept(TComponent* AOwner) : TVrConnectionIntercept(AOwner) {
    SetHandlesReceive(true);
    SetHandlesSend(true);
  }
  std::string Seen, Offered;
  int Detached = 0;
  int InterceptReceive(void* ABuffer, int ACount) override {
    int n = AttachedSocket()->Receive(ABuffer, ACount);
    // Changes the received bytes in place, and just the n that arrived. With n at zero or below
    // the loop does not run, and the result goes back unchanged for the connection to judge.
    for (int i = 0; i < n; ++i) static_cast<char*>(ABuffer)[i] ^= 1;
    return n;
  }
  int InterceptSend(const void* ABuffer, int ACount) override {
    // The caller's bytes are const, so the flipped version is built in a copy.
    std::string flipped(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    for (char& c : flipped) c ^= 1;
    return AttachedSocket()->Send(flipped.data(), ACount);
  }
  void AfterReceive(const void* ABuffer, int ACount) override {
    Seen.append(static_cast<const char*>(ABuffer), ACount);
  }
  void AfterSend(const void* ABuffer, int ACount) override {
    Offered.append(static_cast<const char*>(ABuffer), ACount);
  }
  void DetachSocket() override {
    ++Detached;
    // The base class clears the attachment; without this call AttachedSocket would still name the
    // socket after a disconnect.
    TVrConnectionIntercept::DetachSocket();
  }
};

TEST_F(ConnectionTest, AnInterceptTakesOverReceivesAndSends) {
  auto* intercept = new TFlipIntercept(nullptr);
  int connects = 0;
  intercept->OnConnect = [&](TObject*) { ++connects; };
  FConn->SetIntercept(intercept);
  FConn->SetInterceptEnabled(true);
  // The fixture's socket is already connected, so the intercept is attached by hand; this is what
  // fires OnConnect.
  intercept->AttachSocket(FConn->SocketHandle());
  EXPECT_EQ(connects, 1);

  // The last byte, 0x0b, becomes the LF 0x0a only by the flip. Had the intercept been passed over,
  // the read would have found no end of line.
  PeerSends("`cb\x0b"); // "abc\n" with the lowest bits flipped
  EXPECT_EQ(FConn->ReceiveLine(), "abc");
  // AfterReceive gets the bytes as InterceptReceive left them, already flipped back.
  EXPECT_EQ(intercept->Seen, "abc\n");
  FConn->SendText("xyz");
  EXPECT_EQ(PeerReads(3), "yx{");
  // AfterSend gets the bytes as the caller offered them, not the flipped ones that went to the
  // peer.
  EXPECT_EQ(intercept->Offered, "xyz");

  FConn->Disconnect();
  EXPECT_EQ(intercept->Detached, 1);
  EXPECT_EQ(intercept->AttachedSocket(), nullptr);

  // Freeing the intercept makes the connection forget it.
  delete intercept;
  EXPECT_EQ(FConn->Intercept(), nullptr);
  EXPECT_FALSE(FConn->InterceptEnabled());
}

// An intercept that reads ahead of its caller (as a decrypting one does) and holds bytes the
// socket no longer shows.
class TReadAheadIntercept : public TVrConnectionIntercept {
public:
  explicit TReadAheadIntercept(TComponent* AOwner) : TVrConnectionIntercept(AOwner) { SetHandlesReceive(true); }
  std::string Held;
  int InterceptReceive(void* ABuffer, int ACount) override {
    // The socket is asked only when nothing is held. Reading it earlier would put later bytes in
    // front of earlier ones.
    if (Held.empty()) return AttachedSocket()->Receive(ABuffer, ACount);
    const size_t n = std::min(Held.size(), static_cast<size_t>(ACount));
    std::memcpy(ABuffer, Held.data(), n);
    Held.erase(0, n);
    return static_cast<int>(n);
  }
  // Tells the connection that a receive will deliver without waiting. Without this answer the held
  // bytes would lie idle until the socket had something to show.
  bool HasBufferedInput() override { return !Held.empty(); }
};

TEST_F(ConnectionTest, BytesTheInterceptHoldsAreReadWithoutWaitingForTheSocket) {
  // Owned by the connection, so the test does not delete it.
  auto* intercept = new TReadAheadIntercept(FConn.get());
  FConn->SetIntercept(intercept);
  FConn->SetInterceptEnabled(true);
  intercept->AttachSocket(FConn->SocketHandle());
  intercept->Held = "held\n";
  // The socket is silent: a wait on it would end by the time-out, without the line.
  EXPECT_EQ(FConn->ReceiveLine("", kPeerTimeoutMs), "held");
  // Holding nothing, the connection waits for the socket again.
  EXPECT_EQ(FConn->ReceiveLine("", 50), "");
  EXPECT_TRUE(FConn->LineTimedOut());
  PeerSends("from the socket\n");
  EXPECT_EQ(FConn->ReceiveLine(), "from the socket");
}

// An intercept whose send takes nothing has lost its peer: the send fails with the close,
// also while received bytes wait in the input buffer, instead of offering them for ever.
TEST_F(ConnectionTest, ASendTheInterceptTakesNothingOfRaisesTheCloseWhateverIsBuffered) {
  class TDeadSendIntercept : public TVrConnectionIntercept {
  public:
    TDeadSendIntercept() : TVrConnectionIntercept(nullptr) { SetHandlesSend(true); }
    int InterceptSend(const void*, int) override { return 0; }
  } intercept;
  FConn->SetIntercept(&intercept);
  FConn->SetInterceptEnabled(true);
  PeerSends("unread");
  // The unread bytes have to be in the buffer before the send, since that is the state in which
  // the close must still be noticed.
  BufferAtLeast(6);
  EXPECT_THROW(FConn->SendText("lost"), EVrConnClosedGracefully);
  EXPECT_FALSE(FConn->IsConnected());
  EXPECT_EQ(FConn->TakeInput(6), "unread");
  // The intercept is a local object and goes before the fixture's connection does, so it is taken
  // out first.
  FConn->SetIntercept(nullptr);
}

TEST_F(ConnectionTest, EnablingInterceptionNeedsAnInterceptExceptWhileLoading) {
  try {
    FConn->SetInterceptEnabled(true);
    FAIL() << "no exception";
  } catch (const EVrInterceptPropIsNil& e) {
    EXPECT_STREQ(e.what(), "InterceptEnabled cannot be set to true when Intercept is nil.");
  }
  // While a component is loading, its properties may be set in any order, so the check for an
  // intercept is put off.
  FConn->BeginLoading();
  FConn->SetInterceptEnabled(true);
  FConn->EndLoading();
  EXPECT_TRUE(FConn->InterceptEnabled());
  PeerSends("plain\n"); // enabled without an intercept: the socket is used
  EXPECT_EQ(FConn->ReceiveLine(), "plain");
}

TEST_F(ConnectionTest, ADestroyedConnectionLeavesNoDanglingAttachment) {
  TFlipIntercept intercept(nullptr);
  {
    // The inner scope destroys the connection first, with the intercept still attached to its
    // socket. The attachment has to be cleared from that side.
    TVrTCPConnection conn(nullptr);
    conn.SetIntercept(&intercept);
    intercept.AttachSocket(conn.SocketHandle());
  }
  EXPECT_EQ(intercept.AttachedSocket(), nullptr);
}

// --- the anti-freeze ---

using TCountingAntiFreeze = vorn::test::TRecordingAntiFreeze;

TEST_F(ConnectionTest, TheAntiFreezeRunsAfterEverySendAndEveryIdleSlice) {
  TCountingAntiFreeze af;
  af.SetIdleTimeOut(10);
  FConn->SendLine("one"); // a send is not idle: OnlyWhenIdle skips it
  EXPECT_EQ(af.Calls, 0);
  // From here on calls that are not idle count too, so the next send brings one.
  af.SetOnlyWhenIdle(false);
  FConn->SendLine("two");
  EXPECT_EQ(af.Calls, 1);
  af.SetOnlyWhenIdle(true);
  af.Calls = 0;
  EXPECT_EQ(FConn->ReceiveLine("", 35), "");
  EXPECT_EQ(af.Calls, 4); // 5, 10, 10, 10
  EXPECT_EQ(PeerReads(10), "one\r\ntwo\r\n");

  // A read without limit is sliced the same, until its line comes (the fallback only
  // ends a read that is not sliced).
  af.Calls = 0;
  // The third call sends the line the blocked read is waiting for. The read can therefore end in
  // this way only if the anti-freeze really runs while it waits.
  af.OnProcess = [&] {
    if (af.Calls == 3) PeerSends("late\n");
  };
  std::promise<void> read;
  // Keeps the test from hanging: if the read has not finished within the time-out, this thread
  // sends the line itself. The promise fulfilled after the read ends its wait at once.
  std::thread fallback([this, done = read.get_future()] {
    if (done.wait_for(std::chrono::milliseconds(kPeerTimeoutMs)) == std::future_status::timeout)
      WriteAll(FPeer, "late\n");
  });
  EXPECT_EQ(FConn->ReceiveLine(), "late");
  read.set_value();
  fallback.join();
  // More slices may pass between the sending of the line and its arrival, so three is just the
  // lower bound.
  EXPECT_GE(af.Calls, 3);
}

// --- over the memory transport: every read size, every split, every step failed ---

// What a reader made of its input, as text: results joined by "|", a close as "closed",
// another library failure by its message.
using TReader = std::function<std::string(TVrTCPConnection&)>;

// Turns only the close into text. Another exception leaves this function and fails the test,
// unless the reader has caught it itself.
std::string Transcript(TVrTCPConnection& AConn, const TReader& ARead) {
  try {
    return ARead(AConn);
  } catch (const EVrConnClosedGracefully&) {
    return "closed";
  }
}

std::string Lines(const TStrings& ALines) {
  std::string text;
  for (int i = 0; i < ALines.Count(); ++i) text += (i == 0 ? "" : ",") + ALines.Get(i);
  return text;
}

// One call per read, each result followed by "|", up to the exception that ends them.
std::string ReadUntilItThrows(TVrTCPConnection& AConn, const std::function<std::string(TVrTCPConnection&)>& ARead) {
  std::string out;
  try {
    // If the read throws, nothing is appended for it, so the results gathered before stay intact.
    // The close has its own handler in front of the general one and is written as a fixed word.
    for (;;) out += ARead(AConn) + "|";
  } catch (const EVrConnClosedGracefully&) {
    out += "closed";
  } catch (const EVrException& e) {
    out += e.what();
  }
  return out;
}

struct TReaderCase {
  const char* Name;
  std::string Input; // the peer closes after it
  TReader Read;
  std::string Expected;
  // False for readers that stop at a limit; how much of the input they leave unread then depends
  // on how it was delivered.
  bool TakesAll = true; // the reader receives the whole input
};

std::vector<TReaderCase> ReaderCases() {
  return {
      {"lines ending in LF or CR LF", "abc\r\ndef\n\r\nlast\r\n",
       [](TVrTCPConnection& c) { return ReadUntilItThrows(c, [](TVrTCPConnection& d) { return d.ReceiveLine(); }); },
       "abc|def||last|closed"},
      {"lines ending exactly in a terminator of two bytes", "a\nb\r\nc\r\r\nd\r",
       [](TVrTCPConnection& c) {
         return ReadUntilItThrows(c, [](TVrTCPConnection& d) {
           // The time-out flag tells the unterminated rest from an empty line. The rest is taken
           // out of the buffer here, and the next read then raises the close.
           std::string line = d.ReceiveLine("\r\n");
           return d.LineTimedOut() ? "(rest " + d.TakeInput(d.InputSize()) + ")" : line;
         });
       },
       "a\nb|c\r|(rest d\r)|closed"},
      {"an unterminated last line times out once, then the close", "abc\nde",
       [](TVrTCPConnection& c) {
         // The same sequence as over loopback: the rest gives one empty result with the flag set,
         // then the close is raised, and "de" can still be taken afterwards.
         std::string out = c.ReceiveLine() + "|";
         out += c.ReceiveLine();
         out += c.LineTimedOut() ? "(timed out)|" : "|";
         try {
           c.ReceiveLine();
         } catch (const EVrConnClosedGracefully&) {
           out += "closed|";
         }
         return out + c.TakeInput(c.InputSize());
       },
       "abc|(timed out)|closed|de"},
      {"replies of one and several lines", "250-first\r\n250-second\r\n250 third\r\n\r\n  +OK fine \r\n-ERR bad\r\n",
       [](TVrTCPConnection& c) {
         return ReadUntilItThrows(c, [](TVrTCPConnection& d) {
           const int16_t code = d.ReceiveReply();
           return std::to_string(code) + ":" + Lines(d.ReplyLines());
         });
       },
       "250:250-first,250-second,250 third|1:+OK fine|0:-ERR bad|closed"},
      {"dot-terminated texts into a list, a stream and nowhere", "..x\r\ny\r\n.\r\n.. b\n.\nz\n.\nnext\n",
       [](TVrTCPConnection& c) {
         TStringList lines;
         c.ReceiveLines(&lines);
         TStringStream stream;
         c.ReceiveLines(&stream);
         c.ReceiveLines(nullptr);
         return Lines(lines) + "|" + stream.DataString() + "|" + c.ReceiveLine();
       },
       ".x,y|. b\r\n|next"},
      {"counted blocks, exact reads and the rest up to the close",
       std::string("\0\0\0\5hello\0\0\1\0ABCDline\nthe rest", 30),
       [](TVrTCPConnection& c) {
         // The input mixes four ways of reading: a block with its count in front, a number (0x0100
         // is 256), four exact bytes and a line. What is left then runs up to the close.
         TStringStream counted;
         c.ReceiveToStream(counted);
         const int32_t number = c.ReceiveInt32();
         char exact[4];
         c.ReceiveExact(exact, 4);
         const std::string line = c.ReceiveLine();
         TStringStream rest;
         c.ReceiveToStream(rest, -1, true);
         const bool open = c.IsConnected();
         return counted.DataString() + "|" + std::to_string(number) + "|" + std::string(exact, 4) + "|" + line + "|" +
                rest.DataString() + (open ? "|open" : "|closed");
       },
       "hello|256|ABCD|line|the rest|closed"},
      // The limits, at their edges: what a peer can make the buffer hold is bounded.
      {"lines up to MaxLineLength bytes, terminator apart", "12345\n12345\r\n123456\nnever read\n",
       [](TVrTCPConnection& c) {
         // The limit counts the line without its terminator, so "12345" passes with LF and with CR
         // LF, while "123456" is one byte too long.
         c.SetMaxLineLength(5);
         const std::string out = ReadUntilItThrows(c, [](TVrTCPConnection& d) { return d.ReceiveLine(); });
         return out + (c.IsConnected() ? "|open" : "|closed");
       },
       "12345|12345|Maximum line length exceeded (5 bytes).|closed", false},
      {"an explicit terminator, and a CR the default one keeps", "1234\n\r\n12345\r\r\n",
       [](TVrTCPConnection& c) {
         c.SetMaxLineLength(5);
         // With the terminator given as CR LF, the LF in "1234\n" is data and brings the line to
         // exactly five bytes. The next line is read with the default, which drops one CR of two
         // and leaves six.
         std::string out = c.ReceiveLine("\r\n") + "|";
         return out + ReadUntilItThrows(c, [](TVrTCPConnection& d) { return d.ReceiveLine(); });
       },
       "1234\n|Maximum line length exceeded (5 bytes).", false},
      {"a line too long fails before its end comes", "1234567",
       [](TVrTCPConnection& c) {
         // The longest line that fits takes 5 + 2 bytes with its CR LF. Once seven bytes are there
         // without an end, the line must be too long, and the read fails without waiting for the
         // terminator.
         c.SetMaxLineLength(5);
         const std::string out = ReadUntilItThrows(c, [](TVrTCPConnection& d) { return d.ReceiveLine(); });
         return out + "|" + std::to_string(c.InputSize());
       },
       "Maximum line length exceeded (5 bytes).|7", false},
      {"a rest up to the limit at the close is no line too long", "123456",
       [](TVrTCPConnection& c) {
         // Six bytes could still be a line of five and a CR, so the read goes on until the close.
         // There the rest counts as unterminated: one empty result, then the close.
         c.SetMaxLineLength(5);
         return ReadUntilItThrows(c, [](TVrTCPConnection& d) { return d.ReceiveLine(); });
       },
       "|closed"},
      {"replies up to MaxReplyLines lines, blank ones counted", "250-a\r\n250-b\r\n250 c\r\n\r\n\r\n250-x\r\n250 y\r\n",
       [](TVrTCPConnection& c) {
         // The first reply has exactly three lines. Before the second come two blank lines, which
         // count as well, so "250 y" would be the fourth.
         c.SetMaxReplyLines(3);
         const std::string out = ReadUntilItThrows(
             c, [](TVrTCPConnection& d) { return std::to_string(d.ReceiveReply()); });
         return out + (c.IsConnected() ? "|open" : "|closed");
       },
       "250|Maximum line count exceeded (3 lines).|closed", false},
      {"captures up to MaxCaptureLines lines", "a\nb\n.\na\nb\nc\n.\n",
       [](TVrTCPConnection& c) {
         // The closing dot is not counted: "a" and "b" fit, and the "c" of the second text is one
         // too many.
         c.SetMaxCaptureLines(2);
         const std::string out = ReadUntilItThrows(c, [](TVrTCPConnection& d) {
           TStringList lines;
           d.ReceiveLines(&lines);
           return Lines(lines);
         });
         return out + (c.IsConnected() ? "|open" : "|closed");
       },
       "a,b|Maximum line count exceeded (2 lines).|closed", false},
      {"everything up to the close", "one\ntwo\r\nthree",
       [](TVrTCPConnection& c) {
         const std::string all = c.ReceiveAll();
         return all + (c.IsConnected() ? "|open" : "|closed");
       },
       "one\ntwo\r\nthree|closed"},
  };
}

TEST(ConnectionOverMemory, EveryReaderGivesTheSameAtEveryReadSizeAndSplit) {
  for (const TReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.Name);
    for (const TDelivery& d : EveryDelivery(c.Input.size())) {
      // A new connection and transport for each delivery, so nothing buffered or closed carries
      // over from the one before.
      TMemoryConnection<> m;
      Deliver(*m.Transport, c.Input, d);
      const std::string got = Transcript(*m.Connection, c.Read);
      if (got != c.Expected) {
        ADD_FAILURE() << Describe(d) << ": got \"" << got << "\"";
        break; // one report per reader
      }
      if (c.TakesAll) {
        // The reader has met the end of its input, so the transport must have nothing left to
        // give.
        EXPECT_EQ(m.Transport->Unread(), "") << Describe(d);
      }
    }
  }
}

TEST(ConnectionOverMemory, LongLinesReadWholeUpToTheDefaultLimitOrWithoutOne) {
  TVrTCPConnection defaults(nullptr);
  EXPECT_EQ(defaults.MaxLineLength(), 1 << 20);
  EXPECT_EQ(defaults.MaxReplyLines(), 10000);
  EXPECT_EQ(defaults.MaxCaptureLines(), 10000000);
  struct TCase {
    const char* Name;
    int Limit;
    size_t Length;
    bool Fits;
  };
  const TCase cases[] = {
      {"64 KiB", 1 << 20, 64 << 10, true},
      {"exactly the limit", 1 << 20, 1 << 20, true},
      {"one byte over it", 1 << 20, (1 << 20) + 1, false},
      {"no limit", 0, 3 << 20, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryConnection<> m;
    // A limit of 0 switches the check off, as the 3 MiB case shows.
    m.Connection->SetMaxLineLength(c.Limit);
    const std::string line(c.Length, 'x');
    m.Transport->PeerSends(line + "\r\nnext\n");
    if (c.Fits) {
      EXPECT_EQ(m.Connection->ReceiveLine(), line);
      // Reading the next line shows that the long one was taken up to its terminator and no
      // further.
      EXPECT_EQ(m.Connection->ReceiveLine(), "next");
    } else {
      EXPECT_THROW(m.Connection->ReceiveLine(), EVrMaxLineLengthExceeded);
      EXPECT_FALSE(m.Connection->IsConnected());
      EXPECT_LE(m.Connection->InputSize(), c.Limit + 2 + m.Connection->RecvBufferSize());
    }
  }
}

TEST(ConnectionOverMemory, TheTransportIsOpenUntilItsInputEndsOrTheConnectionCloses) {
  TMemoryConnection<> m;
  std::vector<std::string> events;
  m.Connection->OnStatus = [&](TObject*, TVrStatus, const std::string& AText) { events.push_back(AText); };
  m.Connection->OnDisconnected = [&](TObject*) { events.push_back("disconnected"); };
  EXPECT_TRUE(m.Connection->IsConnected());
  // No system socket stands behind the connection, yet it counts as connected because the
  // transport is open.
  EXPECT_FALSE(m.Connection->SocketHandle()->HandleAllocated());
  m.Transport->PeerSends("hi\n");
  m.Connection->SendLine("hello");
  EXPECT_EQ(m.Connection->ReceiveLine("", 0), "hi"); // no wait: the transport never blocks
  EXPECT_TRUE(m.Connection->IsConnected());
  EXPECT_THROW(m.Connection->ReceiveLine(), EVrConnClosedGracefully); // the end of the input
  EXPECT_FALSE(m.Connection->IsConnected());
  EXPECT_FALSE(m.Transport->Open());
  EXPECT_EQ(m.Transport->Sent(), "hello\r\n");
  // The address in the first text is empty, since no peer was assigned to the socket.
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting from .", "Not connected.", "disconnected"}));
  EXPECT_THROW(m.Connection->SendLine("late"), EVrConnClosedGracefully);

  // The other direction: a disconnect from this side closes the transport too.
  TMemoryConnection<> closedHere;
  closedHere.Connection->Disconnect();
  EXPECT_FALSE(closedHere.Transport->Open());
  EXPECT_FALSE(closedHere.Connection->IsConnected());
}

TEST(ConnectionOverMemory, SendsTakenInPiecesGoOutWholeAndCounted) {
  TMemoryConnection<> m;
  m.Transport->SetWriteSize(3);
  int64_t work = 0;
  m.Connection->OnWork = [&](TObject*, TWorkMode, int64_t ACount) { work = ACount; };
  TStringStream body(std::string(100, 'b'));
  m.Connection->SendStream(body, true, true);
  // The length in front is 0x64, which is 100 in network order.
  EXPECT_EQ(m.Transport->Sent(), std::string("\0\0\0\x64", 4) + std::string(100, 'b'));
  EXPECT_EQ(work, 100);
  // Three bytes per write: the four of the length need 3 + 1, and the hundred of the body 33 full
  // writes and one of a single byte.
  EXPECT_EQ(m.Transport->Steps(), 2 + 34); // the length in two sends, the body in 34
}

// A failed step is the library's socket error, the connection stays open, and nothing read
// before it is lost: the bytes already received are still there for the next read.
void ExpectResetByPeer(const EVrSocketError& AError) {
  EXPECT_EQ(AError.LastError(), Vr_WSAECONNRESET);
  // Looks for the text inside the message, which leaves room for other words around it.
  EXPECT_NE(std::string(AError.what()).find("Connection reset by peer."), std::string::npos);
}

TEST(ConnectionOverMemory, EachFailedStepOfACommandLosesNothing) {
  const std::string reply = "250-first\r\n250 last\r\n";
  // The callback runs with one step after another set to fail. It returns true when the failure
  // came through and false when the command finished without meeting it, and FailEachStep gives
  // back the number of failures.
  const int failed = FailEachStep([&](int AStep) {
    TMemoryConnection<> m;
    m.Transport->SetReadSize(4);
    m.Transport->SetWriteSize(2);
    m.Transport->PeerSends(reply);
    m.Transport->FailAt(AStep);
    try {
      EXPECT_EQ(m.Connection->SendCommand("NOOP", 250), 250);
    } catch (const EVrSocketError& e) {
      ExpectResetByPeer(e);
      EXPECT_TRUE(m.Connection->IsConnected());
      const std::string sent = m.Transport->Sent();
      if (sent != "NOOP\r\n") {
        // Failed while sending: what went is the start of the command, and no reply was read.
        EXPECT_TRUE(std::string("NOOP\r\n").starts_with(sent)) << sent;
        // The reply is still untouched in the transport, because reading starts only after the
        // whole command has gone out.
        EXPECT_EQ(m.Transport->Unread(), reply);
        EXPECT_EQ(m.Connection->ReplyLines().Count(), 0);
      } else {
        // Failed while reading the reply: the lines read before it are in ReplyLines, the
        // bytes after them buffered or still to come.
        std::string read;
        for (int i = 0; i < m.Connection->ReplyLines().Count(); ++i) read += m.Connection->ReplyLines().Get(i) + "\r\n";
        // Lines read, bytes buffered and bytes not yet received must together give the reply
        // again, in order and without a gap. The CR LF is put back because the stored lines have
        // lost theirs.
        EXPECT_EQ(read + std::string(m.Connection->PendingInput().View()) + m.Transport->Unread(), reply);
      }
      return true;
    }
    // The chosen step lies beyond the last one used, so no failure was injected. If one had been
    // and the command had hidden it, this would show it.
    EXPECT_FALSE(m.Transport->Failed());
    EXPECT_EQ(Lines(m.Connection->ReplyLines()), "250-first,250 last");
    return false;
  });
  // "NOOP\r\n" is six bytes, sent two at a time. The reply is 21 bytes, read four at a time, which
  // takes five full receives and one of a single byte.
  EXPECT_EQ(failed, 3 + 6); // three sends of two bytes, six receives of at most four
}

TEST(ConnectionOverMemory, EachFailedStepOfACountedStreamReadLosesNothing) {
  // The announced length is 0x0c, the twelve bytes of the body.
  const std::string header("\0\0\0\x0c", 4);
  const std::string body = "hello world!";
  const std::string input = header + body + "tail\n";
  const int failed = FailEachStep([&](int AStep) {
    TMemoryConnection<> m;
    m.Transport->SetReadSize(5);
    m.Transport->PeerSends(input);
    m.Transport->FailAt(AStep);
    TStringStream stream;
    try {
      m.Connection->ReceiveToStream(stream);
      EXPECT_EQ(stream.DataString(), body);
      EXPECT_EQ(m.Connection->ReceiveLine(), "tail");
      return false;
    } catch (const EVrSocketError& e) {
      ExpectResetByPeer(e);
    }
    // Every byte is in the stream, in the input buffer or not yet received; the read goes
    // on from there.
    EXPECT_TRUE(m.Connection->IsConnected());
    const std::string rest = std::string(m.Connection->PendingInput().View()) + m.Transport->Unread();
    const std::string got = stream.DataString();
    // If the whole input is still there, the count has not been taken yet, and the read starts
    // again from it.
    if (got.empty() && input == rest) {
      m.Connection->ReceiveToStream(stream);
    } else {
      EXPECT_EQ(header + got + rest, input);
      // The count has already been taken, so the read goes on with the missing bytes as an
      // explicit count. With five of twelve in the stream it would ask for seven; reading the
      // count again would take text for a length.
      m.Connection->ReceiveToStream(stream, static_cast<int>(body.size() - got.size()), false);
    }
    EXPECT_EQ(stream.DataString(), body);
    // The line behind the block shows that the resumed read took exactly the rest of the block.
    EXPECT_EQ(m.Connection->ReceiveLine(), "tail");
    return true;
  });
  EXPECT_EQ(failed, 5); // four receives of at most five bytes for the block, one for the line
}

} // namespace
