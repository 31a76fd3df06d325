#include "programs/dns-query/ResolverForm.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "programs/common/VrApplication.h"
#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

namespace {

const char* const kServerText = "Current Domain Name Server is :  ";
const char* const kSection = "Resolver";
// Asked when Edit1 is left empty.
const char* const kSampleAddress = "127.0.0.1";
const char* const kSampleDomain = "example.com";

const char* const kQueryTypes[] = {"A",    "NS",    "MD",    "MF",   "Name",  "SOA",   "MB", "MG",
                                   "MR",   "NULL",  "WKS",   "PTR",  "HINFO", "MINFO", "MX", "TXT",
                                   "AXFR", "MAILB", "MAILA", "Star", "AAAA",  "SRV"};
// The type numbers of the rows after "Star".
const uint16_t kNewerTypes[] = {qtAAAA, qtSRV};

const char* const kWarning[] = {"WARNING",
                                "",
                                "Most of the Queries ( Except Obsolete) are Implemented",
                                "This is Beta Code",
                                "NOT ALL SERVERS IMPLEMENT ALL COMMANDS! ",
                                "Some Servers respond to unknown commands as if  they were",
                                "an SOA command",
                                " ",
                                " "};

// The notice with each line centred by leading blanks.
QString WarningText() {
  // The longest line has 57 characters and gets no blanks; "WARNING" with 7 gets (57 - 7) / 2 =
  // 25. An odd difference is rounded down.
  size_t width = 0;
  for (const char* line : kWarning) width = std::max(width, std::string(line).size());
  QStringList lines;
  for (const char* line : kWarning) {
    std::string text(line);
    // width is at least the size of each line after the first loop; the min keeps the unsigned
    // subtraction from wrapping should that ever change.
    lines << VrToQ(std::string((width - std::min(width, text.size())) / 2, ' ') + text);
  }
  return lines.join('\n');
}

// A panel: a centred caption, framed unless ABevel is false.
QLabel* NewPanel(QWidget* AParent, const char* AName, const char* ACaption, bool ABevel = true) {
  QLabel* panel = VrNewLabel(AParent, AName, ACaption);
  panel->setAlignment(Qt::AlignCenter);
  if (ABevel) {
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setMinimumHeight(24);
  }
  return panel;
}

} // namespace

TResolverForm::TResolverForm() {
  setObjectName("ResolverForm");
  SetCaption("Resolver Test ");
  resize(633, 508);

  Memo = VrNewControl<QPlainTextEdit>(this, "Memo");
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  EdDNS = VrNewControl<QLineEdit>(this, "EdDNS");
  Label1 = VrNewLabel(this, "Label1", "DNS Server", EdDNS);
  EdTimeOut = VrNewControl<QLineEdit>(this, "EdTimeOut", "30000");
  Label2 = VrNewLabel(this, "Label2", "Receive TimeOut", EdTimeOut);
  Label3 = VrNewLabel(this, "Label3", "msec");
  Panel1 = NewPanel(this, "Panel1", "Select  Query Type");
  QueryTypeListBox = VrNewControl<QListWidget>(this, "QueryTypeListBox");
  for (const char* type : kQueryTypes) QueryTypeListBox->addItem(type);
  SelectedQueryLabel = NewPanel(this, "SelectedQueryLabel", "", false);
  DNSLabel = NewPanel(this, "DNSLabel", "");
  Edit1 = VrNewControl<QLineEdit>(this, "Edit1");
  ConnectBtn = VrNewControl<QPushButton>(this, "ConnectBtn", style()->standardIcon(QStyle::SP_DialogApplyButton),
                                         "Resolve DNS");
  ConnectBtn->setDefault(true);
  SetDefaultButton(ConnectBtn);
  WarningMemo = VrNewControl<QPlainTextEdit>(this, "WarningMemo");
  WarningMemo->setFrameShape(QFrame::NoFrame);
  WarningMemo->setReadOnly(true);
  WarningMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont noticeFont = WarningMemo->font();
  noticeFont.setPointSize(7);
  WarningMemo->setFont(noticeFont);
  WarningMemo->setPlainText(WarningText());
  QPalette face = WarningMemo->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  WarningMemo->setPalette(face);
  StatusBar = VrNewControl<QStatusBar>(this, "StatusBar");
  StatusBar->setSizeGripEnabled(false);
  QFont statusFont(QStringLiteral("DejaVu Sans"));
  statusFont.setPointSize(9);
  StatusBar->setFont(statusFont);

  VrDNSResolver = new TVrDNSResolver(Root());
  VrDNSResolver->SetName("VrDNSResolver");
  VrDNSResolver->SetPort(53);
  VrDNSResolver->SetReceiveTimeout(30000);
  // Replies up to 1232 bytes in one datagram, and with no server typed the system's own.
  VrDNSResolver->SetUseEDNS(true);
  VrDNSResolver->SetUseResolvConf(true);

  auto* controls = new QGridLayout;
  controls->addWidget(Label1, 0, 0);
  controls->addWidget(EdDNS, 0, 1, 1, 2);
  controls->addWidget(Label2, 1, 0);
  controls->addWidget(EdTimeOut, 1, 1);
  controls->addWidget(Label3, 1, 2);
  controls->addWidget(Panel1, 2, 0, 1, 3);
  controls->addWidget(QueryTypeListBox, 3, 0, 1, 3);
  controls->addWidget(SelectedQueryLabel, 4, 0, 1, 3);
  controls->addWidget(DNSLabel, 5, 0, 1, 3);
  controls->addWidget(Edit1, 6, 0, 1, 3);
  controls->addWidget(ConnectBtn, 7, 0, 1, 3);
  controls->addWidget(WarningMemo, 8, 0, 1, 3);
  controls->setRowStretch(3, 2);
  controls->setRowStretch(8, 1);
  auto* body = new QHBoxLayout;
  body->addWidget(Memo, 4);
  body->addLayout(controls, 5);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 0);
  outer->addLayout(body, 1);
  outer->addWidget(StatusBar);

  OnCreate = [this] { FormCreate(); };
  OnDestroy = [this] { FormDestroy(); };
  VrConnect(QueryTypeListBox, &QListWidget::currentRowChanged, this, &TResolverForm::QueryTypeListBoxClick);
  VrOnKeyPress(EdTimeOut, this, &TResolverForm::EdTimeOutKeyPress);
  VrConnect(ConnectBtn, &QPushButton::clicked, this, &TResolverForm::ConnectBtnClick);
}

