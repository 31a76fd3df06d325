#pragma once
// A page producer: an HTML template whose "<#TAG>" tags a handler fills.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// The tag handler of a page producer: ATagString is the tag's name, ATagParams its
/// name=value parameters (quotes removed); AReplaceText, empty when called, is what the tag
/// becomes.
using THTMLTagEvent = std::function<void(TObject* Sender, const std::string& ATagString, TStrings& ATagParams,
                                         std::string& AReplaceText)>;

/// Fills an HTML template: every tag "<#NAME>" (or "<#NAME param=value ...>") becomes what
/// OnHTMLTag makes of it, nothing without a handler. The replacement is not searched for
/// tags again, and is put in as it is: the handler escapes what it inserts. A "<#" that does
/// not start a tag stays as it is.
class TVrPageProducer : public TComponent {
public:
  explicit TVrPageProducer(TComponent* AOwner = nullptr);
  ~TVrPageProducer() override;

  /// The template, one line per line (joined with CR LF).
  TStringList& HTMLDoc() const { return *FHTMLDoc; }
  void SetHTMLDoc(const TStrings& AValue) { FHTMLDoc->Assign(&AValue); }
  /// HTMLDoc with its tags replaced.
  std::string Content();
  /// ATemplate with its tags replaced.
  std::string ContentFromString(std::string_view ATemplate);

  THTMLTagEvent OnHTMLTag;

private:
  std::unique_ptr<TStringList> FHTMLDoc;
};

} // namespace vorn
