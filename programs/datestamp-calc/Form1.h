#pragma once
// The datestamp-calc window: one date-time stamp, changed field by field through typed
// values and up-down arrows, with everything the stamp computes from it on display (leap
// year, day of month and week with names, week, month, second, minute and beat of day,
// the 12- and 24-hour clock, RFC 822 and the ISO 8601 forms). It shows the current time
// once it is first shown. Headless, the RFC 822 form goes to standard output whenever it
// changes.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <functional>

#include "programs/common/VrForms.h"
#include "vornlib/core/VrDateTimeStamp.h"

/// Which arrow of an up-down was clicked.
enum class TUDBtnType { btNext, btPrev };

/// An up-down: two arrows with a position in a range (no wrap-around). Setting the
/// position does not fire OnClick; an arrow moves the position (within the range) and then
/// fires OnClick with the arrow, also at the end of the range.
class TUpDown : public QSpinBox {
public:
  explicit TUpDown(QWidget* AParent = nullptr);
  int Position() const { return value(); }
  void SetPosition(int AValue);
  void SetRange(int AMin, int AMax) { setRange(AMin, AMax); }
  /// What an arrow (or the Up or Down key) does.
  void stepBy(int ASteps) override;
  std::function<void(TUDBtnType AButton)> OnClick;
};

class TForm1 : public vorn::TVrForm {
public:
  TForm1();

  /// Owned by the form (its Root()); no properties set.
  vorn::TVrDateTimeStamp* VrDateTimeStamp1;

  // "Basic Input"
  QGroupBox* GroupBox2;
  QLineEdit* txtYear;
  TUpDown* udYear;
  QLineEdit* txtDay;
  TUpDown* udDay;
  QLineEdit* txtSecond;
  TUpDown* udSecond;
  QPushButton* cmdReset;
  QPushButton* cmdNow;
  // "Complex Input"
  QGroupBox* GroupBox3;
  QLineEdit* txtRFC822;
  vorn::TVrLabel* lblAsRFC822;
  QLineEdit* txtISO8601;
  QLabel* lblAsISO8601Calender;
  QLabel* lblAsISO8601Ordinal;
  QLabel* lblAsISO8601Week;
  // "Calculated Time Details"
  QGroupBox* GroupBox1;
  QLabel* lblYear;
  TUpDown* upYear2;
  QLabel* lblIsLeapYear;
  QLabel* lblDay;
  TUpDown* udDay2;
  QLabel* lblDayOfMonth;
  QLabel* lblDayOfWeek;
  QLabel* lblDayOfWeekName;
  QLabel* lblWeekNo;
  TUpDown* udWeek;
  QLabel* lblMonthNo;
  QLabel* lblMonthName;
  TUpDown* udMonth;
  QLabel* lblSeconds;
  TUpDown* udSecond2;
  QLabel* lblBeatOfDay;
  QLabel* lblMinuteOfDay;
  TUpDown* udMinuteOfDay;
  QLabel* lblHourOf12Day;
  TUpDown* udHourOf12Day;
  QLabel* lblHourOf24Day;
  TUpDown* udHourOf24Day;
  QLabel* lblMinuteOfHour;
  QLabel* lblMilliseconds;
  TUpDown* udMillisecond;

  /// True while the display is refreshed or a handler applies a change.
  bool Updating = false;
  /// True until the form has been activated once.
  bool FirstActivation = true;

  /// Fills every control from the stamp.
  void ShowStamp();

  void FormCreate();
  void FormActivate();
  void cmdNowClick();
  void cmdResetClick();
  void txtYearChange();
  void txtDayChange();
  void txtSecondChange();
  void txtYearExit();
  void txtDayExit();
  void txtSecondExit();
  void udYearClick(TUDBtnType AButton);
  void udMonthClick(TUDBtnType AButton);
  void udWeekClick(TUDBtnType AButton);
  void udDayClick(TUDBtnType AButton);
  void udHourOf12DayClick(TUDBtnType AButton);
  void udMinuteOfDayClick(TUDBtnType AButton);
  void udSecondClick(TUDBtnType AButton);
  void udMillisecondClick(TUDBtnType AButton);

private:
  // A typed value: cut to five characters when AChanging, applied through ASet when it is a
  // number.
  void ApplyTyped(QLineEdit* AEdit, bool AChanging, void (vorn::TVrDateTimeStamp::*ASet)(int32_t));
  // One arrow step of a field: AAdd for the up arrow, ASubtract for the down arrow.
  void Step(TUDBtnType AButton, void (vorn::TVrDateTimeStamp::*AAdd)(uint32_t),
            void (vorn::TVrDateTimeStamp::*ASubtract)(uint32_t));
};
