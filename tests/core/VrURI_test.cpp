/*
 * Checks how a URL text is cut into protocol, host, port, path, document and fragment. A table of
 * expected parts goes through both the static SplitURI and a TVrURI object, which holds the two to
 * the same result except for the path of an empty text. The other tests cover what single splits
 * cannot show: outputs that already hold text or are the input itself, the free function ParseUrl,
 * an object given a new text, and bytes outside ASCII. They share no state, so they can run in any
 * order.
 */
#include "vornlib/core/VrURI.h"

#include <gtest/gtest.h>

#include "vornlib/core/VrGlobal.h"

#include <string>

namespace vorn {
namespace {

// One row of the table: a text and the six parts expected from it. A part that is absent is
// written as "", not as a null pointer, because the fields are compared with std::string.
struct TSplitCase {
  const char* Input;
  const char* Protocol;
  // An IPv6 literal is expected without its brackets; a malformed one, such as "[::1" with no
  // closing bracket, gives an empty host.
  const char* Host;
  // Kept as text and not checked to be a number: "[::1]:80:81" yields "80:81".
  const char* Port;
  // Starts with "/" in each row, even where the input has none: "page.htm" gives "/".
  const char* Path;
  // Includes the query, if there is one after the last "/".
  const char* Document;
  const char* Fragment;
  // Where RFC 3986 would split otherwise, what it would say. The split is textual on
  // purpose: the HTTP server and the url-splitter rely on exactly these parts.
  const char* RfcDiffers;
};

// Hand-checked against the algorithm (cut at the first "://", the host part at the first
// "/", the host at its first ":", the path through the last "/" of the rest, the fragment
// at the first "#" of the document).
const TSplitCase SplitCases[] = {
    {"http://host:8080/docs/a/index.html#top", "http", "host", "8080", "/docs/a/", "index.html", "top", nullptr},
    {"http://host", "http", "host", "", "/", "", "", nullptr},
    {"/cgi/run.exe?a=1&b=2", "", "", "", "/cgi/", "run.exe?a=1&b=2", "", "the query a=1&b=2 is a part of its own"},
    {"page.htm", "", "", "", "/", "page.htm", "", "a relative path gets no leading /"},
    {"c:\\dir\\file.txt", "", "", "", "/c:/dir/", "file.txt", "", "c is a scheme; a backslash is no delimiter"},
    {"http://h/a?x=/y", "http", "h", "", "/a?x=/", "y", "", "path /a, query x=/y"},
    {"ftp://host:21", "ftp", "host", "21", "/", "", "", nullptr},
    {"/x/http://y", "/x/http", "y", "", "/", "", "", "no scheme: a relative path /x/http://y"},
    {"a#b#c", "", "", "", "/", "a", "b#c", nullptr},
    {"", "", "", "", "/", "", "", nullptr},
    {"http://h/a/b.htm", "http", "h", "", "/a/", "b.htm", "", nullptr},
    {"http://h/dir/", "http", "h", "", "/dir/", "", "", nullptr},
    {"http://h:/x", "http", "h", "", "/", "x", "", nullptr},
    {"http:\\\\h\\a\\b.htm", "http", "h", "", "/a/", "b.htm", "", "backslashes are data, not delimiters"},
    {"/a%20b/c+d%2F.htm", "", "", "", "/a%20b/", "c+d%2F.htm", "", nullptr},
    {"http://user:pw@host:80/x", "http", "user", "pw@host:80", "/", "x", "", "user info user:pw, host host, port 80"},
    {"http://[::1]:8080/i", "http", "::1", "8080", "/", "i", "", nullptr},
    {"http://[::1]:8080/x", "http", "::1", "8080", "/", "x", "", nullptr},
    {"http://[::1]", "http", "::1", "", "/", "", "", nullptr},
    {"http://[::1]/", "http", "::1", "", "/", "", "", nullptr},
    {"http://[::1]:/", "http", "::1", "", "/", "", "", nullptr},
    {"https://[2001:db8::1]:8443/a/b.htm#f", "https", "2001:db8::1", "8443", "/a/", "b.htm", "f", nullptr},
    {"http://[::ffff:127.0.0.1]:80/", "http", "::ffff:127.0.0.1", "80", "/", "", "", nullptr},
    {"http://[fe80::1%25eth0]:80/", "http", "fe80::1%25eth0", "80", "/", "", "", nullptr},
    {"http://[::1]:80:81/", "http", "::1", "80:81", "/", "", "", "a port that is no number"},
    {"http://[::1/x", "http", "", "", "/", "x", "", "an unclosed bracket: no valid URI"},
    {"http://[::1", "http", "", "", "/", "", "", "an unclosed bracket: no valid URI"},
    {"http://[::1]x:80/p", "http", "", "", "/", "p", "", "text after the bracket: no valid URI"},
    {"http://[]:80/", "http", "", "80", "/", "", "", "an empty literal: no valid URI"},
    {"http://h[::1]:80/", "http", "h[", ":1]:80", "/", "", "", "a bracket inside a name"},
    {"http://a]b:80/", "http", "a]b", "80", "/", "", "", "a lone ] in a name"},
    {"[::1]:80/x", "", "", "", "/[::1]:80/", "x", "", "no scheme: a relative path"},
    {"http://h/a#frag/b", "http", "h", "", "/a#frag/", "b", "", "path /a, fragment frag/b"},
    {"http://h?q=1", "http", "h?q=1", "", "/", "", "", "host h, query q=1"},
    {"http://h/p?u=ftp://x/y", "http", "h", "", "/p?u=ftp://x/", "y", "", "path /p, query u=ftp://x/y"},
    {"mailto:x@y", "", "", "", "/", "mailto:x@y", "", "scheme mailto, path x@y"},
    {"//host/p/q", "", "", "", "//host/p/", "q", "", "authority host, path /p/q"},
    {"HTTP://Host.Example/", "HTTP", "Host.Example", "", "/", "", "", "scheme and host compare without case"},
};

TEST(VrURI, SplitTable) {
  for (const auto& c : SplitCases) {
    SCOPED_TRACE(std::string("input: ") + c.Input +
                 (c.RfcDiffers ? std::string(" (RFC 3986: ") + c.RfcDiffers + ")" : ""));
    std::string protocol, host, path, document, port, fragment;
    // The outputs come as path, document, port, fragment, while the table lists the port before
    // the path. All are strings, so a swapped pair would still compile.
    TVrURI::SplitURI(c.Input, protocol, host, path, document, port, fragment);
    EXPECT_EQ(protocol, c.Protocol);
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(document, c.Document);
    EXPECT_EQ(fragment, c.Fragment);

    TVrURI uri(c.Input);
    EXPECT_EQ(uri.Protocol(), c.Protocol);
    EXPECT_EQ(uri.Host(), c.Host);
    EXPECT_EQ(uri.Port(), c.Port);
    // The empty row expects "/" from SplitURI, but an object constructed from an empty text
    // reports an empty path.
    EXPECT_EQ(uri.Path(), std::string(c.Input).empty() ? "" : c.Path);
    EXPECT_EQ(uri.Document(), c.Document);
    EXPECT_EQ(uri.Fragment(), c.Fragment);
  }
}

TEST(VrURI, SplitAssignsEveryOutputAndToleratesAliasing) {
  // Reused strings: a text without "://" clears a port left from an earlier split.
  std::string protocol = "p", host = "h", path = "x", document = "d", port = "99", fragment = "f";
  // With no "://" the text is all path and document, so the three parts before the path must be
  // emptied, not left as "p", "h" and "99".
  TVrURI::SplitURI("dir/file", protocol, host, path, document, port, fragment);
  EXPECT_EQ(protocol, "");
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, "");
  EXPECT_EQ(path, "/dir/");
  EXPECT_EQ(document, "file");
  EXPECT_EQ(fragment, "");

