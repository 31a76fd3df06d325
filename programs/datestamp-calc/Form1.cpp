/*
 * Keeps one date-time stamp and a window that displays it. Typed values, arrow steps and the two
 * buttons change the stamp, and ShowStamp then refills the controls from it, so the stamp and not
 * the controls holds the truth. Refilling a text box fires the same change signal as typing does;
 * the shared Updating flag lets the typing and arrow handlers recognise this and return. The
 * constructor builds and wires the controls, FormCreate does the first refill, and the first
 * activation loads the current time.
 */
#include "programs/datestamp-calc/Form1.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <string>
#include <tuple>

#include "programs/common/VrApplication.h"
#include "programs/common/VrReentryGuard.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

namespace {

// In pixels: room for the arrow strip only, so the position itself is not readable on screen.
constexpr int kUpDownWidth = 18;

// A typed value counts when it is not empty and every character is a decimal digit.
bool IsNumber(const std::string& AText) {
  // The loop below finds nothing to reject in an empty text and would let it pass. A sign fails
  // the digit test, so "-5" is no number here.
  if (AText.empty()) return false;
  for (char c : AText)
    if (!IsNumeric(c)) return false;
  return true;
}

// The range goes in before any position does, because a spin box clamps what it is given to the
// range it has at that moment.
TUpDown* NewUpDown(QWidget* AParent, const char* AName, int AMin, int AMax) {
  TUpDown* upDown = VrNewControl<TUpDown>(AParent, AName);
  upDown->SetRange(AMin, AMax);
  return upDown;
}

// Plain text keeps Qt from guessing the format and reading a value as markup. The minimum width
// steadies the column while values grow and shrink.
QLabel* NewValue(QWidget* AParent, const char* AName) {
  QLabel* label = VrNewControl<QLabel>(AParent, AName);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(60);
  return label;
}

QFrame* NewPanel(QWidget* AParent, const char* AName) {
  QFrame* panel = VrNewControl<QFrame>(AParent, AName);
  panel->setFrameShape(QFrame::HLine);
  panel->setFrameShadow(QFrame::Sunken);
  return panel;
}

} // namespace

TUpDown::TUpDown(QWidget* AParent) : QSpinBox(AParent) {
  setWrapping(false);
  setFixedWidth(kUpDownWidth);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  // The arrows alone: the position is no text to edit.
  setReadOnly(true);
  // Without a focus policy a click here leaves the focus in the text box that has it, so that
  // box's exit handler does not run in the middle of a step.
  setFocusPolicy(Qt::NoFocus);
}

// The value is clamped to the range: 500 in a range of 0 to 400 becomes 400. OnClick is fired by
// stepBy alone, and the blocker also silences Qt's own value signals.
void TUpDown::SetPosition(int AValue) {
  const QSignalBlocker quiet(this);
  setValue(AValue);
}

void TUpDown::stepBy(int ASteps) {
  if (ASteps == 0) return;
  {
    // The blocker lives in this inner scope so that signals are on again before OnClick runs.
    const QSignalBlocker quiet(this);
    QSpinBox::stepBy(ASteps);
  }
  // Only the direction is passed on, not the size: a call with -10 reports btPrev once. Nothing
  // checks whether the value moved, so a step at the limit is reported too. The handler's refresh
  // then replaces the position reached here.
  if (OnClick) VrGuard([&] { OnClick(ASteps > 0 ? TUDBtnType::btNext : TUDBtnType::btPrev); });
}

