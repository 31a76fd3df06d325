#include "programs/blacklist-check/Form1.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "programs/common/VrApplication.h"
#include "vornlib/dns/VrDNSBlockList.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"

using namespace vorn;

namespace {

const char* const kWelcome[] = {
    "Welcome to the Mail Abuse Prevention System Demonstration program.",
    "",
    "This program will consult the MAPS system to see if an I.P. Address is on the RBL ",
    "(Real Time Blacklist), DUL (Dial Up List), and the RSS (Relay Spam Stopper).  This ",
    "program also provides suggested bounce messages for E-Mail systems to use when",
    "rejecting E-Mail from computers on this list.",
    "",
    "These services work through simple DNS and the principals can be applied to many",
    "E-mail systems in use.  Unfortunately, this demonstration program does have merit. ",
    "",
    "For a test entry for the RBL, use the I.P. Address 127.0.0.2",
    "For a test entry for the DUL, use the I.P. Address 127.0.0.3",
};

// The test entries, then documentation addresses standing for hosts to try.
const char* const kAddresses[] = {"127.0.0.2",     "127.0.0.3",    "192.0.2.1",    "192.0.2.25",   "198.51.100.7",
                                  "198.51.100.53", "203.0.113.10", "203.0.113.80", "203.0.113.200"};

const char* const kSection = "Zones";

// Changes the text colour in a copy of the label's palette and returns the same label, so the call
// can wrap VrNewLabel.
QLabel* Maroon(QLabel* ALabel) {
  QPalette palette = ALabel->palette();
  palette.setColor(QPalette::WindowText, QColor(128, 0, 0));
  ALabel->setPalette(palette);
  return ALabel;
}

} // namespace

// One list: how it is asked, what each answer prints.
struct TForm1::TListCheck {
  // Built field by field: GCC 12 at -O3 takes the members of a nested aggregate made from
  // temporaries for uninitialised (a false -Wmaybe-uninitialized).
  TListCheck(const std::string& AZone, bool AReversed, bool AAskText, std::string AAText, std::string ATxtText,
             bool ABounce, std::string ANegative)
      : AText(std::move(AAText)), TxtText(std::move(ATxtText)), Bounce(ABounce), Negative(std::move(ANegative)) {
    List.Zone = AZone;
    List.Reversed = AReversed;
    List.AskText = AAskText;
  }
  TVrBlockList List;
  std::string AText;   // printed for an A answer
  std::string TxtText; // printed for a TXT answer, before its raw data when Bounce
  bool Bounce;
  std::string Negative; // printed when the list cannot be asked or does not list the address
};

