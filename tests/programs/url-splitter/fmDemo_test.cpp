#include "programs/url-splitter/fmDemo.h"

#include <QUrl>
#include <QtTest/QTest>

#include <array>
#include <map>
#include <string>

#include "tests/programs/support/VrProgramTest.h"

namespace vorn {
namespace {

enum TPart { Protocol, Host, Port, Path, Document, PartCount };
const char* const PartNames[PartCount] = {"protocol", "host", "port", "path", "document"};
using TShown = std::array<std::string, PartCount>;

class UrlSplitterTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TfmDemo>();
    Form->show();
  }

  // Types AText into the URL edit and clicks "Do It", as a user would.
  TShown Split(const std::string& AText) {
    Form->edtURI->clear();
    QTest::keyClicks(Form->edtURI, VrToQ(AText));
    QTest::mouseClick(Form->btnDoIt, Qt::LeftButton);
    return Shown();
  }

  TShown Shown() const {
    return {VrFromQ(Form->edtProtocol->text()), VrFromQ(Form->edtHost->text()), VrFromQ(Form->edtPort->text()),
            VrFromQ(Form->edtPath->text()), VrFromQ(Form->edtDocument->text())};
  }

  TVrFormPtr<TfmDemo> Form;
};

TEST_F(UrlSplitterTest, WindowAsDesigned) {
  EXPECT_EQ(Form->Caption(), "TVrURI Demo");
  EXPECT_EQ(Form->lblInstructions->text(), "Enter the URL you wish to parse in the URL entry and click \"Do It\".");
  EXPECT_EQ(Form->btnDoIt->text(), "Do &It");
  const std::pair<QLabel*, const char*> labels[] = {{Form->lblURI, "&URL"},   {Form->lblProtocol, "&Protocol"},
                                                    {Form->lblHost, "&Host"}, {Form->lblPort, "P&ort"},
                                                    {Form->lblPath, "P&ath"}, {Form->lblDocument, "&Document"}};
  for (const auto& [label, caption] : labels) EXPECT_EQ(label->text(), caption);
  EXPECT_EQ(Form->lblURI->buddy(), Form->edtURI);
  EXPECT_FALSE(Form->edtPath->isReadOnly()); // ordinary edits: the program only writes them
  for (QLineEdit* e : {Form->edtURI, Form->edtProtocol, Form->edtHost, Form->edtPort, Form->edtPath, Form->edtDocument})
    EXPECT_EQ(Form->findChild<QLineEdit*>(e->objectName()), e);
}

TEST_F(UrlSplitterTest, SplitsAndHidesTheFragment) {
  EXPECT_EQ(Split("http://host:8080/docs/a/index.html#top"),
            (TShown{"http", "host", "8080", "/docs/a/", "index.html"}));
  // A Windows file name: slashes for backslashes, the path begins with "/".
  EXPECT_EQ(Split("c:\\dir\\file.txt"), (TShown{"", "", "", "/c:/dir/", "file.txt"}));
  // An empty text is not split at all: even the path stays empty.
  EXPECT_EQ(Split(""), (TShown{"", "", "", "", ""}));
  // A split overwrites every edit, also those a user typed into.
  Form->edtHost->setText("typed");
  EXPECT_EQ(Split("page.htm"), (TShown{"", "", "", "/", "page.htm"}));
}

TEST_F(UrlSplitterTest, EnterInTheUrlEditDoesWhatDoItDoes) {
  QTest::keyClicks(Form->edtURI, "ftp://host:21/pub/x.tgz");
  QTest::keyClick(Form->edtURI, Qt::Key_Return);
  EXPECT_EQ(Shown(), (TShown{"ftp", "host", "21", "/pub/", "x.tgz"}));
  // The Enter is swallowed: the text is unchanged, nothing else happened.
  EXPECT_EQ(Form->edtURI->text(), "ftp://host:21/pub/x.tgz");
  TShown byEnter = Shown();
  QTest::mouseClick(Form->btnDoIt, Qt::LeftButton);
  EXPECT_EQ(Shown(), byEnter);
}

// What Qt's URL parser (an independent reading of RFC 3986) reports, in the five edits'
// terms: the path up to its last "/", the document after it with the query appended.
TShown QtShows(const std::string& AText) {
  const QUrl url(VrToQ(AText));
  TShown shown;
  shown[Protocol] = VrFromQ(url.scheme());
  shown[Host] = VrFromQ(url.host(QUrl::FullyEncoded));
  shown[Port] = url.port() < 0 ? std::string() : std::to_string(url.port());
  std::string path = VrFromQ(url.path(QUrl::FullyEncoded));
  size_t slash = path.rfind('/');
  shown[Path] = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  if (shown[Path][0] != '/') shown[Path].insert(0, "/");
  shown[Document] = slash == std::string::npos ? path : path.substr(slash + 1);
  if (url.hasQuery()) shown[Document] += "?" + VrFromQ(url.query(QUrl::FullyEncoded));
  return shown;
}

TEST_F(UrlSplitterTest, ShowsWhatQUrlReportsExceptWhereTheSplitIsTextual) {
  struct TCase {
    const char* Text;
    // The edits that differ from QUrl on purpose, with what the window shows there.
    std::map<TPart, std::string> Differs;
    const char* Why;
  };
  const TCase cases[] = {
      {"http://host:8080/docs/a/index.html#top", {}, ""},
      {"http://host", {}, ""},
      {"https://www.example.org/a/b/c.cgi?x=1&y=2", {}, ""},
      {"http://h/a%20b/c+d.htm", {}, "nothing is decoded"},
      {"/cgi/run.exe?a=1&b=2", {}, ""},
      {"HTTP://Host.Example/Doc.HTM", {{Protocol, "HTTP"}, {Host, "Host.Example"}}, "letter case is kept"},
      {"http://h/a?x=/y", {{Path, "/a?x=/"}, {Document, "y"}}, "a / in the query moves the path boundary"},
      {"http://h/a#frag/b", {{Path, "/a#frag/"}, {Document, "b"}}, "a / in the fragment moves the path boundary"},
      {"http://user:pw@host:80/x", {{Host, "user"}, {Port, "pw@host:80"}}, "user info is not recognised"},
      {"http://[::1]:8080/i", {}, "the brackets of an IPv6 host are not part of it"},
      {"http://h:99999/", {{Port, "99999"}}, "the port is not checked (QUrl reports none out of range)"},
      {"mailto:x@y", {{Protocol, ""}, {Document, "mailto:x@y"}}, "only :// makes a protocol"},
      {"c:\\dir\\file.txt",
       {{Protocol, ""}, {Path, "/c:/dir/"}, {Document, "file.txt"}},
       "backslashes are slashes and only :// makes a protocol"},
      {"/x/http://y",
       {{Protocol, "/x/http"}, {Host, "y"}, {Path, "/"}, {Document, ""}},
       "the protocol separator is found anywhere"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + (*c.Why ? std::string(" (") + c.Why + ")" : ""));
    TShown shown = Split(c.Text);
    TShown qt = QtShows(c.Text);
    for (int part = 0; part < PartCount; ++part) {
      SCOPED_TRACE(PartNames[part]);
      auto differs = c.Differs.find(static_cast<TPart>(part));
      if (differs == c.Differs.end()) {
        EXPECT_EQ(shown[part], qt[part]);
      } else {
        EXPECT_EQ(shown[part], differs->second);
        EXPECT_NE(shown[part], qt[part]) << "no longer a difference";
      }
    }
  }
}

} // namespace
} // namespace vorn