TForm1::TForm1() {
  setObjectName("Form1");
  SetCaption("TVrDateTime Calculator");
  resize(660, 430);

  // Created before the controls, as the handlers wired at the end reach it through this pointer.
  VrDateTimeStamp1 = new TVrDateTimeStamp(Root());

  // --- Basic Input ---
  GroupBox2 = VrNewControl<QGroupBox>(this, "GroupBox2", "Basic Input");
  txtYear = VrNewControl<QLineEdit>(GroupBox2, "txtYear");
  udYear = NewUpDown(GroupBox2, "udYear", -32000, 32000);
  udYear->SetPosition(2000);
  txtDay = VrNewControl<QLineEdit>(GroupBox2, "txtDay");
  udDay = NewUpDown(GroupBox2, "udDay", 0, 400);
  udDay->SetPosition(1);
  txtSecond = VrNewControl<QLineEdit>(GroupBox2, "txtSecond");
  udSecond = NewUpDown(GroupBox2, "udSecond", -32000, 32000);
  udSecond->SetPosition(1);
  cmdReset = VrNewControl<QPushButton>(GroupBox2, "cmdReset", "&Reset");
  cmdNow = VrNewControl<QPushButton>(GroupBox2, "cmdNow", "&Now");
  {
    auto* grid = new QGridLayout(GroupBox2);
    int row = 0;
    // One grid row for each tuple: caption, text box, up-down. The loop leaves row at 3, so the
    // buttons go to row 3 across all three columns, and the empty row 4 takes the spare height.
    for (auto [caption, name, edit, upDown] :
         {std::tuple{"&Year", "lblTxtYear", txtYear, udYear}, std::tuple{"&Day", "lblTxtDay", txtDay, udDay},
          std::tuple{"&Second", "lblTxtSecond", txtSecond, udSecond}}) {
      grid->addWidget(VrNewLabel(GroupBox2, name, caption, edit), row, 0);
      grid->addWidget(edit, row, 1);
      grid->addWidget(upDown, row, 2);
      ++row;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdReset);
    buttons->addWidget(cmdNow);
    grid->addLayout(buttons, row, 0, 1, 3);
    grid->setRowStretch(row + 1, 1);
  }

  // --- Complex Input ---
  GroupBox3 = VrNewControl<QGroupBox>(this, "GroupBox3", "Complex Input");
  txtRFC822 = VrNewControl<QLineEdit>(GroupBox3, "txtRFC822", "txtRFC822");
  txtRFC822->setEnabled(false);
  lblAsRFC822 = VrNewControl<TVrLabel>(GroupBox3, "lblAsRFC822", QString());
  txtISO8601 = VrNewControl<QLineEdit>(GroupBox3, "txtISO8601", "txtISO8601");
  txtISO8601->setEnabled(false);
  lblAsISO8601Calender = NewValue(GroupBox3, "lblAsISO8601Calender");
  lblAsISO8601Ordinal = NewValue(GroupBox3, "lblAsISO8601Ordinal");
  lblAsISO8601Week = NewValue(GroupBox3, "lblAsISO8601Week");
  {
    auto* grid = new QGridLayout(GroupBox3);
    grid->addWidget(VrNewLabel(GroupBox3, "Label20", "RFC 822"), 0, 0);
    grid->addWidget(txtRFC822, 0, 1);
    grid->addWidget(lblAsRFC822, 1, 1);
    grid->addWidget(VrNewLabel(GroupBox3, "Label21", "ISO 8601"), 2, 0);
    grid->addWidget(txtISO8601, 2, 1);
    grid->addWidget(VrNewLabel(GroupBox3, "Label22", "Calender"), 3, 0);
    grid->addWidget(lblAsISO8601Calender, 3, 1);
    grid->addWidget(VrNewLabel(GroupBox3, "Label23", "Ordinal"), 4, 0);
    grid->addWidget(lblAsISO8601Ordinal, 4, 1);
    grid->addWidget(VrNewLabel(GroupBox3, "Label24", "Week"), 5, 0);
    grid->addWidget(lblAsISO8601Week, 5, 1);
    grid->setColumnStretch(1, 1);
    // Row 6 holds nothing; it takes the spare height so that the rows above stay together.
    grid->setRowStretch(6, 1);
  }

  // --- Calculated Time Details ---
  GroupBox1 = VrNewControl<QGroupBox>(this, "GroupBox1", "Calculated Time Details");
  lblYear = NewValue(GroupBox1, "lblYear");
  upYear2 = NewUpDown(GroupBox1, "upYear2", -32000, 32000);
  lblIsLeapYear = NewValue(GroupBox1, "lblIsLeapYear");
  lblDay = NewValue(GroupBox1, "lblDay");
  udDay2 = NewUpDown(GroupBox1, "udDay2", 0, 400);
  lblDayOfMonth = NewValue(GroupBox1, "lblDayOfMonth");
  lblDayOfWeek = NewValue(GroupBox1, "lblDayOfWeek");
  lblDayOfWeekName = NewValue(GroupBox1, "lblDayOfWeekName");
  lblWeekNo = NewValue(GroupBox1, "lblWeekNo");
  udWeek = NewUpDown(GroupBox1, "udWeek", 0, 100);
  lblMonthNo = NewValue(GroupBox1, "lblMonthNo");
  lblMonthName = NewValue(GroupBox1, "lblMonthName");
  udMonth = NewUpDown(GroupBox1, "udMonth", 0, 100);
  lblSeconds = NewValue(GroupBox1, "lblSeconds");
  udSecond2 = NewUpDown(GroupBox1, "udSecond2", -32000, 32000);
  lblBeatOfDay = NewValue(GroupBox1, "lblBeatOfDay");
  lblMinuteOfDay = NewValue(GroupBox1, "lblMinuteOfDay");
  udMinuteOfDay = NewUpDown(GroupBox1, "udMinuteOfDay", 0, 2000);
  lblHourOf12Day = NewValue(GroupBox1, "lblHourOf12Day");
  udHourOf12Day = NewUpDown(GroupBox1, "udHourOf12Day", 0, 100);
  lblHourOf24Day = NewValue(GroupBox1, "lblHourOf24Day");
  udHourOf24Day = NewUpDown(GroupBox1, "udHourOf24Day", 0, 100);
  lblMinuteOfHour = NewValue(GroupBox1, "lblMinuteOfHour");
  lblMilliseconds = NewValue(GroupBox1, "lblMilliseconds");
  udMillisecond = NewUpDown(GroupBox1, "udMillisecond", 0, 1000);
  {
    auto* grid = new QGridLayout(GroupBox1);
    grid->setVerticalSpacing(2);
    int row = 0;
    int panel = 1;
    // The caption's object name carries its grid row, and separators use up rows too: "Leap?" is
    // lblCaption1, the line below it takes row 2, and "Day Of Year" is lblCaption3. Inserting a
    // row therefore renames the captions after it.
    auto addRow = [&](const char* ACaption, QWidget* AValue, QWidget* AExtra, TUpDown* AUpDown) {
      const std::string name = "lblCaption" + std::to_string(row);
      grid->addWidget(VrNewLabel(GroupBox1, name.c_str(), ACaption), row, 0);
      grid->addWidget(AValue, row, 1);
      if (AExtra != nullptr) grid->addWidget(AExtra, row, 2);
      if (AUpDown != nullptr) grid->addWidget(AUpDown, row, 3);
      ++row;
    };
    // Separators are numbered on their own from Panel1, whatever row they land in, and span the
    // four columns.
    auto addPanel = [&] {
      const std::string name = "Panel" + std::to_string(panel++);
      grid->addWidget(NewPanel(GroupBox1, name.c_str()), row++, 0, 1, 4);
    };
    addRow("Year", lblYear, nullptr, upYear2);
    addRow("Leap?", lblIsLeapYear, nullptr, nullptr);
    addPanel();
    addRow("Day Of Year", lblDay, nullptr, udDay2);
    addRow("Of Month", lblDayOfMonth, nullptr, nullptr);
    addRow("Of Week", lblDayOfWeek, lblDayOfWeekName, nullptr);
    addPanel();
    addRow("Week", lblWeekNo, nullptr, udWeek);
    addRow("Month", lblMonthNo, lblMonthName, udMonth);
    addPanel();
    addRow("Second Of Day", lblSeconds, nullptr, udSecond2);
    addRow("Beat Of Day", lblBeatOfDay, nullptr, nullptr);
    addRow("Minute Of Day", lblMinuteOfDay, nullptr, udMinuteOfDay);
    addPanel();
    addRow("12-Hour", lblHourOf12Day, nullptr, udHourOf12Day);
    addRow("24-Hour", lblHourOf24Day, nullptr, udHourOf24Day);
    addRow("Minute Of Hour", lblMinuteOfHour, nullptr, nullptr);
    addPanel();
    addRow("Milliseconds", lblMilliseconds, nullptr, udMillisecond);
    grid->setColumnStretch(2, 1);
  }

  auto* left = new QVBoxLayout;
  left->addWidget(GroupBox2);
  left->addWidget(GroupBox3, 1);
  auto* main = new QHBoxLayout(this);
  main->addLayout(left, 1);
  main->addWidget(GroupBox1, 1);

  VrConnect(cmdReset, &QPushButton::clicked, this, &TForm1::cmdResetClick);
  VrConnect(cmdNow, &QPushButton::clicked, this, &TForm1::cmdNowClick);
  // textChanged fires for setText as well as for typing, which is why the handlers depend on the
  // Updating guard. The wiring comes after the controls are built, since a handler ends up in
  // ShowStamp, which touches nearly all of them.
  VrConnect(txtYear, &QLineEdit::textChanged, this, &TForm1::txtYearChange);
  VrConnect(txtDay, &QLineEdit::textChanged, this, &TForm1::txtDayChange);
  VrConnect(txtSecond, &QLineEdit::textChanged, this, &TForm1::txtSecondChange);
  VrOnExit(txtYear, [this] { txtYearExit(); });
  VrOnExit(txtDay, [this] { txtDayExit(); });
  VrOnExit(txtSecond, [this] { txtSecondExit(); });
  // The lambdas hold a bare this pointer; the up-downs are children of the form's group boxes and
  // do not outlive it.
  udYear->OnClick = [this](TUDBtnType AButton) { udYearClick(AButton); };
  udMonth->OnClick = [this](TUDBtnType AButton) { udMonthClick(AButton); };
  udWeek->OnClick = [this](TUDBtnType AButton) { udWeekClick(AButton); };
  udDay->OnClick = [this](TUDBtnType AButton) { udDayClick(AButton); };
  udHourOf12Day->OnClick = [this](TUDBtnType AButton) { udHourOf12DayClick(AButton); };
  udMinuteOfDay->OnClick = [this](TUDBtnType AButton) { udMinuteOfDayClick(AButton); };
  udSecond->OnClick = [this](TUDBtnType AButton) { udSecondClick(AButton); };
  udMillisecond->OnClick = [this](TUDBtnType AButton) { udMillisecondClick(AButton); };
  // Set up ahead of FormCreate's refresh, so that the first caption written there finds it in
  // place.
  MirrorToStdout(lblAsRFC822);
  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
}