  // The input may also be one of the outputs.
  std::string text = "http://h:1/p/d#f";
  // Here text is both the input and the host output, and the variable host receives the protocol.
  // The split must not read its input again after writing the host, or the later parts would be
  // cut from "h".
  TVrURI::SplitURI(text, host, text, path, document, port, fragment);
  EXPECT_EQ(host, "http");
  EXPECT_EQ(text, "h");
  EXPECT_EQ(path, "/p/");
  EXPECT_EQ(document, "d");
  EXPECT_EQ(port, "1");
  EXPECT_EQ(fragment, "f");
}

TEST(VrURI, ParseUrlGivesTheSameSplit) {
  std::string protocol, host, path, document, port, fragment;
  // The arguments follow the order of SplitURI. The last "/" ends the path, so "c.cgi?x=1" stays
  // whole up to the "#".
  ParseUrl("https://h:8443/a/b/c.cgi?x=1#top", protocol, host, path, document, port, fragment);
  EXPECT_EQ(protocol, "https");
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, "8443");
  EXPECT_EQ(path, "/a/b/");
  EXPECT_EQ(document, "c.cgi?x=1");
  EXPECT_EQ(fragment, "top");
}

TEST(VrURI, ObjectKeepsTheTextAndSplitsAgainOnAssignment) {
  TVrURI empty;
  EXPECT_EQ(empty.URI(), "");
  EXPECT_EQ(empty.Path(), "") << "only a split produces the / path";
  EXPECT_EQ(empty.Protocol(), "");
  EXPECT_EQ(empty.Document(), "");

  // In memory the text is http:\\h:81\a\b.htm#x. The protocol and port are found only because
  // backslashes count as slashes before "://" is looked for.
  TVrURI uri("http:\\\\h:81\\a\\b.htm#x");
  EXPECT_EQ(uri.URI(), "http://h:81/a/b.htm#x") << "the stored text has its backslashes turned";
  EXPECT_EQ(uri.Port(), "81");

  uri.SetURI("c\\d.txt");
  EXPECT_EQ(uri.URI(), "c/d.txt");
  EXPECT_EQ(uri.Protocol(), "");
  EXPECT_EQ(uri.Host(), "");
  EXPECT_EQ(uri.Port(), "") << "no stale port from the previous text";
  EXPECT_EQ(uri.Path(), "/c/");
  EXPECT_EQ(uri.Document(), "d.txt");
  EXPECT_EQ(uri.Fragment(), "");

  // Unlike the default-constructed object above, whose path is "", this one has been split and so
  // reports "/".
  uri.SetURI("");
  EXPECT_EQ(uri.Path(), "/") << "assigning an empty text is a split";
}

TEST(VrURI, BytesOutsideAsciiPassThrough) {
  // A UTF-8 character, a lone high byte and a NUL are data like any other byte.
  std::string protocol, host, path, document, port, fragment;
  // The escaped backslash between \xBC and \xFF becomes the "/" that divides path from document;
  // the high bytes around it must come out unchanged.
  TVrURI::SplitURI("http://h/\xC3\xBC\\\xFF.htm", protocol, host, path, document, port, fragment);
  EXPECT_EQ(path, "/\xC3\xBC/");
  EXPECT_EQ(document, "\xFF.htm");
  // The explicit length keeps all five bytes; without it the string would end at the NUL and hold
  // just "a". The expected path is built the same way, for the same reason.
  std::string withNul("a\0b/c", 5);
  TVrURI::SplitURI(withNul, protocol, host, path, document, port, fragment);
  EXPECT_EQ(path, std::string("/a\0b/", 5));
  EXPECT_EQ(document, "c");
}

} // namespace
} // namespace vorn
