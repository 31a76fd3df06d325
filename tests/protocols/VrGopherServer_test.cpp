/*
 * Drives a live server on a loopback port with raw bytes and checks both what the client gets back
 * and what the handlers were given. Each test sets its handlers and limits first, then calls
 * Start, then talks to the server on one or more connections. Handlers run on the server's
 * threads, so they report through a locked log that the test waits on before it reads. Besides the
 * normal routing of requests, the tests cover clients that stall, leave early, send too much or
 * never read.
 */
#include "vornlib/protocols/VrGopherServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTestPeer.h"

using namespace vorn;

namespace {

using test::ConnectLoopback;
using test::ReadUntilClose;
using test::WriteAll;

// What the handlers were called with, from any peer thread.
class TRequestLog {
public:
  // The entry is added under the lock, so a waiting test sees either the old list or the complete
  // new one.
  void Add(std::string AEntry) {
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.push_back(std::move(AEntry));
    FChanged.notify_all();
  }
  // Returns at once if enough entries are already there, and false after 10 seconds without them.
  // More entries than asked for also count, so tests compare the whole list afterwards.
  bool WaitFor(size_t ACount) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FEntries.size() >= ACount; });
  }
  // Returns a copy made under the lock; the caller can walk it while handlers go on adding.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEntries;
  }

private:
  // Guards FEntries, and is the mutex FChanged waits with.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEntries;
};

class GopherServerTest : public ::testing::Test {
protected:
  // Leaves the server inactive, so that each test can set handlers and limits before Start.
  void SetUp() override {
    Server = std::make_unique<TVrGopherServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
  }
  // The binding asks for port 0, so the real port exists only after activation. It is read again
  // on every start.
  void Start() {
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  // Sends ABytes on a new connection and returns all the server sent until it closed.
  std::string Exchange(const std::string& ABytes) {
    const int fd = ConnectLoopback(Port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_TRUE(WriteAll(fd, ABytes));
    std::string reply = ReadUntilClose(fd);
    close(fd);
    return reply;
  }
  // This handler sends nothing, so a request it accepts shows as an empty reply and the entry in
  // the log is the proof that it arrived.
  void LogRequests() {
    Server->OnRequest = [this](TVrPeerThread*, const std::string& ARequest) { Log.Add("R:" + ARequest); };
  }
  void LogPlusRequests() {
    Server->OnPlusRequest = [this](TVrPeerThread*, const std::string& ARequest, const std::string& APlusData) {
      Log.Add("P:" + ARequest + "|" + APlusData);
    };
  }

  // Declared before Server, so it is destroyed after it, and handlers that write to it never
  // outlive it.
  TRequestLog Log;
  std::unique_ptr<TVrGopherServer> Server;
  int Port = 0;
};

TEST_F(GopherServerTest, Defaults) {
  EXPECT_EQ(Server->DefaultPort(), 70);
  EXPECT_TRUE(Server->TruncateUserFriendlyName());
  EXPECT_EQ(Server->TruncateLength(), 70);
  // The address depends on the machine, so only its angle brackets are checked.
  const std::string admin = Server->AdminEmail();
  ASSERT_FALSE(admin.empty());
  EXPECT_EQ(admin.front(), '<');
  EXPECT_EQ(admin.back(), '>');
}

// Without a handler for Gopher+ requests, a line with a tab is not split: the tab and what follows
// reach OnRequest.
TEST_F(GopherServerTest, OnlyOnRequestGetsEveryLineWhole) {
  LogRequests();
  Start();
  EXPECT_EQ(Exchange("/docs\r\n"), "");
  EXPECT_EQ(Exchange("/docs\t+\r\n"), "");
  EXPECT_EQ(Exchange("bare LF\n"), "");
  ASSERT_TRUE(Log.WaitFor(3));
  EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"R:/docs", "R:/docs\t+", "R:bare LF"}));
}

// The line is split at the first tab only. "/docs\t" gives empty data, and "!\tmore" keeps its own
// tab.
TEST_F(GopherServerTest, LinesWithATabGoToOnPlusRequest) {
  LogRequests();
  LogPlusRequests();
  Start();
  Exchange("/docs\t+\r\n");
  Exchange("/docs\t\r\n");
  Exchange("/docs\t!\tmore\r\n");
  Exchange("plain\r\n");
  ASSERT_TRUE(Log.WaitFor(4));
  EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"P:/docs|+", "P:/docs|", "P:/docs|!\tmore", "R:plain"}));
}

