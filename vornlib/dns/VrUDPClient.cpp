/*
 * Forwards a text to the base class with the stored destination filled in.
 */
#include "vornlib/dns/VrUDPClient.h"

namespace vorn {

void TVrUDPClient::Send(const std::string& AData) { TVrUDPBase::Send(Host(), Port(), AData); }

} // namespace vorn
