/*
 * Checks the path of a CGI request from its environment strings and body stream to the bytes
 * written back. The first tests take each stage alone: form decoding, the request object, the
 * tag-replacing page producer, the response writer and the choice of a module's action. The last
 * test joins them through the application object, with a module whose actions log their names and
 * throw on one path. Environment and streams are held in memory, so no web server or process is
 * needed.
 */
#include "vornlib/http/VrCGI.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornlib/http/VrCGIApplication.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/http/VrPageProducer.h"
#include "vornlib/http/VrWebModule.h"

using namespace vorn;

namespace {

// Each string is a whole NAME=value line, kept in the order given, which matters where a name
// occurs twice.
std::unique_ptr<TStringList> Env(std::initializer_list<const char*> ALines) {
  auto list = std::make_unique<TStringList>();
  for (const char* line : ALines) list->Add(line);
  return list;
}

std::vector<std::string> Lines(const TStrings& AList) { return AList.ToVector(); }

// An input that hands out one byte per read, as a pipe may.
class TTrickleStream : public TStringStream {
public:
  using TStringStream::TStringStream;
  // Returning a single byte for a larger request is legal for a stream, so a caller that takes one
  // short read for the end of the body would fail here. A count of zero or less is passed on as 0.
  int64_t Read(void* ABuffer, int64_t ACount) override { return TStringStream::Read(ABuffer, ACount > 0 ? 1 : 0); }
};

TEST(VrCGIFormFields, SplitsAtAmpersandsBeforeDecoding) {
  struct Case {
    const char* Text;
    std::vector<std::string> Fields;
  };
  // The second row shows why the order matters: decoded first, its %26 would become a separator
  // and cut the body field at "fish ". Escapes cut short, as in "50%" and "%4", stay as they are,
  // and a decoded NUL vanishes. Empty pieces between ampersands give no field, while a bare "flag"
  // gains an equals sign so that it still reads as a name with an empty value.
  const Case cases[] = {
      {"sender=a%40b.example&too=c%40d.example", {"sender=a@b.example", "too=c@d.example"}},
      {"body=fish+%26+chips%3D2&x=1", {"body=fish & chips=2", "x=1"}},
      {"first+name=Ann+Lee", {"first name=Ann Lee"}},
      {"%41%62=%63%0D%0A.%0D%0A", {"Ab=c\r\n.\r\n"}},
      {"a=100%25&b=50%&c=%4", {"a=100%", "b=50%", "c=%4"}},
      {"a=x%zzy&b=%00z", {"a=xy", "b=z"}}, // a broken escape is dropped, as UrlDecode does
      {"&&a=1&&flag&=v&", {"a=1", "flag=", "=v"}},
      {"k=v=w", {"k=v=w"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringList fields;
    DecodeFormFields(c.Text, fields);
    EXPECT_EQ(Lines(fields), c.Fields);
  }
}

TEST(VrCGIRequest, ReadsItsVariablesAndFieldsWithoutRegardToTheirCase) {
  // REQUEST_METHOD comes twice in different case: the result POST shows that the first match wins
  // and that its value is put in upper case. With no CONTENT_LENGTH the body is empty, so the null
  // input is enough.
  auto env = Env({"REQUEST_METHOD=post", "QUERY_STRING=Sender=x%26y", "HTTP_HOST=127.0.0.1:8080",
                  "SCRIPT_NAME=/cgi-bin/mail", "request_method=GET"});
  TVrCGIRequest request(*env, nullptr);
  EXPECT_EQ(request.Method(), "POST");
  EXPECT_EQ(request.Host(), "127.0.0.1:8080");
  EXPECT_EQ(request.ScriptName(), "/cgi-bin/mail");
  EXPECT_FALSE(request.HasVariable("CONTENT_LENGTH"));
  EXPECT_EQ(request.QueryFields().Values("sender"), "x&y");
  EXPECT_EQ(request.Content(), "");
  EXPECT_EQ(request.ContentFields().Count(), 0);
}

TEST(VrCGIRequest, NamesThisServerInLinksWhateverHostTheClientSent) {
  struct Case {
    const char* Host;
    const char* Name;
    const char* Port;
    const char* Authority;
  };
  // The client's host is kept, in its own spelling, when it agrees with SERVER_NAME and
  // SERVER_PORT, or when there is no server name to compare it with. Otherwise the authority is
  // built from those two variables: port 80 is left out, as in "mail.example", and an IPv6 address
  // gets its brackets, so "::1" with 8080 gives "[::1]:8080".
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080", "127.0.0.1:8080"},
      {"Mail.Example", "mail.example", "80", "Mail.Example"},
      {"evil.example", "127.0.0.1", "8080", "127.0.0.1:8080"},
      {"evil.example:8080", "127.0.0.1", "8080", "127.0.0.1:8080"},
      {"", "mail.example", "80", "mail.example"},
      {"mail.example:8080", "", "", "mail.example:8080"},
      {"[::1]:8080", "::1", "8080", "[::1]:8080"},
      {"evil.example", "::1", "8080", "[::1]:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    TStringList env;
    env.Add(std::string("HTTP_HOST=") + c.Host);
    // An empty Name or Port in the table means that the variable is absent from the environment,
    // not that it is set to nothing.
    if (*c.Name) env.Add(std::string("SERVER_NAME=") + c.Name);
    if (*c.Port) env.Add(std::string("SERVER_PORT=") + c.Port);
    EXPECT_EQ(TVrCGIRequest(env, nullptr).ServerAuthority(), c.Authority);
  }
}

// The body is read to CONTENT_LENGTH exactly: never past it, never more than the limit.
TEST(VrCGIRequest, ReadsTheBodyToItsLengthWithinTheLimit) {
  const std::string big(TVrCGIRequest::DefaultMaxContentLength, 'b');
  struct Case {
    const char* Name;
    std::string Length; // "-" : not set
    std::string Input;
    std::string Body;    // when read
    const char* Failure; // the exception's text, in part; nullptr: none
    int64_t Consumed;    // bytes taken from the input
  };
  // The length is judged before anything is read, so each row refused for its length consumes 0
  // bytes; "far above" has no input at all and still reports the limit, not a short body. The
  // overlong row is refused as no count of bytes although its value would fit a signed 64-bit
  // integer.
  const Case cases[] = {
      {"no length", "-", "sender=a", "", nullptr, 0},
      {"empty length", "", "sender=a", "", nullptr, 0},
      {"zero", "0", "sender=a", "", nullptr, 0},
      {"exact", "8", "sender=a", "sender=a", nullptr, 8},
      {"stops at its length", "5", "sender=a&more", "sende", nullptr, 5},
      {"at the limit", std::to_string(big.size()), big, big, nullptr, static_cast<int64_t>(big.size())},
      {"above the limit", std::to_string(big.size() + 1), big + "b", "",
       "The request body of 1048577 bytes is larger than the 1048576 bytes allowed.", 0},
      {"far above", "99999999999999999", "", "", "is larger than the 1048576 bytes allowed.", 0},
      {"short input", "12", "sender=a", "", "The request body ended after 8 of its 12 bytes.", 8},
      {"negative", "-1", "x", "", "The request's CONTENT_LENGTH \"-1\" is not a count of bytes.", 0},
      {"blank", " 1", "x", "", "is not a count of bytes.", 0},
      {"not decimal", "0x10", "x", "", "is not a count of bytes.", 0},
      {"overlong", "1234567890123456789", "x", "", "is not a count of bytes.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringList env;
    env.Add("REQUEST_METHOD=POST");
    if (c.Length != "-") env.Add("CONTENT_LENGTH=" + c.Length);
    TTrickleStream input(c.Input);
    TVrCGIRequest request(env, &input);
    if (c.Failure == nullptr) {
      EXPECT_EQ(request.Content(), c.Body);
    } else {
      // The second call must fail with the same text. For the short input, a request that simply
      // read again would find the stream at its end and count 0 bytes instead of 8.
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          request.Content();
          ADD_FAILURE() << "no exception";
        } catch (const EVrCGIError& e) {
          EXPECT_NE(std::string(e.what()).find(c.Failure), std::string::npos) << e.what();
        }
      }
      // A body that can't be read must not pass for a form without fields.
      EXPECT_THROW(request.ContentFields(), EVrCGIError);
    }
    // A CGI server need not close the input after the body, so reading beyond the length could
    // block. With length 5 the rest, "r=a&more", stays in the stream.
    EXPECT_EQ(input.Position(), c.Consumed);
  }
}

TEST(VrCGIRequest, DecodesTheBodyOnlyWhenItIsFormData) {
  const std::string body = "too=a%40b.example%2C+c%40d.example&body=x%26y";
  for (const char* type : {"", "application/x-www-form-urlencoded", "Application/X-WWW-Form-URLEncoded; charset=UTF-8",
                           "multipart/form-data; boundary=x", "text/plain"}) {
    SCOPED_TRACE(type);
    TStringList env;
    env.Add("REQUEST_METHOD=POST");
    env.Add("CONTENT_LENGTH=" + std::to_string(body.size()));
    env.Add(std::string("CONTENT_TYPE=") + type);
    TStringStream input(body);
    TVrCGIRequest request(env, &input);
    // An empty type counts as form data. The type is compared without regard to case, and a
    // parameter such as the charset after the semicolon doesn't matter.
    const bool form = std::string(type).find("multipart") == std::string::npos &&
                      std::string(type).find("text/") == std::string::npos;
    if (form) {
      EXPECT_EQ(Lines(request.ContentFields()), (std::vector<std::string>{"too=a@b.example, c@d.example", "body=x&y"}));
    } else {
      EXPECT_EQ(request.ContentFields().Count(), 0);
    }
    // The raw body is still there after the fields were decoded from it, although the stream can
    // deliver it only once.
    EXPECT_EQ(request.Content(), body);
  }
}

TEST(VrPageProducer, ReplacesEachTagThroughItsHandlerOnce) {
  TVrPageProducer producer;
  // The three lines hold tags next to each other, with parameters, unknown to the handler and
  // malformed. Only "<#" followed directly by a name and closed by ">" reaches the handler; "<#
  // b", "<#>", "<#+x>" and the unclosed "<#OPEN" stay in the text.
  producer.HTMLDoc().Add("<form action = \"http://<#HOST><#SCRIPT>\">");
  producer.HTMLDoc().Add("<#LIST size=3 title=\"a b\"> <#UNKNOWN> <#SELF>");
  producer.HTMLDoc().Add("a <# b <#> 1<2 <#+x> <#OPEN");
  std::vector<std::string> seen;
  producer.OnHTMLTag = [&](TObject* ASender, const std::string& ATag, TStrings& AParams, std::string& AReplace) {
    EXPECT_EQ(ASender, &producer);
    EXPECT_EQ(AReplace, "");
    // CommaText quotes an item that contains a space, hence "title=a b" in quotes below, though
    // the parameter itself has lost the quotes around its value.
    seen.push_back(ATag + "[" + AParams.CommaText() + "]");
    if (ATag == "HOST") AReplace = "h:1";
    if (ATag == "SCRIPT") AReplace = "/s";
    if (ATag == "LIST") AReplace = AParams.Values("size") + "/" + AParams.Values("title");
    if (ATag == "SELF") AReplace = "<#HOST>"; // put in as it is, not searched again
  };
  // UNKNOWN leaves the replacement empty, so the spaces on both sides of it meet. Every template
  // line, the last included, ends in CRLF.
  EXPECT_EQ(producer.Content(),
            "<form action = \"http://h:1/s\">\r\n3/a b  <#HOST>\r\na <# b <#> 1<2 <#+x> <#OPEN\r\n");
  EXPECT_EQ(seen,
            (std::vector<std::string>{"HOST[]", "SCRIPT[]", "LIST[size=3,\"title=a b\"]", "UNKNOWN[]", "SELF[]"}));
  // Without a handler a well-formed tag is still removed, not left standing.
  producer.OnHTMLTag = nullptr;
  EXPECT_EQ(producer.ContentFromString("[<#HOST>]"), "[]");
}

TEST(VrCGIResponse, WritesItsHeaderABlankLineAndThePage) {
  TVrCGIResponse response;
  response.SetContent("<p>caf\xC3\xA9</p>");
  TStringStream out;
  response.SendResponse(out);
  // The length counts bytes, not characters: 3 for the opening tag, 3 for "caf", 2 for the
  // accented letter and 4 for the closing tag make 12. The default status adds no Status line.
  EXPECT_EQ(out.DataString(), "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 12\r\n\r\n<p>caf\xC3\xA9</p>");
  response.SendResponse(out);
  // The 74 bytes are 40 for the type line, 20 for the length line, 2 for the blank line and 12 for
  // the page; a second sending adds nothing.
  EXPECT_EQ(out.DataString().size(), 74u) << "sent once";

  TVrCGIResponse missing;
  missing.SetStatusCode(404);
  missing.SetContentType("text/plain");
  missing.CustomHeaders().Add("Cache-Control: no-store");
  TStringStream out404;
  missing.SendResponse(out404);
  EXPECT_EQ(
      out404.DataString(),
      "Status: 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n");

  // A line break in a value would start a header of its own. The text is checked before the first
  // byte goes out, so the stream stays empty. The explicit length 3 keeps the NUL, at which a
  // plain literal would end.
  for (const std::string& bad :
       {std::string("text/html\r\nX-Injected: 1"), std::string("text/html\n"), std::string("a\0b", 3)}) {
    TVrCGIResponse split;
    split.SetContentType(bad);
    TStringStream none;
    EXPECT_THROW(split.SendResponse(none), EVrHTTPInvalidHeaderText);
    EXPECT_EQ(none.DataString(), "");
  }
}

// A module whose actions record who served and may pass the request on.
class TRecordingModule : public TVrWebModule {
public:
  // The default action is added first, so running after "pass" can't be due to its place in the
  // list. The handlers keep the name pointers, which is sound because the names are string
  // literals.
  explicit TRecordingModule(TComponent* AOwner) : TVrWebModule(AOwner) {
    auto add = [&](const char* AName, const char* APath, bool ADefault, bool AHandles) {
      TVrWebActionItem* item = Actions().Add();
      item->SetName(AName);
      item->SetPathInfo(APath);
      item->SetDefault(ADefault);
      item->OnAction = [this, AName, AHandles](TObject*, TVrCGIRequest& ARequest, TVrCGIResponse& AResponse,
                                               bool& AHandled) {
        Served += std::string(AName) + " ";
        // No action has the path "/fail", so the default one gets it and throws before any content
        // is set.
        if (ARequest.PathInfo() == "/fail") throw EVrException("bad <input> & more");
        AResponse.SetContent(AName);
        AHandled = AHandles;
      };
    };
    add("main", "", true, true);
    add("pass", "/pass", false, false);
    add("list", "/list", false, true);
  }
  // Names of the actions run, in order, each followed by a space.
  std::string Served;
};

TEST(VrWebModule, TriesThePathsActionsThenTheDefaultOne) {
  struct Case {
    const char* Path;
    const char* Served;
    const char* Content;
  };
  // For "/pass" the path's action sets its content but leaves the request unhandled, so the
  // default action runs next and overwrites it with "main".
  const Case cases[] = {
      {"", "main ", "main"}, {"/list", "list ", "list"}, {"/pass", "pass main ", "main"}, {"/other", "main ", "main"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    TStringList env;
    env.Add(std::string("PATH_INFO=") + c.Path);
    TRecordingModule module(nullptr);
    TVrCGIRequest request(env, nullptr);
    TVrCGIResponse response;
    EXPECT_TRUE(module.DispatchRequest(request, response));
    EXPECT_EQ(module.Served, c.Served);
    EXPECT_EQ(response.Content(), c.Content);
  }
  // With no actions the dispatch returns false but still fills in a 404 page, where the requested
  // path appears escaped.
  TVrWebModule empty;
  auto env = Env({"PATH_INFO=/<x>"});
  TVrCGIRequest request(*env, nullptr);
  TVrCGIResponse response;
  EXPECT_FALSE(empty.DispatchRequest(request, response));
  EXPECT_EQ(response.StatusCode(), 404);
  EXPECT_NE(response.Content().find("&quot;/&lt;x&gt;&quot;"), std::string::npos) << response.Content();
}

TEST(VrCGIApplication, AnEscapingFailureBecomesAnEscapedServerErrorPage) {
  TVrCGIApplication app;
  app.CreateForm<TRecordingModule>();
  auto env = Env({"PATH_INFO=/fail"});
  TStringStream out;
  app.HandleRequest(*env, nullptr, out);
  EXPECT_EQ(out.DataString().rfind("Status: 500 Internal Server Error\r\n", 0), 0u) << out.DataString();
  EXPECT_NE(out.DataString().find("<p>bad &lt;input&gt; &amp; more</p>"), std::string::npos) << out.DataString();

  // The same application goes on to serve a normal request after the failure.
  auto list = Env({"PATH_INFO=/list"});
  TStringStream served;
  app.HandleRequest(*list, nullptr, served);
  EXPECT_EQ(served.DataString(), "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 4\r\n\r\nlist");

  // An application without a module also answers with a page, and its message is escaped too, as
  // the apostrophe shows.
  TVrCGIApplication none;
  TStringStream noModule;
  none.HandleRequest(*list, nullptr, noModule);
  EXPECT_NE(noModule.DataString().find("No web module serves this program&#39;s requests."), std::string::npos)
      << noModule.DataString();
}

} // namespace