TForm1::TForm1() {
  setObjectName("Form1");
  SetCaption("MAPS Demo");
  resize(425, 436);

  Memo2 = VrNewControl<QPlainTextEdit>(this, "Memo2");
  QStringList welcome;
  for (const char* line : kWelcome) welcome << QString::fromUtf8(line);
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont welcomeFont = Memo2->font();
  welcomeFont.setPointSize(7);
  Memo2->setFont(welcomeFont);
  Memo2->setPlainText(welcome.join('\n'));
  txtDNSServer = VrNewControl<QLineEdit>(this, "txtDNSServer");
  Label2 = Maroon(VrNewLabel(this, "Label2", "Your DNS server", txtDNSServer));
  Label3 = VrNewLabel(this, "Label3", "Use \"IPCONFIG /all\" to find this");
  cboList = VrNewControl<QComboBox>(this, "cboList");
  cboList->setEditable(true);
  cboList->setEditText("127.0.0.2");
  Label1 = Maroon(VrNewLabel(this, "Label1", "&IP Address:", cboList));
  btnCheckIP = VrNewControl<QPushButton>(this, "btnCheckIP", "Check now");
  Memo1 = VrNewControl<QPlainTextEdit>(this, "Memo1");

  // Owned by Root(), so the form deletes it and no code here has to.
  VrDNSResolver1 = new TVrDNSResolver(Root());
  VrDNSResolver1->SetName("VrDNSResolver1");
  VrDNSResolver1->SetPort(53);
  VrDNSResolver1->SetReceiveTimeout(16000);

  auto* grid = new QGridLayout;
  grid->addWidget(Label2, 0, 0);
  grid->addWidget(txtDNSServer, 0, 1);
  grid->addWidget(Label3, 0, 2);
  grid->addWidget(Label1, 1, 0);
  grid->addWidget(cboList, 1, 1);
  grid->addWidget(btnCheckIP, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(Memo2, 3);
  outer->addLayout(grid);
  outer->addWidget(Memo1, 2);

  // The zones stay empty until this event runs FormCreate; a check made earlier would ask for
  // names without a zone.
  OnCreate = [this] { FormCreate(); };
  VrConnect(btnCheckIP, &QPushButton::clicked, this, &TForm1::btnCheckIPClick);
}

std::string TForm1::SettingsFileName() {
  // With an application the file lies in the program's own folder, which ConfigFileName creates if
  // needed; without one it lies directly in the user's configuration folder.
  if (Application() != nullptr) return Application()->ConfigFileName("blacklist-check.ini");
  return UserConfigFolder() + "blacklist-check.ini";
}

// A key that the file lacks takes the default given here, so the program works without a settings
// file.
void TForm1::FormCreate() {
  TIniFile ini(SettingsFileName());
  RBLZone = ini.ReadString(kSection, "RBL", "blackholes.mail-abuse.org");
  DULZone = ini.ReadString(kSection, "DUL", "dialups.mail-abuse.org");
  RSSZone = ini.ReadString(kSection, "RSS", "relays.mail-abuse.org");
  ORBSZone = ini.ReadString(kSection, "ORBS", "relays.orbs.org");
  FillAddressList();
}

void TForm1::FillAddressList() {
  cboList->clear();
  for (const char* address : kAddresses) cboList->addItem(address);
  // Clearing the box also empties its edit text, so the starting address is put back after the
  // list is filled.
  cboList->setEditText("127.0.0.2");
}

std::string TForm1::ReverseAddress(const std::string& AAddress) { return ReverseIPv4Octets(AAddress); }

void TForm1::Add(const std::string& ALine) { Memo1->appendPlainText(VrToQ(ALine)); }

void TForm1::btnCheckIPClick() {
  Memo1->clear();
  const std::string address = VrFromQ(cboList->currentText());
  // An empty box leaves the output cleared and asks nothing.
  if (address.empty()) return;
  // Lets the cleared output be painted now, since the lookups below block the window.
  Application()->ProcessMessages();
  VrDNSResolver1->ResetQuery();
  // Read at each click, so a server typed since the last check is used.
  VrDNSResolver1->SetHost(VrFromQ(txtDNSServer->text()));
  Add("Checking " + address);
  CheckRBL();
  CheckDUL();
  CheckRSS();
  CheckORBS();
  Add("------- finished -------");
}

void TForm1::Check(const TListCheck& AList) {
  const TVrBlockListAnswer answer = CheckBlockList(*VrDNSResolver1, VrFromQ(cboList->currentText()), AList.List);
  for (int i = 0; i < answer.Addresses; ++i) Add(AList.AText);
  for (const std::string& text : answer.Texts) Add(AList.Bounce ? AList.TxtText + text : AList.TxtText);
  // A name the list does not hold is a name error from the server; any failure to ask
  // counts the same, and the next list is asked normally.
  if (answer.Failed) Add(AList.Negative);
}

void TForm1::CheckRBL() {
  const std::string address = VrFromQ(cboList->currentText());
  Check(TListCheck(RBLZone, true, true, address + " is in the MAPS RBL", "Bounce Message: ", true, "Not in MAPS RBL"));
}

void TForm1::CheckDUL() {
  const std::string address = VrFromQ(cboList->currentText());
  Check(TListCheck(DULZone, true, true, address + " is in the MAPS DUL", "Bounce Message: ", true, "Not in MAPS DUL"));
}

void TForm1::CheckRSS() {
  const std::string address = VrFromQ(cboList->currentText());
  Check(TListCheck(RSSZone, false, true, address + " is in the MAPS RRS", address + " is in the MAPS RBL", false,
                   "Not in MAPS RSS"));
}

void TForm1::CheckORBS() {
  const std::string address = VrFromQ(cboList->currentText());
  Check(TListCheck(ORBSZone, true, false, address + " is in ORBS", "", false, "Not in ORBS"));
}
