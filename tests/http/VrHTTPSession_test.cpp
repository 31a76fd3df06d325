#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/rtl/VrStrUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/VrTestPeer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// The sessions started and ended, by identifier, from any thread.
class TSessionLog {
public:
  // Ends are logged with their thread here, so that a test can tell which thread ended a session;
  // the server overload leaves the thread out.
  void Attach(TVrHTTPSessionList& AList) {
    AList.OnSessionStart = [this](TVrHTTPSession* S) { Add(Started, S); };
    AList.OnSessionEnd = [this](TVrHTTPSession* S) { Add(Ended, S, true); };
  }
  void Attach(TVrHTTPServer& AServer) {
    AServer.OnSessionStart = [this](TVrHTTPSession* S) { Add(Started, S); };
    AServer.OnSessionEnd = [this](TVrHTTPSession* S) { Add(Ended, S); };
  }
  // Ends logged before the call count too, because the predicate is tested before the first wait.
  // False means that 10 seconds passed with fewer than ACount ends.
  bool WaitForEnded(size_t ACount) {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Ended.size() >= ACount; });
  }
  std::vector<std::string> StartedIds() {
    std::lock_guard<std::mutex> lock(Lock);
    return Started;
  }
  std::vector<std::string> EndedIds() {
    std::lock_guard<std::mutex> lock(Lock);
    return Ended;
  }
  // Written under Lock but read directly by the tests, so any thread that can end sessions must be
  // joined before reading it.
  std::vector<std::thread::id> EndThreads;

private:
  // Keeps the identifier and not the pointer, so entries outlive their sessions. The thread goes
  // in under the same lock as the identifier, so a waiter woken by the new end finds both.
  void Add(std::vector<std::string>& AList, TVrHTTPSession* S, bool AThread = false) {
    std::lock_guard<std::mutex> lock(Lock);
    if (AThread) EndThreads.push_back(std::this_thread::get_id());
    AList.push_back(S->SessionID());
    Changed.notify_all();
  }
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Started, Ended;
};

TEST(HTTPSessionList, FoundByIdentifierAndAddressOnly) {
  TSessionLog log; // outlives the list, whose end reports to it
  TVrHTTPSessionList list;
  log.Attach(list);
  list.SetTimeout(60000);
  const std::string id = list.NewSessionID();
  std::shared_ptr<TVrHTTPSession> made = list.CreateSession("127.0.0.1", id);
  // Identifiers match without regard to case.
  EXPECT_EQ(list.GetSession(LowerCase(id), "127.0.0.1"), made);
  // An empty address skips the address check, while a different one makes a known identifier a
  // miss.
  EXPECT_EQ(list.GetSession(id, ""), made);
  EXPECT_EQ(list.GetSession(id, "10.0.0.1"), nullptr);
  EXPECT_EQ(list.GetSession("unknown", "127.0.0.1"), nullptr);
  EXPECT_EQ(log.StartedIds(), std::vector<std::string>{id});
  EXPECT_TRUE(log.EndedIds().empty());
}

TEST(HTTPSessionList, IdentifiersAreUniformOverTheAlphabetAndUnique) {
  TVrHTTPSessionList list;
  std::set<std::string> seen;
  // 3000 identifiers of 15 characters give 45000 draws, about 738 for each of the 61 symbols (26 +
  // 26 letters and 9 digits), so a symbol missing by chance is practically impossible.
  std::set<char> characters;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = list.NewSessionID();
    ASSERT_EQ(id.size(), 15u);
    ASSERT_TRUE(std::regex_match(id, std::regex("[a-zA-Z1-9]{15}"))) << id;
    seen.insert(id);
    characters.insert(id.begin(), id.end());
  }
  EXPECT_EQ(seen.size(), 3000u);
  EXPECT_EQ(characters.size(), 61u); // every one of the 61, and never "0"
}