TEST_F(GopherServerTest, WithoutHandlersTheErrorTextIsSent) {
  Start();
  EXPECT_EQ(Exchange("/x\r\n"), "Error: No program code to return request!\r\n\r\n.\r\n");
  EXPECT_EQ(Exchange("/x\t+\r\n"), "--1\r\n1Error: No program code to return request!\r\n\r\n.\r\n");
  // Only OnPlusRequest: a plain line has no handler.
  LogPlusRequests();
  // The server is stopped before it is started again with the new handler in place.
  Server->SetActive(false);
  Start();
  EXPECT_EQ(Exchange("/x\r\n"), "Error: No program code to return request!\r\n\r\n.\r\n");
}

TEST_F(GopherServerTest, OneRequestPerConnectionAndTheReplyOfTheHandler) {
  Server->OnRequest = [this](TVrPeerThread* AThread, const std::string& ARequest) {
    Log.Add(ARequest);
    Server->SendDirectoryEntry(AThread, '0', "About", "/about.txt", "127.0.0.1", 70);
    AThread->Connection()->SendLine(".");
  };
  Start();
  // Both lines arrive together, yet only the first is answered: the connection closes after one
  // request.
  EXPECT_EQ(Exchange("first\r\nsecond\r\n"), "0About\t/about.txt\t127.0.0.1\t70\r\n.\r\n");
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Entries(), std::vector<std::string>{"first"});
}

TEST_F(GopherServerTest, AFailingHandlerClosesWithWhatWasSent) {
  Server->OnRequest = [](TVrPeerThread* AThread, const std::string&) {
    // Text sent before the exception still reaches the client; the exception ends this connection
    // only, as the second exchange shows.
    AThread->Connection()->SendText("partial");
    throw std::runtime_error("disk gone");
  };
  Start();
  EXPECT_EQ(Exchange("/x\r\n"), "partial");
  // The server goes on serving.
  EXPECT_EQ(Exchange("/y\r\n"), "partial");
}

TEST_F(GopherServerTest, APeerThatLeavesMidLineAsksNothing) {
  LogRequests();
  Start();
  for (const std::string& sent : {std::string("/unfinished"), std::string()}) {
    const int fd = ConnectLoopback(Port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, sent));
    // Closes only the sending half: the server sees the end of the input, while the test can still
    // read any reply.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadUntilClose(fd), "");
    close(fd);
  }
  Exchange("done\r\n");
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Entries(), std::vector<std::string>{"R:done"});
}

TEST_F(GopherServerTest, ARequestLineLongerThanTheLimitIsRefused) {
  LogRequests();
  EXPECT_EQ(Server->MaxRequestLength(), 8192);
  Server->SetMaxRequestLength(16);
  Start();
  const std::string refused = "3Error: Request line too long!\t\terror.host\t1\r\n.\r\n";
  // The limit counts the line without its end: 16 characters pass, 17 are refused even when the
  // line is complete.
  EXPECT_EQ(Exchange(std::string(16, 'a') + "\r\n"), "");
  EXPECT_EQ(Exchange(std::string(17, 'b') + "\n"), refused);
  // Too long before its end has come: the rest is not waited for.
  EXPECT_EQ(Exchange(std::string(18, 'c')), refused);
  // One entry in the log shows that neither refused line reached the handler.
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Entries(), std::vector<std::string>{"R:" + std::string(16, 'a')});
}

TEST_F(GopherServerTest, APeerThatDoesNotAskInTimeIsClosed) {
  LogRequests();
  EXPECT_EQ(Server->RequestTimeOut(), 60000);
  Server->SetRequestTimeOut(200);
  Start();
  for (const std::string& sent : {std::string(), std::string("/half a line")}) {
    const int fd = ConnectLoopback(Port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAll(fd, sent));
    EXPECT_EQ(ReadUntilClose(fd), "");
    char byte;
    // recv gives 0 only when the other side has closed; on a connection still open with nothing to
    // read, MSG_DONTWAIT would make it give -1.
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "the server closed the connection";
    close(fd);
  }
  EXPECT_EQ(Exchange("in time\r\n"), "");
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Entries(), std::vector<std::string>{"R:in time"});
}

