#pragma once
// The icmp-pinger window: sends four ICMP echo requests to the host typed into edtHost and
// lists one line per reply, or "Request timed out." for a request that got none within a
// second. The window waits for each reply (a second at most) and repaints between them.

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "programs/common/VrForms.h"
#include "vornlib/protocols/VrIcmpClient.h"

class TfrmPing : public vorn::TVrForm {
public:
  TfrmPing();

  QFrame* Panel1;
  QLineEdit* edtHost;
  QPushButton* btnPing;
  QListWidget* lstReplies;
  /// Owned by the form (its Root()).
  vorn::TVrIcmpClient* ICMP;

  /// Pings the host four times, letting the window repaint after each; "Ping" stays
  /// disabled meanwhile and comes back also when a ping raises (an unknown host, no
  /// permission for ICMP), whose message the exception display shows.
  void btnPingClick();
  /// Adds the line for one reply: "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=12 ms"
  /// ("time<1 ms" under a millisecond), or "Request timed out.".
  void ICMPReply(vorn::TObject* ASender, const vorn::TReplyStatus& AReplyStatus);
};
