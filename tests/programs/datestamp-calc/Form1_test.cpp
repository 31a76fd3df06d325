/*
 * Drives the calculator form with clicks, key strokes and arrow steps, then compares its labels
 * with the expected date and time. Each fixture test gets a fresh form, and those that need fixed
 * values press Reset first, which makes them independent of the clock. The last test runs the
 * program as a process of its own and looks for the current year in its output.
 */
#include "programs/datestamp-calc/Form1.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <string>

#include "programs/common/VrApplication.h"
#include "tests/programs/support/VrProgramTest.h"
#include "tests/support/VrTestProcess.h"
#include "vornlib/rtl/VrDateTime.h"

namespace vorn {
namespace {

using test::ProcessUntil;

std::string Text(const QLabel* ALabel) { return VrFromQ(ALabel->text()); }
std::string Text(const QLineEdit* AEdit) { return VrFromQ(AEdit->text()); }

class DatestampCalcTest : public test::TVrFormTest {
protected:
  void SetUp() override {
    test::TVrFormTest::SetUp();
    Form = VrCreateForm<TForm1>();
  }
  void TearDown() override {
    // Reverse order of SetUp: the form goes while what the base fixture prepared still stands.
    Form.reset();
    test::TVrFormTest::TearDown();
  }
  TVrFormPtr<TForm1> Form;
};

TEST_F(DatestampCalcTest, ShowsNowOnceFirstActivatedAndNotAgain) {
  EXPECT_EQ(Form->Caption(), "TVrDateTime Calculator");
  EXPECT_TRUE(Form->FirstActivation);
  // The limit of the second's arrows is the year's whole count of seconds, above their
  // lower end and above the position they are given.
  EXPECT_EQ(Form->udSecond->maximum(), Form->VrDateTimeStamp1->GetSecondsInYear());
  EXPECT_GT(Form->udSecond->maximum(), Form->udSecond->minimum());
  // 365 days of 86,400 seconds make 31,536,000; a leap year gives 31,622,400, hence at least and
  // not equal.
  EXPECT_GE(Form->udSecond->maximum(), 31536000);

  int year, month, day;
  DecodeDate(Now(), year, month, day);
  Form->show();
  RaiseWindow(Form.get());
  ASSERT_TRUE(ProcessUntil([&] { return !Form->FirstActivation; }));
  EXPECT_EQ(Text(Form->lblYear), std::to_string(year));
  EXPECT_EQ(Text(Form->txtYear), std::to_string(year));
  // The position is a third of the second plus one, in whole numbers: second 100 gives 33 + 1 =
  // 34.
  EXPECT_EQ(Form->udSecond->Position(), Form->VrDateTimeStamp1->Second() / 3 + 1);

  QTest::mouseClick(Form->cmdReset, Qt::LeftButton);
  // Reset has put year 1 on the form, so an activation that read the clock again would show the
  // current year here.
  Form->FormActivate(); // a later activation
  EXPECT_EQ(Text(Form->lblYear), "1");
}

TEST_F(DatestampCalcTest, ResetShowsTheFirstSecondOfYearOne) {
  QTest::mouseClick(Form->cmdReset, Qt::LeftButton);
  EXPECT_EQ(Text(Form->lblYear), "1");
  EXPECT_EQ(Text(Form->txtYear), "1");
  EXPECT_EQ(Text(Form->lblDay), "1");
  EXPECT_EQ(Text(Form->txtDay), "1");
  EXPECT_EQ(Text(Form->lblSeconds), "1");
  EXPECT_EQ(Text(Form->txtSecond), "1");
  EXPECT_EQ(Text(Form->lblMilliseconds), "1");
  EXPECT_EQ(Text(Form->lblIsLeapYear), "No");
  EXPECT_EQ(Text(Form->lblDayOfMonth), "1");
  // Counted back by today's calendar rules, 1 January 0001 is a Monday, so ISO week 1 starts that
  // very day and the week form below ends in W01-1.
  EXPECT_EQ(Text(Form->lblDayOfWeekName), "Monday / Mon");
  EXPECT_EQ(Text(Form->lblMonthName), "January / Jan");
  // Hour 0 of the day reads as 12 on the twelve-hour clock.
  EXPECT_EQ(Text(Form->lblHourOf12Day), "12 (am)");
  EXPECT_EQ(Form->lblAsRFC822->Caption(), "Mon, 01 Jan 0001 00:00:01 +0000");
  EXPECT_EQ(Text(Form->lblAsISO8601Calender), "0001-01-01T00:00:01");
  EXPECT_EQ(Text(Form->lblAsISO8601Ordinal), "0001-001T00:00:01");
  EXPECT_EQ(Text(Form->lblAsISO8601Week), "0001-W01-1T00:00:01");
  // The two disabled edits keep their design texts.
  EXPECT_EQ(Text(Form->txtRFC822), "txtRFC822");
  EXPECT_EQ(Text(Form->txtISO8601), "txtISO8601");
}

TEST_F(DatestampCalcTest, TypedValuesTakeFiveDigitsAndNothingElse) {
  QTest::mouseClick(Form->cmdReset, Qt::LeftButton);
  Form->txtYear->clear();
  // An empty field changes nothing and stays empty.
  EXPECT_EQ(Form->VrDateTimeStamp1->Year(), 1);
  EXPECT_EQ(Text(Form->txtYear), "");
  Form->txtYear->setFocus();
  // Six keys are sent and the sixth is refused, which leaves 12345 in both the field and the
  // stamp.
  QTest::keyClicks(Form->txtYear, "123456");
  EXPECT_EQ(Text(Form->txtYear), "12345");
  EXPECT_EQ(Form->VrDateTimeStamp1->Year(), 12345);
  EXPECT_EQ(Text(Form->lblYear), "12345");
  // A sign is no digit: the text stays as typed until the next refresh.
  Form->txtYear->setText("-7");
  EXPECT_EQ(Form->VrDateTimeStamp1->Year(), 12345);
  EXPECT_EQ(Text(Form->txtYear), "-7");
  // Year 12345 is no leap year: January and February take 31 + 28 = 59 days, so day 60 is 1 March.
  // In a leap year it would still be February.
  Form->txtDay->setText("60");
  EXPECT_EQ(Text(Form->lblMonthName), "March / Mar");
  // 86,399 is 23:59:59, the last second that leaves the day and the year as they are.
  Form->txtSecond->setText("86399");
  EXPECT_EQ(Text(Form->lblHourOf24Day), "23");
  EXPECT_EQ(Text(Form->lblYear), "12345");
}

TEST_F(DatestampCalcTest, TheUpArrowAt999MillisecondsCarriesIntoEveryField) {
  QTest::mouseClick(Form->cmdReset, Qt::LeftButton);
  // Day 365 is the last of year 1, so with the second set below the stamp stands just short of
  // year 2.
  Form->txtDay->setText("365");
  Form->txtSecond->setText("86399");
  // Down twice from 1 ms: 0, then 999 of the second before.
  Form->udMillisecond->stepBy(-1);
  Form->udMillisecond->stepBy(-1);
  EXPECT_EQ(Text(Form->lblMilliseconds), "999");
  EXPECT_EQ(Text(Form->lblSeconds), "86398");
  // From 86,398.999 s one second up gives 86,399.999, the last millisecond of the year. The next
  // millisecond step must then carry through second, day and year at once.
  Form->udSecond->stepBy(1);
  EXPECT_EQ(Text(Form->lblSeconds), "86399");
  EXPECT_EQ(Form->lblAsRFC822->Caption(), "Mon, 31 Dec 0001 23:59:59 +0000");

  Form->udMillisecond->stepBy(1);
  EXPECT_EQ(Text(Form->lblMilliseconds), "0");
  EXPECT_EQ(Text(Form->lblSeconds), "0");
  EXPECT_EQ(Text(Form->lblDay), "1");
  EXPECT_EQ(Text(Form->lblYear), "2");
  EXPECT_EQ(Text(Form->lblMonthNo), "1");
  EXPECT_EQ(Text(Form->lblHourOf24Day), "0");
  EXPECT_EQ(Form->lblAsRFC822->Caption(), "Tue, 01 Jan 0002 00:00:00 +0000");
  // The position is not the millisecond itself: it stands at 1 while the field shows 0.
  EXPECT_EQ(Form->udMillisecond->Position(), 1);
}

TEST_F(DatestampCalcTest, EveryArrowStepsItsFieldBothWays) {
  struct TCase {
    const char* Name;
    // A pointer to member, because the table names an arrow without needing the form that the
    // fixture made.
    TUpDown* TForm1::*UpDown;
    const char* Up;   // the calendar form after the up arrow, from the Reset stamp
    const char* Down; // and after the down arrow from there
  };
  // Each up value is 0001-01-01T00:00:01 moved by one unit of its field; a week is seven days,
  // hence 0001-01-08.
  const TCase cases[] = {
      {"year", &TForm1::udYear, "0002-01-01T00:00:01", "0001-01-01T00:00:01"},
      {"month", &TForm1::udMonth, "0001-02-01T00:00:01", "0001-01-01T00:00:01"},
      {"week", &TForm1::udWeek, "0001-01-08T00:00:01", "0001-01-01T00:00:01"},
      {"day", &TForm1::udDay, "0001-01-02T00:00:01", "0001-01-01T00:00:01"},
      {"hour", &TForm1::udHourOf12Day, "0001-01-01T01:00:01", "0001-01-01T00:00:01"},
      {"minute", &TForm1::udMinuteOfDay, "0001-01-01T00:01:01", "0001-01-01T00:00:01"},
      {"second", &TForm1::udSecond, "0001-01-01T00:00:02", "0001-01-01T00:00:01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every row starts from the Reset stamp again, so a wrong step in one cannot shift the results
    // of the next.
    QTest::mouseClick(Form->cmdReset, Qt::LeftButton);
    (Form.get()->*c.UpDown)->stepBy(1);
    EXPECT_EQ(Text(Form->lblAsISO8601Calender), c.Up);
    (Form.get()->*c.UpDown)->stepBy(-1);
    EXPECT_EQ(Text(Form->lblAsISO8601Calender), c.Down);
  }
}

TEST(DatestampCalcProgramTest, HeadlessWritesTheStampOfNow) {
  test::TProgramProcess calc(VORN_PROGRAM_FILE, {"--headless"});
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  // The blanks belong to the text looked for: they match the year between spaces, as in "01 Jan
  // 0001 00:00:01", and not the ISO forms, where a hyphen follows it.
  EXPECT_TRUE(calc.WaitForLine(" " + std::to_string(year) + " ")) << calc.Errors();
  EXPECT_EQ(calc.Terminate(), 0) << calc.Errors();
}

} // namespace
} // namespace vorn
