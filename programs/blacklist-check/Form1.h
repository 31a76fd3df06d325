#pragma once
// The blacklist-check window: asks the DNS server typed into txtDNSServer whether the IPv4
// address in cboList is listed by four DNS block lists (RBL, DUL, RSS and ORBS) and prints
// the answers, with the lists' bounce messages, into Memo1.
//
// Each list is asked with CheckBlockList; the form holds only what each answer prints. The
// zone of each list is a setting: section "Zones" of "blacklist-check.ini" in the program's
// folder of the user's configuration, keys "RBL", "DUL", "RSS" and "ORBS".

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

#include "programs/common/VrForms.h"
#include "vornlib/dns/VrDNSResolver.h"

class TForm1 : public vorn::TVrForm {
public:
  TForm1();

  QPlainTextEdit* Memo2;
  QLabel* Label2;
  QLineEdit* txtDNSServer;
  QLabel* Label3;
  QLabel* Label1;
  QComboBox* cboList;
  QPushButton* btnCheckIP;
  QPlainTextEdit* Memo1;
  /// Owned by the form (its Root()).
  vorn::TVrDNSResolver* VrDNSResolver1;

  /// The zones asked, read from the settings when the form is created.
  std::string RBLZone;
  std::string DULZone;
  std::string RSSZone;
  std::string ORBSZone;

  void FormCreate();
  /// Runs the four checks for the address in cboList and prints their results. Blocks the
  /// window while the lookups wait (up to the resolver's time-out each).
  void btnCheckIPClick();

  void FillAddressList();
  /// "a.b.c.d" (anything after a blank dropped) as "d.c.b.a" (ReverseIPv4Octets).
  static std::string ReverseAddress(const std::string& AAddress);
  void CheckRBL();
  void CheckDUL();
  void CheckRSS();
  void CheckORBS();

  /// The settings file of the zones.
  static std::string SettingsFileName();

private:
  struct TListCheck;
  void Check(const TListCheck& AList);
  void Add(const std::string& ALine);
};