TEST(HTTPSessionList, EndingIsOnceAndAHeldSessionStaysValid) {
  TSessionLog log; // outlives the list, whose end reports to it
  TVrHTTPSessionList list;
  log.Attach(list);
  list.SetTimeout(60000);
  std::shared_ptr<TVrHTTPSession> held = list.CreateSession("127.0.0.1", list.NewSessionID());
  ASSERT_TRUE(held->SetVariable("a", "1"));
  // Reports the end before it returns, so the log can be checked without waiting.
  list.Clear();
  ASSERT_EQ(log.EndedIds().size(), 1u);
  // Still usable by the request that holds it, and ended no second time.
  held->Lock();
  EXPECT_EQ(held->Variables().Values("a"), "1");
  held->Unlock();
  // The list no longer has this session, so removing it, and then dropping the held pointer, must
  // not report another end.
  list.RemoveSession(held.get());
  held.reset();
  EXPECT_EQ(log.EndedIds().size(), 1u);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(HTTPSessionList, BoundedInSessionsAndVariables) {
  TSessionLog log; // outlives the list, whose end reports to it
  TVrHTTPSessionList list;
  log.Attach(list);
  list.SetTimeout(60000);
  list.SetMaxSessions(3);
  list.SetMaxVariables(2);
  std::vector<std::shared_ptr<TVrHTTPSession>> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(list.CreateSession("127.0.0.1", list.NewSessionID()));
  // The first is used again, so the second is the least recently used when a fourth comes.
  list.GetSession(sessions[0]->SessionID(), "");
  sessions.push_back(list.CreateSession("127.0.0.1", list.NewSessionID()));
  EXPECT_EQ(list.Count(), 3u);
  // The evicted session's identifier can still be read because the vector shares ownership of it.
  EXPECT_EQ(log.EndedIds(), std::vector<std::string>{sessions[1]->SessionID()});

  TVrHTTPSession& s = *sessions[0];
  EXPECT_TRUE(s.SetVariable("a", "1"));
  EXPECT_TRUE(s.SetVariable("b", "2"));
  // The limit of 2 counts names: "c" would be a third and is refused, while setting "a" again
  // replaces a value and is accepted even when full.
  EXPECT_FALSE(s.SetVariable("c", "3"));
  EXPECT_TRUE(s.SetVariable("a", "changed"));
  EXPECT_EQ(s.Variables().Count(), 2);
}

TEST(HTTPSessionList, ASessionInUseOutlivesAFloodOfOneRequestSessions) {
  // Clients that never send the cookie back make a session with each request; ending one of
  // them makes room, not ending the sessions people use.
  TSessionLog log; // outlives the list, whose end reports to it
  TVrHTTPSessionList list;
  log.Attach(list);
  list.SetTimeout(60000);
  list.SetMaxSessions(4);
  const std::string used = list.CreateSession("127.0.0.1", list.NewSessionID())->SessionID();
  ASSERT_NE(list.GetSession(used, ""), nullptr);
  std::vector<std::string> flood;
  for (int i = 0; i < 50; ++i) flood.push_back(list.CreateSession("127.0.0.2", list.NewSessionID())->SessionID());
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_NE(list.GetSession(used, ""), nullptr);
  // The flood's oldest went first, in the order they came.
  const std::vector<std::string> ended = log.EndedIds();
  ASSERT_EQ(ended.size(), 47u);
  EXPECT_EQ(std::vector<std::string>(flood.begin(), flood.begin() + 47), ended);

  // Only sessions in use left: the least recently used of them goes.
  for (size_t i = 47; i < flood.size(); ++i) ASSERT_NE(list.GetSession(flood[i], ""), nullptr);
  list.GetSession(used, "");
  list.CreateSession("127.0.0.1", list.NewSessionID());
  EXPECT_EQ(log.EndedIds().back(), flood[47]);
  EXPECT_NE(list.GetSession(used, ""), nullptr);
}

TEST(HTTPSessionList, ASessionHoldsAtMostMaxSessionBytes) {
  TVrHTTPSessionList list;
  list.SetTimeout(60000);
  EXPECT_EQ(list.MaxSessionBytes(), 64 * 1024);
  std::shared_ptr<TVrHTTPSession> s = list.CreateSession("127.0.0.1", list.NewSessionID());
  // A body's worth of values is refused long before MaxVariables is reached.
  const std::string big(1 << 20, 'x');
  EXPECT_FALSE(s->SetVariable("a", big));
  EXPECT_EQ(s->Variables().Count(), 0);
  list.SetMaxSessionBytes(20);                            // names, values and the "=" between them
  EXPECT_TRUE(s->SetVariable("a", std::string(8, 'x')));  // 10 bytes
  EXPECT_TRUE(s->SetVariable("b", std::string(8, 'y')));  // 20
  EXPECT_FALSE(s->SetVariable("c", ""));                  // 22
  EXPECT_FALSE(s->SetVariable("a", std::string(9, 'x'))); // 21: a stays as it was
  EXPECT_EQ(s->Variables().Values("a"), std::string(8, 'x'));
  EXPECT_TRUE(s->SetVariable("a", "1")); // smaller: room again
  EXPECT_TRUE(s->SetVariable("c", ""));  // 18
  list.SetMaxSessionBytes(0);
  EXPECT_TRUE(s->SetVariable("d", big));
}

TEST(HTTPSessionList, StaleSessionsEndOnLookupAndByTheCleaner) {
  TSessionLog log; // outlives the list, whose end reports to it
  TVrHTTPSessionList list;
  log.Attach(list);
  list.SetTimeout(0);
  // Only the identifier is kept; the returned shared pointer is gone at the end of the statement.
  const std::string stale = list.CreateSession("127.0.0.1", list.NewSessionID())->SessionID();
  // Any time at all is past a time-out of 0.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() == start) std::this_thread::yield();
  // No cleaner is running yet, so the lookup itself must end the stale session.
  EXPECT_EQ(list.GetSession(stale, ""), nullptr);
  EXPECT_EQ(log.EndedIds(), std::vector<std::string>{stale});

  list.SetTimeout(50);
  const std::string idle = list.CreateSession("127.0.0.1", list.NewSessionID())->SessionID();
  // Works on the list through a bare pointer, so it is declared after the list and destroyed
  // before it.
  TVrHTTPSessionCleanerThread cleaner(&list);
  cleaner.Start();
  // Two, because the lookup above already logged the first end.
  ASSERT_TRUE(log.WaitForEnded(2));
  EXPECT_EQ(log.EndedIds()[1], idle);
  cleaner.TerminateAndWaitFor();
  // Read once the cleaner has been joined.
  ASSERT_GE(log.EndThreads.size(), 2u);
  // Entry 0 came from the lookup on this thread; entry 1 is the idle session's and must come from
  // the cleaner.
  EXPECT_NE(log.EndThreads[1], std::this_thread::get_id());
}

// Configures the server without activating it, so a test can still change settings before it calls
// Start.
class HTTPServerSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system pick a free port, which Start reads back once the server is active.
    binding->SetPort(0);
    Server->SetSessionState(true);
    Server->SetAutoStartSession(true);
    // In milliseconds: 1200000 shows up in the cookie as Max-Age=1200.
    Server->SetSessionTimeOut(1200000);
    Log.Attach(*Server);
    Server->OnCommandGet = [](TVrPeerThread*, TVrHTTPRequestInfo& ARequest, TVrHTTPResponseInfo& AResponse) {
      // The body names the session the handler saw, so a test can compare it with the cookie.
      AResponse.SetContentText(ARequest.Session() != nullptr ? ARequest.Session()->SessionID() : "none");
    };
  }
  void TearDown() override { Server.reset(); }
  void Start() {
    Server->SetActive(true);
    Port = Server->Bindings().Items(0)->Port();
  }
  // Opens a new connection for each request, so the cookie is the only thing that links two
  // requests. It reads until the server closes the connection.
  std::string Get(const std::string& ACookies = "") {
    const int fd = ConnectLoopback(Port);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, "GET / HTTP/1.1\r\n" + (ACookies.empty() ? "" : "Cookie: " + ACookies + "\r\n") + "\r\n"));
    std::string reply = ReadUntilClose(fd);
    close(fd);
    return reply;
  }
  static std::string Body(const std::string& AReply) { return AReply.substr(AReply.find("\r\n\r\n") + 4); }

  TSessionLog Log; // outlives the server, whose sessions report to it
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

