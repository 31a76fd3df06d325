#pragma once
// The mail layer's message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- mail ---
VR_RESOURCESTRING(RSCoderTableNotFound, "Coding table entry not found.");
VR_RESOURCESTRING(RSMessagePartCanNotBeCreated, "TVrMessagePart can not be created.  Use descendant classes. ");
VR_RESOURCESTRING(RSMessageTextInvalidCount, "Invalid Text count. TVrText must be greater than 1");
VR_RESOURCESTRING(RSSMTPInvalidAddress, "An envelope address holds a control character, \"<\" or \">\".");
VR_RESOURCESTRING(RSMessageHeaderLineTooLong, "Header line too long.");
VR_RESOURCESTRING(RSMessageHeaderTooLong, "Header block too long.");
VR_RESOURCESTRING(RSMessageTooManyParts, "The message has more than %d parts.");
VR_RESOURCESTRING(RSMessageAttachmentReadError, "Cannot read the attachment \"%s\". %s");
VR_RESOURCESTRING(RSSMTPTLSNotOffered, "The SMTP server does not offer STARTTLS: the connection is not encrypted.");
VR_RESOURCESTRING(RSSMTPLoginNeedsTLS, "The login was not sent: the connection is not encrypted.");
VR_RESOURCESTRING(RSSMTPMessageTooLarge,
                  "The message of about %d bytes is larger than the %d bytes the server accepts.");

} // namespace vorn
