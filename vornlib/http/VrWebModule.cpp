#include "vornlib/http/VrWebModule.h"

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/http/VrHTTPResponse.h"
#include "vornlib/rtl/VrFormat.h"

namespace vorn {

// --- web module ---

TVrWebActionItem::TVrWebActionItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

TVrWebActionItems::TVrWebActionItems() : TCollection([](TCollection* c) { return new TVrWebActionItem(c); }) {}

TVrWebModule::TVrWebModule(TComponent* AOwner) : TComponent(AOwner), FActions(std::make_unique<TVrWebActionItems>()) {}

TVrWebModule::~TVrWebModule() = default;

bool TVrWebModule::DispatchRequest(TVrCGIRequest& ARequest, TVrCGIResponse& AResponse) {
  const std::string path = ARequest.PathInfo();
  auto run = [&](TVrWebActionItem* AItem) {
    if (!AItem->OnAction) return false;
    bool handled = true;
    AItem->OnAction(AItem, ARequest, AResponse, handled);
    return handled;
  };
  TVrWebActionItem* fallback = nullptr;
  for (int i = 0; i < FActions->Count(); ++i) {
    TVrWebActionItem* item = FActions->Items(i);
    if (item->Default() && fallback == nullptr) fallback = item;
    if (!item->PathInfo().empty() && item->PathInfo() == path && run(item)) return true;
  }
  if (fallback != nullptr && run(fallback)) return true;
  AResponse.SetStatusCode(404);
  AResponse.SetContent("<html><body><h1>" + HTMLEscape(HTTPStatusText(404)) + "</h1><p>" +
                       HTMLEscape(Format(LoadResString(RSCGINoAction), {path})) + "</p></body></html>");
  return false;
}

} // namespace vorn