TEST_F(GopherServerTest, ClientsThatReadNothingAreClosedAtTheSendTimeOut) {
  EXPECT_EQ(Server->SendTimeOut(), 60000);
  Server->SetSendTimeOut(200);
  Server->OnRequest = [this](TVrPeerThread* AThread, const std::string&) {
    const std::string chunk(65536, 'x');
    try {
      // The client never reads, so the socket buffers fill up and a send has to wait. The loop
      // ends only by the exception that the send time-out raises.
      for (;;) AThread->Connection()->SendText(chunk);
    } catch (const EVrException& e) {
      Log.Add(e.Message());
      // Logged first for the test, then thrown on, so that the server ends the connection as it
      // does for other failing handlers.
      throw;
    }
  };
  Start();
  constexpr int kClients = 5;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    fds.push_back(ConnectLoopback(Port));
    ASSERT_GE(fds.back(), 0);
    ASSERT_TRUE(WriteAll(fds.back(), "/large\r\n")); // and never read
  }
  ASSERT_TRUE(Log.WaitFor(kClients));
  for (const std::string& entry : Log.Entries()) EXPECT_EQ(entry, "Socket Error # 10060\r\nConnection timed out.");
  for (int fd : fds) {
    // Takes what was still buffered for this client, so that the recv below sees the close and not
    // leftover data.
    ReadUntilClose(fd);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "the server closed the connection";
    close(fd);
  }
}

TEST_F(GopherServerTest, AnEndlessLineDoesNotFillTheMemory) {
  LogRequests();
  Start();
  const int fd = ConnectLoopback(Port);
  ASSERT_GE(fd, 0);
  const timeval bound{10, 0};
  // Bounds each blocked send to 10 seconds, so the test cannot hang if the server neither reads
  // nor closes.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const std::string chunk(65536, 'x');
  // The cap is 64 MiB, or 1024 chunks. Stopping short of it means a write failed because the
  // server had given up on the line.
  size_t sent = 0;
  while (sent < (size_t{64} << 20) && WriteAll(fd, chunk)) sent += chunk.size();
  EXPECT_LT(sent, size_t{64} << 20) << "the server kept reading one line";
  close(fd);
  EXPECT_EQ(Exchange("next\r\n"), "");
  ASSERT_TRUE(Log.WaitFor(1));
  EXPECT_EQ(Log.Entries(), std::vector<std::string>{"R:next"});
}

TEST_F(GopherServerTest, ServesManyClientsAtOnce) {
  // Every handler waits until all clients are inside a handler at the same time.
  constexpr int kClients = 8;
  std::mutex lock;
  std::condition_variable allIn;
  int inside = 0;
  Server->OnRequest = [&](TVrPeerThread* AThread, const std::string& ARequest) {
    std::unique_lock<std::mutex> guard(lock);
    ++inside;
    allIn.notify_all();
    // A server that took clients one by one would never reach 8 here; the wait would run out and
    // the reply would be "alone".
    const bool together = allIn.wait_for(guard, std::chrono::seconds(10), [&] { return inside >= kClients; });
    // Released before sending, so a slow send does not hold up the other handlers.
    guard.unlock();
    AThread->Connection()->SendLine(together ? "together " + ARequest : "alone");
  };
  Start();
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  // Each thread has its own copy of i and writes only its own element, so replies needs no lock;
  // it is read after all threads are joined.
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { replies[i] = Exchange("c" + std::to_string(i) + "\r\n"); });
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(replies[i], "together c" + std::to_string(i) + "\r\n");
}

TEST_F(GopherServerTest, FormatDirectoryEntry) {
  const std::string name75(75, 'n');
  EXPECT_EQ(Server->FormatDirectoryEntry('1', "Docs", "/docs", "127.0.0.1", 70), "1Docs\t/docs\t127.0.0.1\t70");
  // Only the name is cut, from 75 to 70 characters; the type character in front does not count.
  EXPECT_EQ(Server->FormatDirectoryEntry('0', name75, "s", "h", 7070), "0" + std::string(70, 'n') + "\ts\th\t7070");
  // A length of 0 means no limit, not an empty name.
  Server->SetTruncateLength(0);
  EXPECT_EQ(Server->FormatDirectoryEntry('0', name75, "s", "h", 70), "0" + name75 + "\ts\th\t70");
  Server->SetTruncateLength(10);
  // With the switch off the length of 10 has no effect, and the name stays whole.
  Server->SetTruncateUserFriendlyName(false);
  EXPECT_EQ(Server->FormatDirectoryEntry('0', name75, "s", "h", 70), "0" + name75 + "\ts\th\t70");
  // Nothing is escaped.
  EXPECT_EQ(Server->FormatDirectoryEntry('0', "a\tb", "", "", 0), "0a\tb\t\t\t0");
}

} // namespace