TEST_F(HTTPServerSessionTest, TheCookieCarriesTheSessionAcrossRequests) {
  Start();
  const std::string first = Get();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m,
                                std::regex("Set-Cookie: VRHTTPSESSIONID=([a-zA-Z1-9]{15}); Version=\"1\"; "
                                           "Path=/; Max-Age=1200; HttpOnly; SameSite=Lax\r\n")))
      << first;
  const std::string id = m[1];
  EXPECT_EQ(Body(first), id);
  const std::string second = Get("VRHTTPSESSIONID=" + id);
  EXPECT_EQ(Body(second), id);
  EXPECT_EQ(second.find("Set-Cookie"), std::string::npos);
  // The first of two cookies names nothing; the second is found.
  EXPECT_EQ(Body(Get("VRHTTPSESSIONID=unknown; VRHTTPSESSIONID=" + id)), id);
  EXPECT_EQ(Log.StartedIds(), std::vector<std::string>{id});
  EXPECT_THROW(Server->SetSessionState(false), EVrHTTPCannotSwitchSessionStateWhenActive);

  // Deactivation ends every live session, once each.
  Get();
  Server->SetActive(false);
  EXPECT_EQ(Log.EndedIds().size(), 2u);
  Server->SetSessionState(false); // inactive: allowed
}

TEST_F(HTTPServerSessionTest, WithoutATimeOutThereAreNoSessions) {
  Server->SetSessionTimeOut(0);
  Start();
  // A time-out of 0 overrides the session state that SetUp switched on.
  EXPECT_FALSE(Server->SessionState());
  const std::string reply = Get();
  EXPECT_EQ(Body(reply), "none");
  EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos);
}

TEST_F(HTTPServerSessionTest, EndSessionEndsItForEveryAddress) {
  Start();
  const std::string id = Body(Get());
  EXPECT_TRUE(Server->EndSession(id));
  // The first call removed the session, so the second finds nothing to end.
  EXPECT_FALSE(Server->EndSession(id));
  EXPECT_EQ(Log.EndedIds(), std::vector<std::string>{id});
  // The old cookie is still sent but no longer names a session, so it must not bring the ended
  // identifier back.
  EXPECT_NE(Body(Get("VRHTTPSESSIONID=" + id)), id);
}

} // namespace
