#pragma once
// The dns-query window: asks the DNS server typed into EdDNS one question of the type picked
// in QueryTypeListBox and prints every record of the reply, section by section, into Memo.
// The server and the time-out are kept in "Resolve.ini" in the user's configuration folder.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <string>
#include <vector>

#include "programs/common/VrForms.h"
#include "vornlib/dns/VrDNSResolver.h"

class TResolverForm : public vorn::TVrForm {
public:
  TResolverForm();

  QPlainTextEdit* Memo;
  QLabel* Label1;
  QLineEdit* EdDNS;
  QLabel* Label2;
  QLineEdit* EdTimeOut;
  QLabel* Label3;
  QLabel* Panel1;
  QListWidget* QueryTypeListBox;
  QLabel* SelectedQueryLabel;
  QLabel* DNSLabel;
  QLineEdit* Edit1;
  QPushButton* ConnectBtn;
  QPlainTextEdit* WarningMemo;
  QStatusBar* StatusBar;
  /// Owned by the form (its Root()).
  vorn::TVrDNSResolver* VrDNSResolver;

  /// The DNS type number of the selected list item.
  int QueryType = 1;
  /// A resolve is running.
  bool Busy = false;

  /// Reads the server and the time-out from the settings, selects "A".
  void FormCreate();
  /// Saves the server and the time-out; a time-out that is not a number raises EConvertError.
  void FormDestroy();
  void QueryTypeListBoxClick();
  /// Digits, "-" and backspace pass; any other key beeps and is swallowed.
  void EdTimeOutKeyPress(char& AKey);
  /// One query and its reply in the memo. Blocks the window for at most the time-out, which
  /// must not be negative (EVrException); errors go to the application's exception display.
  void ConnectBtnClick();

  void UpdateQueryLabels();
  void ShowResults();
  void ShowRecord(const vorn::TVrDNSResourceItem& AItem);
  void ShowSOA(const vorn::TVrDNSResourceItem& AItem);

  /// The settings file: "Resolve.ini" in the program's folder of the user's configuration.
  static std::string SettingsFileName();

private:
  // Adds a memo line; a CR LF inside the text starts further lines. ShowResults puts the
  // lines into Memo at its end.
  void AddLine(const std::string& AText);
  std::vector<std::string> FMemoLines;
};
