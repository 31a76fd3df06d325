#pragma once
// The TLS layer's message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- TLS ---
VR_RESOURCESTRING(RSOSSLCouldNotLoadSSLLibrary, "Could not load SSL library.");
VR_RESOURCESTRING(RSOSSLModeNotSet, "Mode has not been set.");
VR_RESOURCESTRING(RSOSSLGetMethodError, "Error geting SSL method.");
VR_RESOURCESTRING(RSOSSLCreatingContextError, "Error creating SSL context.");
VR_RESOURCESTRING(RSOSSLLoadingRootCertError, "Could not load root certificate.");
VR_RESOURCESTRING(RSOSSLLoadingCertError, "Could not load certificate.");
VR_RESOURCESTRING(RSOSSLLoadingKeyError, "Could not load key, check password.");
VR_RESOURCESTRING(RSOSSLSettingCipherError, "SetCipher failed.");
VR_RESOURCESTRING(RSOSSLDataBindingError, "Error binding data to SSL socket.");
VR_RESOURCESTRING(RSOSSLAcceptError, "Error accepting connection with SSL.");
VR_RESOURCESTRING(RSOSSLConnectError, "Error connecting with SSL.");
VR_RESOURCESTRING(RSOSSLStatusString, "SSL status: \"%s\"");

} // namespace vorn
