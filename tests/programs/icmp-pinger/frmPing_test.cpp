/*
 * Checks the ping window by typing a host, pressing Enter and comparing the reply list or the
 * message shown. The layout of the reply lines is tested without a network, by handing made-up
 * results to the reply handler. Most real pings run in a network namespace of their own, whose
 * setup decides which kinds of ICMP socket are permitted. The key press returns when the pings are
 * over, so the checks can follow it directly.
 */
#include "programs/icmp-pinger/frmPing.h"

#include <QRegularExpression>
#include <QTimer>
#include <QtTest/QTest>

#include <ostream>
#include <string>
#include <vector>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestNetNamespace.h"

namespace vorn {
namespace {

class IcmpPingerTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TfrmPing>();
    Form->show();
    RaiseWindow(Form.get());
  }
  void TearDown() override {
    // The window goes before the base class takes down what it set up.
    Form.reset();
    test::TVrFormTest::TearDown();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Form->lstReplies->count(); ++i) lines.push_back(VrFromQ(Form->lstReplies->item(i)->text()));
    return lines;
  }
  // Types AHost in place of the preset one and presses Enter, which clicks "Ping".
  void PingByEnter(const std::string& AHost) {
    Form->edtHost->clear();
    QTest::keyClicks(Form->edtHost, VrToQ(AHost));
    QTest::keyClick(Form->edtHost, Qt::Key_Return);
  }

  TVrFormPtr<TfrmPing> Form;
};

TEST_F(IcmpPingerTest, WindowAsDesigned) {
  EXPECT_EQ(Form->Caption(), "frmPing");
  EXPECT_EQ(Form->size(), QSize(506, 251));
  for (QWidget* control : std::vector<QWidget*>{Form->Panel1, Form->lstReplies})
    EXPECT_EQ(Form->findChild<QWidget*>(control->objectName()), control);
  // The edit and the button sit on the panel at the top; the list fills the rest.
  EXPECT_EQ(Form->edtHost->parentWidget(), Form->Panel1);
  EXPECT_EQ(Form->btnPing->parentWidget(), Form->Panel1);
  EXPECT_EQ(Form->edtHost->objectName(), "edtHost");
  EXPECT_EQ(Form->btnPing->objectName(), "btnPing");
  EXPECT_EQ(Form->Panel1->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(Form->Panel1->y(), 0);
  // QRect's bottom is the last row inside the rectangle, so a list reaching the edge of the 251
  // high window ends at 250.
  EXPECT_EQ(Form->lstReplies->geometry().bottom(), Form->height() - 1);
  EXPECT_EQ(Form->btnPing->text(), "&Ping");
  EXPECT_EQ(Form->edtHost->text(), "127.0.0.1");
  EXPECT_EQ(Form->lstReplies->count(), 0);
  EXPECT_EQ(Form->ICMP->ReceiveTimeout(), 1000);
  EXPECT_TRUE(static_cast<bool>(Form->ICMP->OnReply));
}

TEST_F(IcmpPingerTest, ReplyLines) {
  struct Case {
    const char* Name;
    TReplyStatus Status;
    const char* Line;
  };
  // The values are bytes, sender, sequence number, ttl, time and status. The second case uses
  // different numbers throughout, so swapped fields show, and its time of 0 must read time<1 and
  // not time=0.
  const Case cases[] = {
      {"12 ms",
       {64, "127.0.0.1", 3, 64, 12, TReplyStatusTypes::rsEcho},
       "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=12 ms"},
      {"under a millisecond",
       {84, "10.1.2.3", 65535, 255, 0, TReplyStatusTypes::rsEcho},
       "84 bytes from 10.1.2.3: icmp_seq=65535 ttl=255 time<1 ms"},
      {"a time-out", {0, "", 4, 0, 0, TReplyStatusTypes::rsTimeOut}, "Request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Leaves exactly one line for each case to compare.
    Form->lstReplies->clear();
    // Called as the ICMP component would call it, so no socket is needed.
    Form->ICMPReply(Form->ICMP, c.Status);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.Line});
  }
}

