#pragma once
// The client side of Gopher with the Gopher+ request form: menus made of parsed menu lines,
// the Gopher+ attribute block of an item, and the component that fetches menus and
// documents (one connection per fetch).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/core/VrTCPClient.h"
#include "vornlib/mail/VrEMailAddress.h"
#include "vornlib/mail/VrHeaderList.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// A menu or document larger than the client's MaxFetchSize.
VR_DECLARE_EXCEPTION(EVrGopherReplyTooLarge, EVrException);

/// One menu line: a type character, a display title, a selector, the server to ask for it
/// and whether it is a Gopher+ item, plus the item's Gopher+ attribute block and what
/// ParseGopherBlock read from it. The item owns its lists and its Admin address, which are
/// made when first used: an item of a menu costs little more than its text. It lives in a
/// TVrGopherMenu (which owns it) or on its own (created with no collection).
class TVrGopherMenuItem : public TCollectionItem {
public:
  explicit TVrGopherMenuItem(TCollection* ACollection = nullptr);
  ~TVrGopherMenuItem() override;
  TVrGopherMenuItem(const TVrGopherMenuItem&) = delete;
  TVrGopherMenuItem& operator=(const TVrGopherMenuItem&) = delete;

  /// Copies every field and list of another menu item; other sources go to the platform's
  /// default assignment.
  void Assign(const TPersistent* ASource) override;

  /// The display string: the first field of the line without its type character.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  /// The first character of the line; '3' (error) when the first field is empty.
  char ItemType() const { return FItemType; }
  void SetItemType(char AValue) { FItemType = AValue; }
  const std::string& Selector() const { return FSelector; }
  void SetSelector(const std::string& AValue) { FSelector = AValue; }
  /// Host name or address of the server that serves the selector.
  const std::string& ServerAddress() const { return FServerAddress; }
  void SetServerAddress(const std::string& AValue) { FServerAddress = AValue; }
  int32_t ServerPort() const { return FServerPort; }
  void SetServerPort(int32_t AValue) { FServerPort = AValue; }
  /// A fifth field that begins with "+" was present.
  bool GopherPlusItem() const { return FGopherPlusItem; }
  void SetGopherPlusItem(bool AValue) { FGopherPlusItem = AValue; }

  /// The item's Gopher+ attribute lines, as the application obtained them (no fetch fills
  /// it). Unsorted, duplicates kept, neither joining nor folding continuation lines.
  TVrHeaderList& GopherBlock() { return *Plus().GopherBlock; }
  const TVrHeaderList& GopherBlock() const { return *Plus().GopherBlock; }
  /// The lines of the +VIEWS section, leading blanks removed.
  TStringList& Views() { return *Plus().Views; }
  const TStringList& Views() const { return *Plus().Views; }
  /// The lines of the +ABSTRACT section, leading blanks removed.
  TStringList& Abstract() { return *Plus().Abstract; }
  const TStringList& Abstract() const { return *Plus().Abstract; }
  /// The lines of the +ASK section, leading blanks removed.
  TVrHeaderList& Ask() { return *Plus().Ask; }
  const TVrHeaderList& Ask() const { return *Plus().Ask; }
  /// The administrator named by the block's " Admin" line.
  TVrEMailAddressItem& Admin() { return *Plus().Admin; }
  const TVrEMailAddressItem& Admin() const { return *Plus().Admin; }

  /// Distributes GopherBlock into Views, Abstract, Ask (replacing what they held) and
  /// Admin. A section runs from its header line ("+VIEWS:", "+ABSTRACT:", "+ASK:", any
  /// case) over the lines below it that begin with a blank; other lines are skipped.
  /// Never throws.
  virtual void ParseGopherBlock();

private:
  // The Gopher+ side of an item, which most items never use.
  struct TPlus {
    TPlus();
    std::unique_ptr<TVrHeaderList> GopherBlock;
    std::unique_ptr<TStringList> Views;
    std::unique_ptr<TStringList> Abstract;
    std::unique_ptr<TVrHeaderList> Ask;
    std::unique_ptr<TVrEMailAddressItem> Admin;
  };
  // Made on first use, also through a const item (an item is used by one thread).
  TPlus& Plus() const;

  std::string FTitle;
  char FItemType = '\0';
  std::string FSelector;
  std::string FServerAddress;
  int32_t FServerPort = 0;
  bool FGopherPlusItem = false;
  mutable std::unique_ptr<TPlus> FPlus;
};

/// A Gopher menu: its items in the order the lines came. The menu owns its items; the
/// caller of TVrGopher::GetMenu owns the menu.
class TVrGopherMenu : public TCollection {
public:
  TVrGopherMenu();

  /// Creates, appends and returns a new item, owned by the menu.
  TVrGopherMenuItem* Add();
  /// The item at a zero-based index; raises EListError outside the menu.
  TVrGopherMenuItem* Items(int AIndex) const;
  TVrGopherMenuItem* operator[](int AIndex) const { return Items(AIndex); }
};

