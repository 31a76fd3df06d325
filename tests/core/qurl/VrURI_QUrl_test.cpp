#include "vornlib/core/VrURI.h"

#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include <array>
#include <string>

// The URI split next to Qt's URL parser, an independent reading of RFC 3986. Where the two
// agree the split is plainly right; where they differ, the row names the parts that differ
// on purpose (the split is textual: the query stays in the document, the path runs to the
// last "/" of the whole rest, the host part is cut only at its first ":") and the other
// parts must still agree.

namespace vorn {
namespace {

enum TPart { Protocol, Host, Port, Path, Document, Fragment, PartCount };
const char* const PartNames[PartCount] = {"protocol", "host", "port", "path", "document", "fragment"};
using TParts = std::array<std::string, PartCount>;

TParts OurSplit(const std::string& AInput) {
  TParts p;
  TVrURI::SplitURI(AInput, p[Protocol], p[Host], p[Path], p[Document], p[Port], p[Fragment]);
  return p;
}

// QUrl's components, arranged as the split arranges them.
TParts QtSplit(const std::string& AInput) {
  const QUrl url(QString::fromStdString(AInput));
  TParts p;
  p[Protocol] = url.scheme().toStdString();
  p[Host] = url.host(QUrl::FullyEncoded).toStdString();
  p[Port] = url.port() < 0 ? std::string() : std::to_string(url.port());
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  const size_t slash = path.rfind('/');
  p[Path] = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  if (p[Path].front() != '/') p[Path].insert(0, 1, '/');
  p[Document] = slash == std::string::npos ? path : path.substr(slash + 1);
  if (url.hasQuery()) p[Document] += "?" + url.query(QUrl::FullyEncoded).toStdString();
  p[Fragment] = url.fragment(QUrl::FullyEncoded).toStdString();
  return p;
}

struct TCase {
  const char* Input;
  // The parts where the split differs from QUrl on purpose, blank-separated; empty = none.
  const char* Differs;
  const char* Why;
};

const TCase Cases[] = {
    {"http://host:8080/docs/a/index.html#top", "", ""},
    {"http://host", "", ""},
    {"http://host/", "", ""},
    {"ftp://host:21", "", ""},
    {"ftp://host:21/pub/file.tgz", "", ""},
    {"https://h/a/b/c.cgi?x=1&y=2", "", ""},
    {"http://h:81/dir/", "", ""},
    {"http://h/a%20b/c+d.htm", "", ""},
    {"/cgi/run.exe?a=1&b=2", "", ""},
    {"page.htm", "", ""},
    {"", "", ""},
    {"http://h/a?x=/y", "path document", "a / in the query moves the path boundary"},
    {"http://h/p?u=ftp://x/y", "path document", "a / in the query moves the path boundary"},
    {"http://h/a#frag/b", "path document fragment", "a / in the fragment moves the path boundary"},
    {"http://user:pw@host:80/x", "host port", "user info is not recognised"},
    {"http://[::1]:8080/i", "", ""},
    {"http://[::1]:8080/x", "", ""},
    {"http://[::1]/", "", ""},
    {"http://[::1]", "", ""},
    {"https://[2001:db8::1]:8443/a/b.htm#f", "", ""},
    {"http://[::ffff:127.0.0.1]:80/", "", ""},
    {"ftp://[2001:DB8::A]:21/pub/", "host", "the letter case of the address is kept"},
    {"http://h[::1]:80/", "host port", "only a host part that starts with [ is a literal"},
    {"http://h?q=1", "host document", "the host part runs to the first /"},
    {"HTTP://Host.Example/", "protocol host", "letter case is kept"},
    {"c:\\dir\\file.txt", "protocol path document", "only :// makes a protocol; backslashes are slashes"},
    {"mailto:x@y", "protocol document", "only :// makes a protocol"},
    {"//host/p/q", "host path", "a network-path reference is a path"},
    {"/x/http://y", "protocol host path document", "the protocol separator is found anywhere"},
};

TEST(VrURIAgainstQUrl, AgreesExceptWhereTheSplitIsTextualOnPurpose) {
  for (const auto& c : Cases) {
    SCOPED_TRACE(std::string("input: ") + c.Input + (*c.Why ? std::string(" (") + c.Why + ")" : ""));
    const TParts ours = OurSplit(c.Input);
    const TParts qt = QtSplit(c.Input);
    const std::string differs = std::string(" ") + c.Differs + " ";
    for (int part = 0; part < PartCount; ++part) {
      SCOPED_TRACE(PartNames[part]);
      if (differs.find(std::string(" ") + PartNames[part] + " ") != std::string::npos) EXPECT_NE(ours[part], qt[part]);
      else EXPECT_EQ(ours[part], qt[part]);
    }
  }
}

} // namespace
} // namespace vorn
