/*
 * Holds the texts of the errors that the datagram and DNS code raises. A throw passes one entry
 * together with the values for its placeholder, so changing a %d or %s here means changing the
 * arguments at the throw as well.
 */
#pragma once
// The DNS layer's message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- datagrams and DNS ---
VR_RESOURCESTRING(RSUDPReceiveErrorZeroBytes, "UDP Receive Error = 0.");
// ResolveDomain raises this with 1 when no bit of QueryRecords is set, so the text ends in 1
// although no query was made.
VR_RESOURCESTRING(RSDNSInvalidQueryCount, "Invaild Query Count %d");
VR_RESOURCESTRING(RSDNSInvalidPacketSize, "Invalid Packet Size %d");
VR_RESOURCESTRING(RSDNSPacketTooSmall4, "Received Packet is too small. Less than 4 bytes %d");
VR_RESOURCESTRING(RSDNSInvalidHeaderID, "Invalid Header Id %d");
VR_RESOURCESTRING(RSDNSPacketTooSmall12, "Received Packet is too small. Less than 12 bytes %d");
VR_RESOURCESTRING(RSDNSPacketTooSmall, "Received Packet is too small. %d");
VR_RESOURCESTRING(RSDNSRCodeNoError, "RCode NO Error");
VR_RESOURCESTRING(RSDNSRCodeFormatError, "DNS Server Reports Query Format Error");
VR_RESOURCESTRING(RSDNSRCodeServerError, "DNS Server Reports Query Server Error");
VR_RESOURCESTRING(RSDNSRCodeNameError, "DNS Server Reports Query Name Error");
VR_RESOURCESTRING(RSDNSRCodeNotImplemented, "DNS Server Reports Query Not Implemented Error");
VR_RESOURCESTRING(RSDNSRCodeRefused, "DNS Server Reports Query Refused Error");
VR_RESOURCESTRING(RSDNSRCodeUnknown, "Server Returned Unknown Error");
VR_RESOURCESTRING(RSDNSMDObsolete, "MD is an Obsolete Command. Use MX.");
VR_RESOURCESTRING(RSDNSMFObsolete, "MF is an Obsolete Command. USE MX.");
VR_RESOURCESTRING(RSDNSMailAObsolete, "MailA is an Obsolete Command. USE MX.");
VR_RESOURCESTRING(RSDNSMailBNotImplemented, "-Err 501 MailB is not implemented");
VR_RESOURCESTRING(RSDNSNameTooLong, "A domain name is longer than 255 octets.");
VR_RESOURCESTRING(RSDNSMisplacedOpt, "An OPT record outside the additional section, or more than one.");
// The placeholder takes the path in ResolvConfFile; ResolveDNS raises this before it sends
// anything.
VR_RESOURCESTRING(RSDNSNoNameServer, "No DNS server: Host is empty and %s names no IPv4 nameserver.");
// The number is the whole ReceiveTimeout, not the time spent: a closed connection or sixteen
// messages that do not answer the query raise it sooner.
VR_RESOURCESTRING(RSDNSNoTCPReply, "No reply to the truncated answer over TCP within %d msec.");
VR_RESOURCESTRING(RSDNSLabelTooLong, "A label of a domain name is longer than 63 octets.");

} // namespace vorn
