#pragma once
// The CGI application: one request of a process served by a web module made for it.

#include <functional>
#include <memory>

#include "vornlib/http/VrWebModule.h"
#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStreams.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

/// Serves the one request of a CGI process with a web module made for it.
class TVrCGIApplication : public TObject {
public:
  using TWebModuleFactory = std::function<std::unique_ptr<TVrWebModule>()>;

  /// The module class made for the request.
  template <class T>
  void CreateForm() {
    FFactory = [] { return std::make_unique<T>(nullptr); };
  }
  void SetWebModuleFactory(TWebModuleFactory AFactory) { FFactory = std::move(AFactory); }

  /// Makes the module, dispatches the request of AEnvironment and AInput to it and writes the
  /// response to AOutput. An exception that escapes the module becomes a 500 page that
  /// names it (escaped).
  void HandleRequest(const TStrings& AEnvironment, TStream* AInput, TStream& AOutput);
  /// HandleRequest over this process's environment, standard input and standard output.
  /// Returns the exit code: 0 once a response was written, 1 when it could not be.
  int Run();

private:
  TWebModuleFactory FFactory;
};

} // namespace vorn
