/*
 * Publishes a temporary folder through a real server on the loopback address and checks what comes
 * back for paths inside it, outside it and missing. The fixture builds the tree, then the folder
 * server, then the HTTP server, whose handler passes each request to the folder. Tests reach it
 * through curl, through a raw socket where the exact bytes count, or directly through Answer,
 * which opens the file and fills in the response, and Send, which writes it out. Answer has to
 * come first, as Send works from its result. The decoding of paths is tested without the fixture.
 */
#include "vornlib/http/VrHTTPFolderServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestPeer.h"
#include "tests/support/VrTestProcess.h"
#include "tests/support/VrTestTransport.h"
#include "vornlib/http/VrHTTPFileAnswer.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// The handler keeps raw pointers to Folder and Server, so the server has to go before the folder
// it calls into.
class HTTPFolderServerTest : public ::testing::Test {
protected:
  // Web and web are two folders only on a file system that tells upper case from lower case. The
  // link has its name inside the root but its target outside, and the fifo is an entry that is
  // neither a file nor a folder.
  void SetUp() override {
    // <tmp>/Web is published; <tmp>/Web2, <tmp>/web and <tmp>/secret.txt lie outside it.
    Root = Dir / "Web";
    ::mkdir(Root.c_str(), 0755);
    ::mkdir((Root + "/sub").c_str(), 0755);
    ::mkdir((Root + "/empty").c_str(), 0755);
    ::mkdir((Dir / "Web2").c_str(), 0755);
    ::mkdir((Dir / "web").c_str(), 0755);
    // Each stream is a temporary that closes at the end of its statement, so the contents are
    // written out before the server starts.
    std::ofstream(Root + "/index.html") << "<p>home</p>";
    std::ofstream(Root + "/sub/index.html") << "<p>sub</p>";
    std::ofstream(Root + "/my page.txt") << "spaced";
    std::ofstream(Root + "/data.bin") << std::string(100000, 'd');
    // Web2 begins with the whole name of the root, so a check that only compared the start of the
    // path would let it through.
    std::ofstream(Dir / "Web2/x.txt") << "next door";
    std::ofstream(Dir / "web/x.txt") << "other case";
    // The tests search the answers for these three texts to see whether anything from outside the
    // root got out.
    std::ofstream(Dir / "secret.txt") << "secret";
    ::symlink((Dir / "secret.txt").c_str(), (Root + "/link.txt").c_str());
    ::mkfifo((Root + "/fifo").c_str(), 0644);

    Folder = std::make_unique<TVrHTTPFolderServer>(Root);
    Server = std::make_unique<TVrHTTPServer>(nullptr);
    TVrSocketHandle* binding = Server->Bindings().Add();
    binding->SetIP("127.0.0.1");
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    binding->SetPort(0);
    Server->OnCommandGet = [folder = Folder.get(), server = Server.get()](TVrPeerThread*, TVrHTTPRequestInfo& ARequest,
                                                                          TVrHTTPResponseInfo& AResponse) {
      folder->Answer(*server, ARequest, AResponse);
    };
    Server->SetActive(true);
    // Read only after activation, because the real port is not known until the socket is bound.
    Port = binding->Port();
  }
  // Stops the server while the folder and the files its handler uses still exist.
  void TearDown() override { Server.reset(); }
  // Status code and body of curl's request for APath (sent as it is, not normalised).
  std::pair<std::string, std::string> Get(const std::string& APath, const std::string& AMethod = "GET") {
    int code = -1;
    // The -w text puts the status on a line of its own after the body, so a single run yields
    // both.
    std::vector<std::string> args = {"curl", "-s", "--path-as-is", "-o", "-", "-w", "\n%{http_code}"};
    // With -I curl prints the header itself, so for HEAD the second value returned is the header,
    // not a body.
    if (AMethod == "HEAD") args.push_back("-I");
    args.push_back("http://127.0.0.1:" + std::to_string(Port) + APath);
    std::string out = RunForOutput(args, &code);
    // The last newline is the one written by -w; earlier ones may belong to the body. Without any
    // newline, npos + 1 wraps to 0 and both parts are still well defined.
    const size_t cut = out.rfind('\n');
    return {out.substr(cut + 1), out.substr(0, cut)};
  }