void TForm1::FormCreate() {
  Updating = false;
  FirstActivation = true;
  // The whole count: a year's seconds do not fit a small integer.
  udSecond->setMaximum(VrDateTimeStamp1->GetSecondsInYear());
  ShowStamp();
}

void TForm1::FormActivate() {
  // A window is activated again whenever the user comes back to it. Without this flag each return
  // would replace the date being worked on with the current time.
  if (!FirstActivation) return;
  FirstActivation = false;
  VrDateTimeStamp1->SetFromTDateTime(Now());
  ShowStamp();
}

void TForm1::cmdNowClick() {
  VrDateTimeStamp1->SetFromTDateTime(Now());
  ShowStamp();
}

// The fields go to 1, not 0, so the seconds and milliseconds read 1 after a reset. The setters
// leave the display alone; one refresh at the end covers all four.
void TForm1::cmdResetClick() {
  VrDateTimeStamp1->SetYear(1);
  VrDateTimeStamp1->SetDay(1);
  VrDateTimeStamp1->SetSecond(1);
  VrDateTimeStamp1->SetMillisecond(1);
  ShowStamp();
}

void TForm1::ShowStamp() {
  // Taken to mark the refresh, but not tested with Reentered as in the handlers: ApplyTyped and
  // Step call this while they hold the guard themselves, and the refresh must still happen.
  const TVrReentryGuard busy(Updating);
  TVrDateTimeStamp& s = *VrDateTimeStamp1;
  auto text = [](int64_t AValue) { return QString::number(AValue); };

  lblYear->setText(text(s.Year()));
  txtYear->setText(text(s.Year()));
  // Arrow positions are scaled or shifted and need not match the label; the click handlers never
  // read them. Year 2000 gives 400.
  udYear->SetPosition(s.Year() / 5);
  lblIsLeapYear->setText(s.IsLeapYear() ? "Yes" : "No");
  lblDay->setText(text(s.Day()));
  txtDay->setText(text(s.Day()));
  udDay->SetPosition(s.Day());
  udDay2->SetPosition(s.Day());
  lblDayOfMonth->setText(text(s.GetDayOfMonth()));
  lblDayOfWeek->setText(text(s.GetDayOfWeek()));
  lblDayOfWeekName->setText(VrToQ(s.GetDayOfWeekName() + " / " + s.GetDayOfWeekShortName()));
  lblWeekNo->setText(text(s.GetWeekOFYear()));
  udWeek->SetPosition(s.GetWeekOFYear() + 1);
  lblMonthNo->setText(text(s.GetMonthOFYear()));
  udMonth->SetPosition(s.GetMonthOFYear() + 1);
  lblMonthName->setText(VrToQ(s.GetMonthName() + " / " + s.GetMonthShortName()));
  lblSeconds->setText(text(s.Second()));
  txtSecond->setText(text(s.Second()));
  // A third of the seconds keeps the position small: 86399, the last second of a day, gives 28799
  // + 1 = 28800, which also fits the 32000 limit of udSecond2.
  udSecond->SetPosition(s.Second() / 3 + 1);
  udSecond2->SetPosition(udSecond->Position());
  lblBeatOfDay->setText(text(s.GetBeatOFDay()));
  lblMinuteOfDay->setText(text(s.GetMinuteOFDay()));
  udMinuteOfDay->SetPosition(s.GetMinuteOFDay() + 1);
  lblHourOf12Day->setText(text(s.GetHourOf12Day()));
  udHourOf12Day->SetPosition(s.GetHourOf12Day() + 2);
  // Appends to the text set two lines above, so it has to come after it: "3" becomes "3 (pm)".
  lblHourOf12Day->setText(lblHourOf12Day->text() + (s.GetIsMorning() ? " (am)" : " (pm)"));
  lblHourOf24Day->setText(text(s.GetHourOf24Day()));
  udHourOf24Day->SetPosition(s.GetHourOf24Day() + 1);
  lblMinuteOfHour->setText(text(s.GetMinuteOfHour()));
  lblMilliseconds->setText(text(s.Millisecond()));
  // Millisecond 0 gives position 1 and 999 gives 1000, exactly the top of this up-down's range.
  udMillisecond->SetPosition(s.Millisecond() + 1);
  lblAsRFC822->SetCaption(s.GetAsRFC882());
  lblAsISO8601Calender->setText(VrToQ(s.GetAsISO8601Calendar()));
  lblAsISO8601Ordinal->setText(VrToQ(s.GetAsISO8601Ordinal()));
  lblAsISO8601Week->setText(VrToQ(s.GetAsISO8601Week()));
}

