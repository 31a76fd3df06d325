#pragma once
// The gopher-browser main window: it fetches the menu of the server and selector
// typed in and lists its items; a double-click opens an item (a menu replaces the list, a
// text file opens in the modal text viewer, other types do nothing). Every fetch runs on
// the window's thread and blocks it while it lasts.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <string>

#include "programs/common/VrForms.h"
#include "vornlib/protocols/VrGopher.h"

class TfrmGopher : public vorn::TVrForm {
public:
  TfrmGopher();

  QFrame* Panel1;
  QLabel* lblGopherServer;
  QLineEdit* edtGopherServer;
  QLabel* lblSelector;
  QLineEdit* edtSelector;
  QPushButton* Button1;
  /// One row per menu item: the title, then the sub-items type name (the only visible one),
  /// type character, server address, selector and server port.
  QTreeWidget* lvGopherMenu;
  /// Owned by the form (its Root()).
  vorn::TVrGopher* vrDemoGopher;
  /// How long a fetch may receive nothing before its connection is closed, in
  /// milliseconds: the window waits on a silent server no longer than that. A menu then
  /// fails with "Connection timed out."; a text file shows what came.
  int FetchIdleTimeOut = 30000;
  /// How long a whole fetch may last, in milliseconds, however much keeps arriving: a server
  /// that drips a line now and then holds the window no longer than that. It then ends like
  /// a silent one.
  int FetchDeadline = 180000;

  /// Sets Host from the server edit and opens the typed selector as a menu. A failing fetch
  /// raises (the list and the edits keep what they showed).
  void Button1Click();
  /// Opens the selected row's item on its own server and port; nothing without a selection.
  void lvGopherMenuDblClick();

  /// '0' shows a text file, '1' a menu; other types do nothing.
  void Navigate(const std::string& ASelector, char AItemType);
  void ShowGopherMenu(const std::string& ASelector);
  /// Fetches the document (a failure keeps what came before it) and shows it modally.
  void ShowTextFile(const std::string& ASelector);
  void AddMenuItem(const vorn::TVrGopherMenuItem& AItem);

private:
  // Runs a fetch under FetchIdleTimeOut and FetchDeadline.
  void WatchedFetch(const std::function<void()>& AFetch);
};
