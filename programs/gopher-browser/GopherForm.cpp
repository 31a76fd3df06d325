#include "programs/gopher-browser/GopherForm.h"

#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "programs/gopher-browser/TextViewForm.h"
#include "vornlib/core/VrIdleWatch.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

using namespace vorn;

namespace {

// The columns of lvGopherMenu: the caption, then the five sub-items.
enum TMenuColumn { colTitle, colTypeName, colType, colServer, colSelector, colPort, colCount };

} // namespace

TfrmGopher::TfrmGopher() {
  setObjectName("frmGopher");
  SetCaption("Gopher Demo");
  resize(494, 342);

  Panel1 = VrNewControl<QFrame>(this, "Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setFixedHeight(73);
  edtGopherServer = VrNewControl<QLineEdit>(Panel1, "edtGopherServer");
  edtGopherServer->setText("127.0.0.1");
  lblGopherServer = VrNewLabel(Panel1, "lblGopherServer", "&Gopher Server:", edtGopherServer);
  edtSelector = VrNewControl<QLineEdit>(Panel1, "edtSelector");
  lblSelector = VrNewLabel(Panel1, "lblSelector", "&Selector:", edtSelector);
  Button1 = VrNewControl<QPushButton>(Panel1, "Button1", "Go");
  Button1->setDefault(true);
  SetDefaultButton(Button1);

  auto* panelGrid = new QGridLayout(Panel1);
  panelGrid->addWidget(lblGopherServer, 0, 0);
  panelGrid->addWidget(edtGopherServer, 0, 1);
  panelGrid->addWidget(lblSelector, 1, 0);
  panelGrid->addWidget(edtSelector, 1, 1);
  panelGrid->addWidget(Button1, 0, 2, 2, 1, Qt::AlignVCenter);
  panelGrid->setColumnStretch(1, 1);

  lvGopherMenu = VrNewControl<QTreeWidget>(this, "lvGopherMenu");
  // colCount is 6, the number of enumerators before it. Only two header labels follow, because the
  // other four columns are hidden.
  lvGopherMenu->setColumnCount(colCount);
  lvGopherMenu->setHeaderLabels({"Title", "Type"});
  lvGopherMenu->setRootIsDecorated(false);
  lvGopherMenu->setItemsExpandable(false);
  lvGopherMenu->setUniformRowHeights(true);
  lvGopherMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvGopherMenu->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvGopherMenu->setSelectionMode(QAbstractItemView::SingleSelection);
  lvGopherMenu->header()->setStretchLastSection(false);
  lvGopherMenu->setColumnWidth(colTitle, 250);
  lvGopherMenu->setColumnWidth(colTypeName, 150);
  // The other sub-items are kept for navigation only.
  for (int column = colType; column < colCount; ++column) lvGopherMenu->setColumnHidden(column, true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(lvGopherMenu, 1);

  vrDemoGopher = new TVrGopher(Root());
  vrDemoGopher->SetRecvBufferSize(1024);

  VrConnect(Button1, &QPushButton::clicked, this, &TfrmGopher::Button1Click);
  VrConnect(lvGopherMenu, &QTreeWidget::doubleClicked, this, &TfrmGopher::lvGopherMenuDblClick);
}

void TfrmGopher::Button1Click() {
  vrDemoGopher->SetHost(VrFromQ(edtGopherServer->text()));
  // A typed selector carries no item type, so '1' sends it down the menu path. An empty selector
  // asks the server for its top menu.
  Navigate(VrFromQ(edtSelector->text()), '1');
}

void TfrmGopher::lvGopherMenuDblClick() {
  // The row comes from the selection, not from the signal's argument; single selection means there
  // is at most one.
  const QList<QTreeWidgetItem*> selected = lvGopherMenu->selectedItems();
  if (selected.isEmpty()) return;
  const QTreeWidgetItem* row = selected.front();
  vrDemoGopher->SetHost(VrFromQ(row->text(colServer)));
  // AddMenuItem wrote this text from an integer, so a port of 70 was stored as "70" and is read
  // back as 70.
  vrDemoGopher->SetPort(StrToInt(VrFromQ(row->text(colPort))));
  const std::string type = VrFromQ(row->text(colType));
  // A row without a type character passes '\0', which matches neither branch of Navigate, so
  // nothing is fetched.
  Navigate(VrFromQ(row->text(colSelector)), type.empty() ? '\0' : type[0]);
}

void TfrmGopher::Navigate(const std::string& ASelector, char AItemType) {
  if (AItemType == '0') ShowTextFile(ASelector);
  else if (AItemType == '1') ShowGopherMenu(ASelector);
}

// The watch is local, so its limits cover this one fetch, and both fields are read anew each time:
// a changed value counts from the next fetch on. A negative idle limit is raised to 0 before it is
// handed over.
void TfrmGopher::WatchedFetch(const std::function<void()>& AFetch) {
  TVrIdleWatch watch;
  watch.SetIdleTimeOut(std::max(FetchIdleTimeOut, 0));
  watch.SetDeadline(FetchDeadline);
  watch.Call(*vrDemoGopher, AFetch);
}

void TfrmGopher::ShowGopherMenu(const std::string& ASelector) {
  std::unique_ptr<TVrGopherMenu> menu;
  // The lambda moves the result out into menu. A failure leaves this method here, before the list
  // or the edits have been touched.
  WatchedFetch([&] { menu = vrDemoGopher->GetMenu(ASelector, false, ""); });
  // The old rows may go only now that the new menu is complete; clearing before the fetch would
  // leave an empty list after an error.
  lvGopherMenu->clear();
  for (int i = 0; i < menu->Count(); ++i) AddMenuItem(*menu->Items(i));
  // A double-click may have led to another server, so the edit is brought in line with the host
  // really used.
  edtGopherServer->setText(VrToQ(vrDemoGopher->Host()));
  edtSelector->setText(VrToQ(ASelector));
}

void TfrmGopher::AddMenuItem(const TVrGopherMenuItem& AItem) {
  // Naming the list as parent appends the row to it and gives the list ownership.
  auto* row = new QTreeWidgetItem(lvGopherMenu);
  row->setText(colTitle, VrToQ(AItem.Title()));
  row->setText(colTypeName, VrToQ(GopherItemTypeName(AItem.ItemType())));
  // The character is kept beside the name because the name cannot be turned back: ':' and 'I' both
  // show as "Image".
  row->setText(colType, VrToQ(std::string(1, AItem.ItemType())));
  row->setText(colServer, VrToQ(AItem.ServerAddress()));
  row->setText(colSelector, VrToQ(AItem.Selector()));
  row->setText(colPort, VrToQ(IntToStr(AItem.ServerPort())));
}

void TfrmGopher::ShowTextFile(const std::string& ASelector) {
  // Declared outside the try block, so the bytes received before a failure are still there to
  // show.
  TMemoryStream stream;
  try {
    WatchedFetch([&] { vrDemoGopher->GetTextFile(ASelector, stream, false, ""); });
  } catch (...) {
    // Whatever came before the failure is shown.
  }
  TVrFormPtr<TfrmTextView> viewer = VrCreateForm<TfrmTextView>();
  // Writing leaves the position at the end of the data; without going back to the start, the load
  // would find nothing to read.
  stream.SetPosition(0);
  TStringList lines;
  lines.LoadFromStream(stream);
  QStringList text;
  for (int i = 0; i < lines.Count(); ++i) text << VrToQ(lines.Get(i));
  // The lines are joined again with a bare line feed, whatever line ends the server sent, which is
  // what the text control expects.
  viewer->mmoTextFile->setPlainText(text.join('\n'));
  viewer->ShowModal();
}
