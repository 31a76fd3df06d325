#pragma once
// A web module: the root of a web application's components, whose actions serve requests by
// their PATH_INFO.

#include <functional>
#include <memory>
#include <string>

#include "vornlib/http/VrCGI.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

class TVrWebModule;

/// The handler of a web action: sets the response; AHandled (true when called) false lets
/// the next matching action serve the request.
using TVrWebActionEvent =
    std::function<void(TObject* Sender, TVrCGIRequest& ARequest, TVrCGIResponse& AResponse, bool& AHandled)>;

/// One action of a web module: serves the requests whose PATH_INFO is its PathInfo, or, when
/// Default, every request that no other action served.
class TVrWebActionItem : public TCollectionItem {
public:
  explicit TVrWebActionItem(TCollection* ACollection);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& PathInfo() const { return FPathInfo; }
  void SetPathInfo(const std::string& AValue) { FPathInfo = AValue; }
  bool Default() const { return FDefault; }
  void SetDefault(bool AValue) { FDefault = AValue; }

  TVrWebActionEvent OnAction;

private:
  std::string FName;
  std::string FPathInfo;
  bool FDefault = false;
};

/// The actions of a web module, in order.
class TVrWebActionItems : public TCollection {
public:
  TVrWebActionItems();
  TVrWebActionItem* Add() { return static_cast<TVrWebActionItem*>(TCollection::Add()); }
  TVrWebActionItem* Items(int AIndex) const { return static_cast<TVrWebActionItem*>(TCollection::Items(AIndex)); }
};

/// The root of a web application's components (page producers, clients) and its actions.
/// A CGI process creates one per request.
class TVrWebModule : public TComponent {
public:
  explicit TVrWebModule(TComponent* AOwner = nullptr);
  ~TVrWebModule() override;

  TVrWebActionItems& Actions() { return *FActions; }
  /// Calls the actions whose PathInfo equals the request's until one handles it, then the
  /// Default action. False when none did: the response is then a 404 page.
  virtual bool DispatchRequest(TVrCGIRequest& ARequest, TVrCGIResponse& AResponse);

private:
  std::unique_ptr<TVrWebActionItems> FActions;
};

} // namespace vorn
