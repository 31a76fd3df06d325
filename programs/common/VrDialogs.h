#pragma once
// Message boxes of the programs. Every box a user would see (ShowMessage, MessageDlg and the
// application's exception display) goes through one replaceable sink, so that a test can
// read what would have been shown instead of blocking on a modal box.

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

/// Buttons of a message box, a set; the first one in this order is the default button.
enum TMsgDlgBtn : uint16_t {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbAll = 1u << 7,
  mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9,
  mbHelp = 1u << 10,
};
using TMsgDlgButtons = uint16_t;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

/// The answer of a modal box or form; mrNone (0) while a modal form is open.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

/// What a message box shows.
struct TVrDialogMessage {
  TMsgDlgType Kind = TMsgDlgType::mtCustom;
  std::string Caption;
  std::string Text;
  TMsgDlgButtons Buttons = mbOK;
  /// True when the box is the exception display.
  bool IsException = false;
};

/// Shows a message and returns the button chosen. Always called on the main thread.
using TVrMessageSink = std::function<TModalResult(const TVrDialogMessage& AMessage)>;

/// Replaces the sink and returns the one before. An empty sink restores the default: a modal
/// box, or in headless mode the text written to standard error (answering the default button).
TVrMessageSink SetMessageSink(TVrMessageSink ASink);

/// Shows AMessage through the sink. May be called on any thread: from another thread it
/// waits (Synchronize) until the main thread has shown it. A sink that raises is reported on
/// standard error and counts as mrCancel.
TModalResult ShowDialogMessage(const TVrDialogMessage& AMessage);

/// A box with the text, the application's title as caption and one OK button.
void ShowMessage(const std::string& AText);
/// A box of the given kind, captioned "Warning", "Error", "Information" or "Confirm" (the
/// application's title for mtCustom), with the given buttons; returns the button chosen.
TModalResult MessageDlg(const std::string& AText, TMsgDlgType AKind, TMsgDlgButtons AButtons);

/// The result of the default button of AButtons (the first in TMsgDlgBtn order), mrOk if none.
TModalResult DefaultButtonResult(TMsgDlgButtons AButtons);

} // namespace vorn