// One way to reach ICMP; Name also becomes the last part of the test's name.
struct TPath {
  const char* Name;
  test::TNetNamespace Setup;
};
// Found by GoogleTest when it prints a parameter, which would otherwise appear as raw bytes.
void PrintTo(const TPath& APath, std::ostream* AOut) { *AOut << APath.Name; }
// The first flag permits datagram ICMP sockets, the second raw ones. With both permitted the
// datagram way is taken, so raw is reached only by ruling the first out.
const TPath kPaths[] = {{"datagram", {true, true}}, {"raw", {false, true}}};

class IcmpPingerPath : public IcmpPingerTest, public ::testing::WithParamInterface<TPath> {};

TEST_P(IcmpPingerPath, FourRepliesFromLoopback) {
  // Comes first, so that the pings below take place inside the namespace.
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  // Shows that a ping adds to the list and does not clear it, hence 5 lines below and replies from
  // index 1 on.
  Form->lstReplies->addItem("earlier");
  // Runs while the pings go on (the window handles its events between them).
  bool disabledMeanwhile = false;
  // Queued before the ping starts and run once events are handled, which happens inside
  // PingByEnter.
  QTimer::singleShot(0, Form.get(), [&] { disabledMeanwhile = !Form->btnPing->isEnabled(); });
  PingByEnter("127.0.0.1");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "earlier");
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(lines[static_cast<size_t>(i)]);
    const QRegularExpression line(
        QString("^64 bytes from 127\\.0\\.0\\.1: icmp_seq=%1 ttl=64 time(<1|=[0-9]+) ms$").arg(i));
    EXPECT_TRUE(line.match(VrToQ(lines[static_cast<size_t>(i)])).hasMatch());
  }
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(Form->btnPing->isEnabled());
}

TEST_P(IcmpPingerPath, FourRepliesFromIPv6Loopback) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  PingByEnter("::1");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 1; i <= 4; ++i) {
    // The list was empty here, so reply i stands at index i - 1.
    SCOPED_TRACE(lines[static_cast<size_t>(i - 1)]);
    const QRegularExpression line(QString("^64 bytes from ::1: icmp_seq=%1 ttl=64 time(<1|=[0-9]+) ms$").arg(i));
    EXPECT_TRUE(line.match(VrToQ(lines[static_cast<size_t>(i - 1)])).hasMatch());
  }
}

TEST_P(IcmpPingerPath, ADroppedAddressTimesOut) {
  VR_IN_OWN_NET_NAMESPACE(GetParam().Setup);
  PingByEnter(test::kDroppedAddress);
  // Each of the four pings waits out the receive time-out and adds its own line; the first one
  // does not end the series.
  EXPECT_EQ(Lines(), std::vector<std::string>(4, "Request timed out."));
  EXPECT_TRUE(Form->btnPing->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpPingerPath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<TPath>& AInfo) { return std::string(AInfo.param.Name); });

// A ping that raises: its message is shown, nothing is listed, the button comes back.
TEST_F(IcmpPingerTest, AnUnknownHostShowsTheLookupsError) {
  // The top-level name invalid is reserved and never resolves.
  PingByEnter("no-such-host.invalid");
  EXPECT_EQ(TakeMessageTexts(), std::vector<std::string>{"Socket Error # 11001\r\n"});
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_TRUE(Form->btnPing->isEnabled());
}

TEST_F(IcmpPingerTest, WithoutPermissionForICMPItSaysSo) {
  // The extra parentheses keep the comma between the braces from splitting the macro's argument.
  // Both ways to ICMP are closed here.
  VR_IN_OWN_NET_NAMESPACE((test::TNetNamespace{false, false}));
  PingByEnter("127.0.0.1");
  // A single message, not four: the first ping that raises ends the series.
  EXPECT_EQ(TakeMessageTexts(),
            std::vector<std::string>{"ICMP echo is not permitted: this user's group is outside "
                                     "net.ipv4.ping_group_range and raw sockets need CAP_NET_RAW."});
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_TRUE(Form->btnPing->isEnabled());
}

} // namespace
} // namespace vorn
