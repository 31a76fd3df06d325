#pragma once
// The programs' own message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- programs ---
VR_RESOURCESTRING(RSDNSQueryNegativeTimeOut, "Invalid Receive TimeOut %d: enter 0 or more msec");

// --- programs: formmail-cgi ---
VR_RESOURCESTRING(RSFormMailHostNotAllowed, "The SMTP host \"%s\" is not one this form may send through.");

// --- programs: the output writer and tasks off the window thread ---
VR_RESOURCESTRING(RSLogLineNotShown, "\u2026 %s line not shown");
VR_RESOURCESTRING(RSLogLinesNotShown, "\u2026 %s lines not shown");
VR_RESOURCESTRING(RSOutputThreadFailed,
                  "Cannot start the thread that writes standard output (%s); lines go out as they are logged.");
VR_RESOURCESTRING(RSTaskThreadFailed, "Cannot start a thread for this task: %s");
VR_RESOURCESTRING(RSTaskBusy, "Too many tasks are running; try again when one has ended.");

// --- programs: async-mailer, formmail-cgi ---
VR_RESOURCESTRING(RSMailerBadTLSChoice, "The TLS choice \"%s\" is not one of none, starttls and implicit.");

// --- programs: news-browser ---
VR_RESOURCESTRING(RSNewsTextNotShown, "[The rest of this text, %d bytes, is not shown.]");

// --- protected settings of the programs ---
VR_RESOURCESTRING(RSSecretStoreDamaged,
                  "A protected setting cannot be read: it was changed, or it was sealed under another key.");
VR_RESOURCESTRING(RSSecretStoreKeyFile, "The key file of the protected settings, \"%s\", cannot be used: %s");
VR_RESOURCESTRING(RSSecretStoreKeyFileDamaged, "it does not hold a key");
VR_RESOURCESTRING(RSSecretStoreKeyFileOwner, "it belongs to another user");
VR_RESOURCESTRING(RSSecretStoreServiceLost,
                  "A protected setting is kept by the desktop's secret service, which does not answer or no longer "
                  "has it.");

} // namespace vorn
