#pragma once
// The SSL flavour of the two intercepts: a connection intercept that receives and sends in
// place of the socket, and a server intercept that makes one for every accepted connection.
// The OpenSSL components derive from these.

#include "vornlib/core/VrIntercept.h"

namespace vorn {

/// A connection intercept that takes over every receive and send of its connection.
class TVrSSLConnectionIntercept : public TVrConnectionIntercept {
public:
  explicit TVrSSLConnectionIntercept(TComponent* AOwner);
};

/// A server intercept that makes SSL connection intercepts.
class TVrSSLServerIntercept : public TVrServerIntercept {
public:
  explicit TVrSSLServerIntercept(TComponent* AOwner);
};

} // namespace vorn