/// Reads one menu line into AItem: the line is trimmed of bytes up to 32 at both ends (a
/// TAB that begins it stays: it ends an empty first field, which makes an error item) and
/// cut at TABs into type and title, selector, host, port and the Gopher+ mark (a missing
/// field is empty; anything after a fifth field is ignored). Raises EConvertError when the
/// port field is missing, empty or not a number; AItem then holds the fields before it.
void ParseGopherMenuLine(std::string_view ALine, TVrGopherMenuItem& AItem);

/// What a browser calls an item type: "Text File" for '0', "Gopher Menu" for '1', and so
/// on through the types of the protocol and the common additions ('g', 'I', 'h', 'i', ...);
/// " Type + item->ItemType + not regnized" for a character it does not know.
std::string GopherItemTypeName(char AItemType);

/// Called for every menu line parsed during GetMenu; MenuItem belongs to the menu being
/// built.
using TVrGopherMenuEvent = std::function<void(TObject* Sender, TVrGopherMenuItem* MenuItem)>;

/// The Gopher client (default port 70). Each fetch is one whole exchange: it connects to
/// Host:Port, sends one request line (the selector, or with Gopher+ the selector, a TAB,
/// "+" and a view), reads the whole reply and disconnects, also when it fails.
///
/// Threads: used by one thread, which every fetch blocks; events run on it. Failures: those
/// of Connect and of the connection (EVrSocketError, EVrConnClosedGracefully when the server
/// closes a menu before its "." line), EConvertError for a menu line or a Gopher+ size that
/// is not a number, EVrProtocolReplyError with the server's code and text for a Gopher+
/// error reply.
class TVrGopher : public TVrTCPClient {
public:
  explicit TVrGopher(TComponent* AOwner);

  /// The menu of ASelector; the caller owns it. OnMenuItem fires for every item as it is
  /// parsed, before GetMenu returns. A line whose port is not a number ends the fetch with
  /// EConvertError (the items announced before it are lost with the menu).
  std::unique_ptr<TVrGopherMenu> GetMenu(const std::string& ASelector, bool AIsGopherPlus = false,
                                         const std::string& AView = "");
  /// Writes the document of ASelector into ADestStream from its current position. A text
  /// document (the plain reply, or a Gopher+ reply of size -1 or a byte count) is read line
  /// by line up to its "." line or the server's orderly close, each line written with CR LF
  /// and a doubled leading dot undone; the position is left after it. A Gopher+ reply of
  /// size -2 is binary: every byte up to the close, and the stream is rewound to 0. With
  /// Gopher+, only the content type of AView (the part before a ":") is sent.
  void GetTextFile(const std::string& ASelector, TStream& ADestStream, bool AIsGopherPlus = false,
                   const std::string& AView = "");

  /// The largest menu or document a fetch takes, in bytes received (default 64 MiB; 0 or
  /// less: no limit). A reply that grows beyond it ends the fetch with
  /// EVrGopherReplyTooLarge ("The Gopher menu or document is larger than %d bytes."), the
  /// connection closed, so that a server cannot fill the memory with a reply that never ends.
  int64_t MaxFetchSize() const { return FMaxFetchSize; }
  void SetMaxFetchSize(int64_t AValue) { FMaxFetchSize = AValue; }

  TVrGopherMenuEvent OnMenuItem;

protected:
  /// Reads menu lines up to the "." line; APrefix goes in front of the first line, ASize is
  /// the work expected (0: unknown).
  virtual std::unique_ptr<TVrGopherMenu> LoadMenu(const std::string& APrefix, int32_t ASize);
  /// Parses ALine into a new item of AMenu and returns it; the item is not kept when the
  /// line does not parse.
  virtual TVrGopherMenuItem* ParseMenuLine(const std::string& ALine, TVrGopherMenu& AMenu);
  /// Fires OnMenuItem.
  virtual void DoMenuItem(TVrGopherMenuItem* AItem);
  virtual void ReceiveTextDocument(TStream& AStream, const std::string& APrefix, int32_t ASize);
  virtual void ReceiveBinaryDocument(TStream& AStream, const std::string& APrefix, int32_t ASize);
  /// Reads the rest of a Gopher+ error reply ("code message", up to the close) and raises it
  /// as EVrProtocolReplyError.
  [[noreturn]] virtual void RaiseGopherPlusError();

private:
  // After a Gopher+ request: the reply's first byte. '+' gives the data size in ASize, '-'
  // raises the server's error; any other byte is not Gopher+ and is returned as the first
  // character of the reply in APrefix (ASize stays 0).
  void ReadGopherPlusHeader(std::string& APrefix, int32_t& ASize);
  // The bytes buffered, or else those of the next receive ("" once the server closed).
  std::string ReceivePiece();
  // Counts ABytes more of the reply into AReceived; raises once MaxFetchSize is passed.
  void CountFetched(int64_t& AReceived, size_t ABytes) const;

  int64_t FMaxFetchSize = int64_t{64} << 20;
};

} // namespace vorn
