#pragma once
// The common root of every library component.

#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// Adds nothing to TComponent; connections, servers, intercepts, thread managers, coders
/// and messages all derive from it. Owned by AOwner when one is given.
class TVrBaseComponent : public TComponent {
public:
  explicit TVrBaseComponent(TComponent* AOwner) : TComponent(AOwner) {}
};

} // namespace vorn