  // Declared first and therefore destroyed last, after the folder and server that work on its
  // files.
  TTempDir Dir;
  std::string Root;
  std::unique_ptr<TVrHTTPFolderServer> Folder;
  std::unique_ptr<TVrHTTPServer> Server;
  int Port = 0;
};

// A folder is answered with its index.html, with or without the final slash, and is 404 when it
// has none. The fifo has to be refused without waiting on it, since a plain open for reading
// blocks until a writer appears.
TEST_F(HTTPFolderServerTest, FilesInsideOutsideAndMissing) {
  struct Case {
    const char* Path;
    const char* Status;
    const char* Body; // "" checks none
  };
  const Case cases[] = {
      {"/", "200", "<p>home</p>"},
      {"/sub/", "200", "<p>sub</p>"},
      {"/sub", "200", "<p>sub</p>"},
      {"/my%20page.txt", "200", "spaced"},
      {"/empty/", "404", ""},
      {"/missing.txt", "404", ""},
      {"/fifo", "404", ""},
      // Everything outside the root gets the one answer, there or not.
      {"/../secret.txt", "403", ""},
      {"/../nothing.txt", "403", ""},
      {"/%2e%2e/secret.txt", "403", ""},
      {"/sub/../../secret.txt", "403", ""},
      {"/../Web2/x.txt", "403", ""},
      {"/../web/x.txt", "403", ""},
      {"/link.txt", "403", ""},
      // A decoded "/" or NUL is no path.
      {"/sub%2Findex.html", "400", ""},
      {"/a%00b", "400", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto [status, body] = Get(c.Path);
    EXPECT_EQ(status, c.Status);
    if (*c.Body) {
      EXPECT_EQ(body, c.Body);
    }
    // Checked for refusals too. As some of the paths contain "secret", this also means that the
    // error text must not repeat the requested path.
    EXPECT_EQ(body.find("secret"), std::string::npos);
    EXPECT_EQ(body.find("next door"), std::string::npos);
    EXPECT_EQ(body.find("other case"), std::string::npos);
  }
}

TEST_F(HTTPFolderServerTest, HeadGivesTheSizeAndTypeWithoutTheBytes) {
  const auto [status, head] = Get("/data.bin", "HEAD");
  EXPECT_EQ(status, "200");
  EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/octet-stream"), std::string::npos) << head;
  // The file is nothing but the letter d, so a run of three would show that its bytes had followed
  // the header.
  EXPECT_EQ(head.find("ddd"), std::string::npos);
  const auto [getStatus, body] = Get("/data.bin");
  EXPECT_EQ(getStatus, "200");
  EXPECT_EQ(body, std::string(100000, 'd'));
}

TEST_F(HTTPFolderServerTest, TheAnswerIsTheOpenedFileAndSendsNothing) {
  // No connection at all: the answer only says what to send.
  struct Case {
    const char* Command;
    const char* Document;
    TVrFolderAnswer::TKind Kind;
    int32_t Status;
    int64_t Size;
    const char* ContentType;
  };
  const Case cases[] = {
      {"GET", "/data.bin", TVrFolderAnswer::faFile, 200, 100000, "application/octet-stream"},
      {"HEAD", "/my%20page.txt", TVrFolderAnswer::faHead, 200, 6, "text/plain"},
      {"GET", "/sub/", TVrFolderAnswer::faFile, 200, 10, "text/html"},
      {"GET", "/../secret.txt", TVrFolderAnswer::faOutside, 403, 0, ""},
      {"GET", "/missing.txt", TVrFolderAnswer::faNotFound, 404, 0, ""},
      {"GET", "/a%00b", TVrFolderAnswer::faBadPath, 400, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Document);
    TVrHTTPRequestInfo request;
    request.SetCommand(c.Command);
    request.SetDocument(c.Document);
    // With a null connection there is nowhere to write, so Answer has to leave its whole result in
    // the response and the returned value.
    TVrHTTPResponseInfo response(nullptr);
    // The content type comes from a callback, which is what lets Answer work without a server;
    // here it borrows the server's own table.
    const TVrFolderAnswer answer = Folder->Answer(
        request, response, [this](const std::string& AName) { return Server->GetMIMEType(AName); });
    EXPECT_EQ(answer.Kind, c.Kind);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(response.StatusCode(), c.Status);
    EXPECT_EQ(answer.Size, c.Size);
    EXPECT_EQ(answer.ContentType, c.ContentType);
    EXPECT_EQ(answer.Sent, 0);
    EXPECT_FALSE(response.HeaderWritten());
    const bool file = c.Kind == TVrFolderAnswer::faFile || c.Kind == TVrFolderAnswer::faHead;
    // HEAD opens the file as well, as its size and type are taken from it; refusals hold no open
    // file.
    EXPECT_EQ(answer.File.IsOpen(), file);
    if (file) {
      // A file answer carries a length and no text, while a refusal carries text for the client to
      // read.
      EXPECT_EQ(response.ContentLength(), c.Size);
      EXPECT_EQ(response.ContentText(), "");
    } else {
      EXPECT_NE(response.ContentText(), "");
    }
  }
}

// The file goes from the folder to a connection through the response alone, with no server
// at all: the bytes of the file, its validators, and a range of it.
TEST_F(HTTPFolderServerTest, TheResponseSendsTheFileWithoutTheServer) {
  struct Case {
    const char* Range;
    const char* Status;
    std::string Body;
  } cases[] = {
      {"", "HTTP/1.1 200", std::string(100000, 'd')},
      {"bytes=10-19", "HTTP/1.1 206", std::string(10, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Range);
    TMemoryConnection<> connection;
    TVrHTTPRequestInfo request;
    request.SetCommand("GET");
    request.SetDocument("/data.bin");
    // An empty string in the table means that no Range header is set at all, which differs from
    // sending an empty one.
    if (*c.Range) request.Headers().SetHeader("Range", c.Range);
    TVrHTTPResponseInfo response(connection.Connection.get());
    response.SetRequest(&request);
    // Not const, because Send counts the bytes it has written in Sent, which is compared below
    // with the length of the body.
    TVrFolderAnswer answer = Folder->Answer(request, response,
                                            [](const std::string&) { return std::string("application/x-test"); });
    TVrHTTPFolderServer::Send(response, answer);
    const std::string sent = connection.Transport->TakeSent();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(sent.rfind(c.Status, 0), 0u) << sent.substr(0, 200);
    EXPECT_NE(sent.find("Content-Type: application/x-test\r\n"), std::string::npos);
    EXPECT_NE(sent.find("ETag: "), std::string::npos);
    EXPECT_NE(sent.find("Last-Modified: "), std::string::npos);
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), c.Body);
    EXPECT_EQ(answer.Sent, static_cast<int64_t>(c.Body.size()));
  }
}