// Serves typing and leaving a box alike; ASet picks the field. While typing, each number on the
// way is applied: entering 1999 sets 1, 19, 199 and then 1999.
void TForm1::ApplyTyped(QLineEdit* AEdit, bool AChanging, void (TVrDateTimeStamp::*ASet)(int32_t)) {
  const TVrReentryGuard busy(Updating);
  // Stops the signals raised by the setText below and by ShowStamp, which would otherwise apply
  // the displayed text as if the user had typed it.
  if (busy.Reentered()) return;
  // "123456" becomes "12345". Five digits are at most 99999, well within what the int32_t setters
  // can take.
  if (AChanging && AEdit->text().size() > 5) AEdit->setText(AEdit->text().left(5));
  const std::string typed = VrFromQ(AEdit->text());
  // Anything else, an emptied box for example, leaves both stamp and display alone, so the user
  // can clear the box and go on typing.
  if (IsNumber(typed)) {
    (VrDateTimeStamp1->*ASet)(StrToInt(typed));
    ShowStamp();
  }
}

void TForm1::txtYearChange() { ApplyTyped(txtYear, true, &TVrDateTimeStamp::SetYear); }
void TForm1::txtDayChange() { ApplyTyped(txtDay, true, &TVrDateTimeStamp::SetDay); }
void TForm1::txtSecondChange() { ApplyTyped(txtSecond, true, &TVrDateTimeStamp::SetSecond); }
void TForm1::txtYearExit() { ApplyTyped(txtYear, false, &TVrDateTimeStamp::SetYear); }
void TForm1::txtDayExit() { ApplyTyped(txtDay, false, &TVrDateTimeStamp::SetDay); }