std::string TResolverForm::SettingsFileName() {
  // FormCreate and FormDestroy both ask here, so the settings are read from and written to the
  // same file. Without an application object it lies in the user's configuration folder.
  if (Application() != nullptr) return Application()->ConfigFileName("Resolve.ini");
  return UserConfigFolder() + "Resolve.ini";
}

void TResolverForm::FormCreate() {
  TIniFile ini(SettingsFileName());
  EdDNS->setText(VrToQ(ini.ReadString(kSection, "DNS", "")));
  // A file without this value gives 30000, the same as the edit's first text.
  EdTimeOut->setText(VrToQ(IntToStr(ini.ReadInteger(kSection, "TimeOut", 30000))));
  // Type 1 belongs to row 0. The type and the labels are set directly, so that the start state is
  // right even if selecting the row reports no change.
  QueryType = 1;
  QueryTypeListBox->setCurrentRow(0);
  UpdateQueryLabels();
  StatusBar->showMessage(VrToQ(kServerText + VrDNSResolver->Host()));
}

void TResolverForm::FormDestroy() {
  TIniFile ini(SettingsFileName());
  ini.WriteString(kSection, "DNS", VrFromQ(EdDNS->text()));
  ini.WriteInteger(kSection, "TimeOut", StrToInt(VrFromQ(EdTimeOut->text())));
}

void TResolverForm::UpdateQueryLabels() {
  SelectedQueryLabel->setText(VrToQ("Selected Query Type is " + RecordTypeName(static_cast<uint16_t>(QueryType))));
  DNSLabel->setText(QueryType == qtPTR ? "Enter IP Address" : "Enter Domain Name");
}

void TResolverForm::QueryTypeListBoxClick() {
  int row = QueryTypeListBox->currentRow();
  if (row < 0) return;
  QueryType = row + 1;
  // AXFR, MAILB, MAILA and "*" follow: 252 to 255; then the newer types.
  if (row >= 20) QueryType = kNewerTypes[row - 20];
  else if (QueryType > 16) QueryType += 235;
  UpdateQueryLabels();
}

void TResolverForm::EdTimeOutKeyPress(char& AKey) {
  // 8 is the backspace character, let through so that typing can be corrected. A minus sign passes
  // as well, but ConnectBtnClick refuses a negative number.
  if (IsNumeric(AKey) || AKey == '-' || AKey == 8) return;
  AKey = 0;
  QApplication::beep();
}

