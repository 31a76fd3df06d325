#pragma once
// The whois-window window: asks the whois server picked in cboWhoisHosts about the domain
// typed into edtDomainToCheck and shows the answer in mmoResults. The query runs on a
// thread of its own while the window goes on handling its events, and ends at the latest
// once the server has been silent for WhoisTimeOut or the query has lasted WhoisDeadline.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "programs/common/VrForms.h"
#include "vornlib/protocols/VrWhois.h"

class TfrmMain : public vorn::TVrForm {
public:
  TfrmMain();

  QLabel* Label1;
  QComboBox* cboWhoisHosts;
  QLabel* Label2;
  QLineEdit* edtDomainToCheck;
  QPushButton* btnCheck;
  QLabel* Label3;
  QPlainTextEdit* mmoResults;
  QPushButton* btnExit;
  /// Owned by the form (its Root()). Used on the query's thread while a query runs.
  vorn::TVrWhois* VrWhois;
  /// How long the server may stay silent during a query, in milliseconds; the query then
  /// fails with "Connection timed out.".
  int WhoisTimeOut = 30000;
  /// How long a whole query may last, however the server sends its answer, in
  /// milliseconds; the query then fails with "Connection timed out." as well.
  int WhoisDeadline = 120000;

  /// Empties the memo and asks the server (the combo box's text, trimmed) about the domain
  /// (trimmed); the answer fills the memo. "Check" is disabled while the query runs, and
  /// the window stays responsive. A failure (a name that cannot be resolved, a refused
  /// connect, a silent server, a query with a line break, an answer too long) is shown in a
  /// message box with its message; the memo then stays empty.
  void btnCheckClick();
  /// Ends the application.
  void btnExitClick();

private:
  // Runs AQuery on a thread of its own and handles the window's events until it has
  // ended; rethrows what it threw. When the event loop is ended meanwhile (the application
  // terminates), the connection is closed so that the query ends at once.
  void RunOffTheWindowThread(const std::function<void()>& AQuery);
};
