/*
 * Constructs the SSL intercept bases; only the connection one changes inherited settings.
 */
#include "vornlib/tls/VrSSLIntercept.h"

namespace vorn {

TVrSSLConnectionIntercept::TVrSSLConnectionIntercept(TComponent* AOwner) : TVrConnectionIntercept(AOwner) {
  // Both are set before a derived constructor's body runs.
  SetHandlesReceive(true);
  SetHandlesSend(true);
}

TVrSSLServerIntercept::TVrSSLServerIntercept(TComponent* AOwner) : TVrServerIntercept(AOwner) {}

} // namespace vorn
