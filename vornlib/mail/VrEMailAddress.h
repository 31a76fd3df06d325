#pragma once
// One e-mail address (a display name and a mailbox) and an ordered list of them, with the
// rules for reading the usual written forms ("Name <box@host>", "box@host (Name)") and for
// splitting a comma-separated list.

#include <string>
#include <string_view>
#include <vector>

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// One address. It may live in a TVrEMailAddressList (which then owns it) or on its own
/// (the message keeps From, Sender and ReceiptRecipient as single items, created with no
/// collection). Never throws.
class TVrEMailAddressItem : public TCollectionItem {
public:
  explicit TVrEMailAddressItem(TCollection* ACollection = nullptr) : TCollectionItem(ACollection) {}

  /// Copies Address and Name from a source of exactly this class; other sources go to the
  /// platform's default assignment (which raises EConvertError when nobody knows how).
  void Assign(const TPersistent* ASource) override;

  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& AValue) { FAddress = AValue; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

  /// The written form: the bare address when Name is empty or is the address in upper
  /// case, else Name + " <" + Address + ">" (the name is not quoted here).
  std::string Text() const;
  /// Parses a written form into Name and Address. Both are emptied first; a form that
  /// cannot be read (a final ">" without "<", a final ")" without "(") leaves them empty.
  void SetText(const std::string& AText);

private:
  std::string FAddress;
  std::string FName;
};

/// The trimmed, non-blank elements of a comma-separated address list, in order. A comma
/// inside one pair of double quotes does not split. A group ("Friends: a@x, b@y;") gives
/// its members, an empty one ("Undisclosed recipients:;") none.
std::vector<std::string> SplitEMailAddresses(std::string_view AText);

/// An ordered list of addresses that owns its items and allows duplicates. The owner is the
/// message holding it (or none).
class TVrEMailAddressList : public TOwnedCollection {
public:
  explicit TVrEMailAddressList(TPersistent* AOwner = nullptr);

  /// Appends a new empty item, owned by the list.
  TVrEMailAddressItem* Add();
  /// The item at a zero-based index; raises EListError outside the list.
  TVrEMailAddressItem* Items(int AIndex) const;
  TVrEMailAddressItem* operator[](int AIndex) const { return Items(AIndex); }

  /// Clears the list, then adds one item per non-blank comma-separated element of AText.
  /// A comma inside one pair of double quotes does not split; a group gives its members.
  void SetEMailAddresses(const std::string& AText);
};

} // namespace vorn