void TResolverForm::ConnectBtnClick() {
  if (Busy) return;
  Busy = true;
  struct TClearBusy {
    bool& Flag;
    ~TClearBusy() { Flag = false; }
  } clearBusy{Busy};

  Memo->clear();
  VrDNSResolver->SetHost(VrFromQ(EdDNS->text()));
  const int timeOut = StrToInt(VrFromQ(EdTimeOut->text()));
  // Below 0 the resolver waits without limit, and with nothing answering the window would
  // never come back.
  if (timeOut < 0) throw EVrException(RSDNSQueryNegativeTimeOut, {timeOut});
  VrDNSResolver->SetReceiveTimeout(timeOut);
  StatusBar->showMessage(VrToQ(kServerText + VrDNSResolver->Host()));
  std::string name = VrFromQ(Edit1->text());
  if (name.empty()) name = QueryType == qtPTR ? kSampleAddress : kSampleDomain;
  VrDNSResolver->Query(name, static_cast<uint16_t>(QueryType), 1, true);
  ShowResults();
}

// Section titles end in "\r\n". Turned into "\n", it adds a second line break when the lines are
// joined, which leaves a blank line under the title.
void TResolverForm::AddLine(const std::string& AText) { FMemoLines.push_back(StringReplace(AText, "\r\n", "\n")); }

void TResolverForm::ShowResults() {
  Memo->clear();
  FMemoLines.clear();
  const std::pair<const TVrDNSResourceList*, const char*> sections[] = {
      {&VrDNSResolver->Answers(), "Answer List\r\n"},
      {&VrDNSResolver->Authority(), "Authority List\r\n"},
      {&VrDNSResolver->Additional(), "Additional Response List\r\n"}};
  bool first = true;
  for (const auto& [list, title] : sections) {
    if (!first) AddLine("");
    first = false;
    // The OPT record is the server's word on EDNS, not a record of the reply.
    int records = 0;
    for (int i = 0; i < list->Count(); ++i) records += list->Items(i)->RRType() != qtOPT;
    if (records == 0) continue;
    AddLine(title);
    for (int i = 0; i < list->Count(); ++i) {
      if (list->Items(i)->RRType() != qtOPT) ShowRecord(*list->Items(i));
    }
  }
  std::string text;
  for (size_t i = 0; i < FMemoLines.size(); ++i) text += (i == 0 ? "" : "\n") + FMemoLines[i];
  Memo->setPlainText(VrToQ(text));
}

void TResolverForm::ShowRecord(const TVrDNSResourceItem& AItem) {
  const TRdata& data = AItem.RData();
  AddLine("Resource name is :  " + AItem.RRName());
  AddLine("Type is :  " + RecordTypeName(AItem.RRType()) + "  Class is :  " + QueryClassName(AItem.RRClass()));
  switch (AItem.RRType()) {
  case qtA:
  case qtAAAA:
    AddLine("IP Address is :  " + data.AddressText);
    break;
  case qtSRV:
    AddLine("SRV Priority :  " + IntToStr(data.SRV.Priority) + "  Weight :  " + IntToStr(data.SRV.Weight) +
            "  Port :  " + IntToStr(data.SRV.Port) + "  Target :  " + data.SRV.Target);
    break;
  case qtSOA:
    ShowSOA(AItem);
    break;
  case qtMX:
    AddLine("MX Priority :  " + IntToStr(data.MX.Preference) + "  MX Server :  " + data.MX.Exchange);
    break;
  default:
    if (RecordTypeName(AItem.RRType()) == IntToStr(AItem.RRType())) {
      // A type without a layout here: its data as received, in the generic form (RFC 3597).
      std::string hex;
      for (unsigned char c : AItem.RawData()) hex += IntToHex(c, 2);
      AddLine("Data is :  \\# " + IntToStr(static_cast<int>(AItem.RawData().size())) + " " + hex);
      break;
    }
    // PTR and the other types: the domain name, empty for types that have none
    AddLine("Domain name is :  " + data.DomainName);
    break;
  }
  AddLine("");
}

// Adds four lines and no empty one at the end, since ShowRecord adds that after the switch.
void TResolverForm::ShowSOA(const TVrDNSResourceItem& AItem) {
  const TSOA& soa = AItem.RData().SOA;
  auto number = [](uint32_t AValue) { return IntToStr(static_cast<int32_t>(AValue)); };
  AddLine("Primary Data Src :  " + soa.MName);
  AddLine("Responsible Mailbox :  " + soa.RName);
  AddLine("Serial : " + number(soa.Serial) + "  Refresh : " + number(soa.Refresh) + "  Retry : " + number(soa.Retry));
  AddLine("Expire :  " + number(soa.Expire) + "  Minimum : " + number(soa.Minimum));
}