// curl's own conditional and range requests: a part of the file with -r, nothing with -z or
// --etag-compare while the copy is current, the same headers for HEAD as for GET.
TEST_F(HTTPFolderServerTest, CurlGetsPartsAndIsToldWhenItsCopyIsCurrent) {
  std::string data;
  // Running numbers make a wrong offset visible, which a file of equal letters would hide. The
  // loop stops after "18518,", at 100004 bytes, so the range from 99990 below is 14 bytes long.
  for (int i = 0; data.size() < 100000; ++i) data += std::to_string(i) + ",";
  std::ofstream(Root + "/data.bin", std::ios::binary | std::ios::trunc) << data;
  const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/data.bin";
  // Status, then the headers that matter, then the body.
  auto curl = [&](std::vector<std::string> AExtra) {
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "-D", Dir / "head.txt", "-o", Dir / "body.bin"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    args.push_back(url);
    ::unlink((Dir / "body.bin").c_str());
    int code = -1;
    RunForOutput(args, &code);
    // The old body.bin was removed before the run, so an answer without a body reads as empty here
    // and not as the body of the call before.
    std::ifstream headFile(Dir / "head.txt"), bodyFile(Dir / "body.bin", std::ios::binary);
    std::string line, status, head;
    std::getline(headFile, status);
    while (std::getline(headFile, line)) {
      // Only the names are kept, in the order they arrive, because values such as the tag and the
      // time change with each run. An ETag line becomes "ETag |".
      for (const char* name : {"Content-Length:", "Content-Range:", "Accept-Ranges:", "ETag:", "Last-Modified:"})
        if (line.rfind(name, 0) == 0) head += line.substr(0, line.find(':')) + (line.size() > 2 ? " " : "") + "|";
    }
    const std::string body((std::istreambuf_iterator<char>(bodyFile)), std::istreambuf_iterator<char>());
    // getline leaves the carriage return at the end of the status line, so it is cut off before
    // the comparison.
    return std::make_tuple(status.substr(0, status.find_last_not_of("\r") + 1), head, body);
  };
  // This call has to come first: it saves the tag that the --etag-compare row reads back, and its
  // header list is what HEAD is compared with at the end.
  const auto [status, head, body] = curl({"--etag-save", Dir / "etag.txt"});
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(head, "Last-Modified |ETag |Accept-Ranges |Content-Length |");
  EXPECT_EQ(body, data);

  struct Case {
    const char* Name;
    std::vector<std::string> Options;
    const char* Status;
    std::string Body;
  };
  // The file was written a moment ago, so a date one minute ahead counts as not modified since,
  // while the one from 1994 brings the whole file.
  const std::vector<Case> cases = {
      {"a range", {"-r", "10-19"}, "HTTP/1.1 206 Partial Content", data.substr(10, 10)},
      {"a range to the end", {"-r", "99990-"}, "HTTP/1.1 206 Partial Content", data.substr(99990)},
      {"the last bytes", {"-r", "-7"}, "HTTP/1.1 206 Partial Content", data.substr(data.size() - 7)},
      {"several ranges", {"-r", "0-1,5-6"}, "HTTP/1.1 200 OK", data},
      {"past the end", {"-r", "200000-"}, "HTTP/1.1 416 Range Not Satisfiable", ""},
      {"the current tag", {"--etag-compare", Dir / "etag.txt"}, "HTTP/1.1 304 Not Modified", ""},
      {"not modified since", {"-z", HTTPDate(std::time(nullptr) + 60)}, "HTTP/1.1 304 Not Modified", ""},
      {"modified since", {"-z", "Sun, 06 Nov 1994 08:49:37 GMT"}, "HTTP/1.1 200 OK", data},
      {"a range of the same copy", {"-r", "0-3", "-H", "If-Range: \"other\""}, "HTTP/1.1 200 OK", data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [caseStatus, caseHead, caseBody] = curl(c.Options);
    EXPECT_EQ(caseStatus, c.Status);
    // A 416 comes with an error text of its own, so its body is not compared.
    if (std::string(c.Status).find("416") == std::string::npos) {
      EXPECT_EQ(caseBody, c.Body);
    }
    // The tag is expected with every status, 304 and 416 included, so that a client can tell which
    // copy the answer is about.
    EXPECT_NE(caseHead.find("ETag |"), std::string::npos) << caseHead;
  }
  const auto [partStatus, partHead, partBody] = curl({"-r", "10-19"});
  // A part adds Content-Range to the headers of the full answer and changes nothing else in their
  // order.
  EXPECT_EQ(partHead, "Last-Modified |ETag |Accept-Ranges |Content-Range |Content-Length |");
  // (curl writes a HEAD answer's header where the body would go.)
  const auto [headStatus, headHead, headBody] = curl({"-I"});
  EXPECT_EQ(headStatus, "HTTP/1.1 200 OK");
  EXPECT_EQ(headHead, head);
  // The text ends at the blank line that closes the header, so no byte of the file came after it.
  EXPECT_TRUE(headBody.ends_with("\r\n\r\n")) << headBody;
}

// The exact framing of the answers that send no file or a part of it, as curl cannot show.
TEST_F(HTTPFolderServerTest, PartsAndRefusalsCarryTheirRanges) {
  std::ofstream(Root + "/ten.txt", std::ios::binary) << "0123456789";
  // Sends one raw request and returns the reply without its Date, Last-Modified and ETag lines,
  // which differ between runs. Each erase takes the line with its line break, so the rest can be
  // compared byte for byte. Reading ends when the server closes the connection.
  auto exchange = [&](const std::string& ARequest) {
    const int fd = ConnectLoopback(Port);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, ARequest));
    std::string reply = ReadUntilClose(fd, kPeerTimeoutMs);
    ::close(fd);
    const size_t date = reply.find("Date: ");
    if (date != std::string::npos) reply.erase(date, reply.find("\r\n", date) + 2 - date);
    const size_t modified = reply.find("Last-Modified: ");
    if (modified != std::string::npos) reply.erase(modified, reply.find("\r\n", modified) + 2 - modified);
    const size_t tag = reply.find("ETag: ");
    if (tag != std::string::npos) reply.erase(tag, reply.find("\r\n", tag) + 2 - tag);
    return reply;
  };
  // Both ends of a range count: 2-4 is three bytes, "234", and Content-Length gives the part while
  // Content-Range names the full size of 10.
  EXPECT_EQ(exchange("GET /ten.txt HTTP/1.1\r\nRange: bytes=2-4\r\n\r\n"),
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 2-4/10\r\n"
            "Server: Vorn/8.0.22\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\n234");
  // The last byte of ten is number 9, so a range from 10 has nothing to send, and the reply gives
  // the size after an asterisk instead.
  const std::string refused = exchange("GET /ten.txt HTTP/1.1\r\nRange: bytes=10-\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 416 Range Not Satisfiable\r\n")) << refused;
  EXPECT_NE(refused.find("\r\nContent-Range: bytes */10\r\n"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << refused;
  // HEAD honours the range as well: the length is that of the part, 3, and nothing follows the
  // header.
  const std::string head = exchange("HEAD /ten.txt HTTP/1.1\r\nRange: bytes=2-4\r\n\r\n");
  EXPECT_TRUE(head.ends_with("Content-Length: 3\r\nConnection: close\r\n\r\n")) << head;
}

// One pass only: "%252e" becomes "%2e" and not a dot, so an escape cannot hide a second one. A
// plus sign and malformed escapes stay as they are, while an encoded slash or NUL makes the call
// fail.
TEST(HTTPFolderServerDecode, DocumentsDecodeOnce) {
  struct Case {
    const char* In;
    const char* Out;
    bool Ok;
  };
  const Case cases[] = {{"/a%20b", "/a b", true}, {"/a+b", "/a+b", true},        {"/%252e", "/%2e", true},
                        {"/%zz", "/%zz", true},   {"/x%", "/x%", true},          {"/a%2fb", "", false},
                        {"/a%00", "", false},     {"/%C3%A9", "/\xC3\xA9", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    std::string out;
    EXPECT_EQ(TVrHTTPFolderServer::DecodeDocument(c.In, out), c.Ok);
    // After a failure the output is not looked at, so callers should rely on the result alone.
    if (c.Ok) {
      EXPECT_EQ(out, c.Out);
    }
  }
}

} // namespace
