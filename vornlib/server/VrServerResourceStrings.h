#pragma once
// The server layer's message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- server core ---
VR_RESOURCESTRING(RSNoExecuteSpecified, "No execute handler found.");
VR_RESOURCESTRING(RSTCPServerNoThread,
                  "Accepting paused: a client was closed. %s The server goes on serving its "
                  "clients and accepts again once threads are free.");
VR_RESOURCESTRING(RSTCPServerAcceptPaused,
                  "Accepting paused: %s The server goes on serving its clients and accepts again shortly.");

// --- published folder ---
VR_RESOURCESTRING(RSPublishedFolderNotFound, "The folder to publish, \"%s\", does not exist.");
VR_RESOURCESTRING(RSPublishedFileReadError, "Cannot read file \"%s\". %s");

} // namespace vorn