// Does not set the stamp: a typed number was already applied by txtSecondChange. ShowStamp at the
// end refills the box from the stamp, so leftover text such as "abc" gives way to the stamp's
// seconds.
void TForm1::txtSecondExit() {
  const TVrReentryGuard busy(Updating);
  // The guard matters for the setText below: with 300 seconds in the stamp the position is 101,
  // and an unguarded change signal would store that 101 as the new second.
  if (busy.Reentered()) return;
  const std::string typed = VrFromQ(txtSecond->text());
  if (IsNumber(typed)) udSecond->SetPosition(StrToInt(typed));
  else txtSecond->setText(QString::number(udSecond->Position()));
  ShowStamp();
}

// Moves the stamp by one unit whatever the arrow's position says. Carrying into other fields is
// left to the stamp's own methods, and the refresh shows the outcome.
void TForm1::Step(TUDBtnType AButton, void (TVrDateTimeStamp::*AAdd)(uint32_t),
                  void (TVrDateTimeStamp::*ASubtract)(uint32_t)) {
  const TVrReentryGuard busy(Updating);
  if (busy.Reentered()) return;
  (VrDateTimeStamp1->*(AButton == TUDBtnType::btNext ? AAdd : ASubtract))(1);
  ShowStamp();
}

void TForm1::udYearClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddYears, &TVrDateTimeStamp::SubtractYears);
}
void TForm1::udMonthClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddMonths, &TVrDateTimeStamp::SubtractMonths);
}
void TForm1::udWeekClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddWeeks, &TVrDateTimeStamp::SubtractWeeks);
}
void TForm1::udDayClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddDays, &TVrDateTimeStamp::SubtractDays);
}
// Steps real hours just as the 24-hour arrows do, so the am or pm suffix follows from the
// refreshed stamp and is not switched here.
void TForm1::udHourOf12DayClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddHours, &TVrDateTimeStamp::SubtractHours);
}
void TForm1::udMinuteOfDayClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddMinutes, &TVrDateTimeStamp::SubtractMinutes);
}
void TForm1::udSecondClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddSeconds, &TVrDateTimeStamp::SubtractSeconds);
}
void TForm1::udMillisecondClick(TUDBtnType AButton) {
  Step(AButton, &TVrDateTimeStamp::AddMilliseconds, &TVrDateTimeStamp::SubtractMilliseconds);
}
