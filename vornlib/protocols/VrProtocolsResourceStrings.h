#pragma once
// The protocols layer's message texts (Gopher, Echo, NNTP, whois, ICMP): entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- Gopher ---
VR_RESOURCESTRING(RSGopherServerNoProgramCode, "Error: No program code to return request!");
VR_RESOURCESTRING(RSGopherServerRequestTooLong, "Error: Request line too long!");
VR_RESOURCESTRING(RSGopherReplyTooLarge, "The Gopher menu or document is larger than %d bytes.");

// --- ICMP echo and whois ---
VR_RESOURCESTRING(RSIcmpNotPermitted,
                  "ICMP echo is not permitted: this user's group is outside net.ipv4.ping_group_range and raw sockets "
                  "need CAP_NET_RAW.");
VR_RESOURCESTRING(RSIcmpTimedOut, "Request timed out.");
VR_RESOURCESTRING(RSIcmpPacketTooLarge, "ICMP echo packet size %d is outside 0 to %d bytes.");
VR_RESOURCESTRING(RSWhoisQueryLineBreak, "A whois query must not contain a line break.");
VR_RESOURCESTRING(RSWhoisAnswerTooLong, "The whois answer is longer than %d bytes.");

// --- NNTP ---
VR_RESOURCESTRING(RSNNTPInvalidLine, "The news server sent a line that cannot be read: \"%s\"");
VR_RESOURCESTRING(RSNNTPArticleTooLarge, "The article is larger than the %d bytes allowed.");
VR_RESOURCESTRING(RSNNTPOverviewTooLarge, "The overview is larger than the %d bytes allowed.");
VR_RESOURCESTRING(RSNNTPInvalidArgument, "An NNTP command argument must not contain a line break.");
VR_RESOURCESTRING(RSNNTPCapabilitiesTooLarge, "The capability list is larger than the %d bytes allowed.");
VR_RESOURCESTRING(RSNNTPTLSNotOffered, "The news server does not offer STARTTLS: the connection is not encrypted.");
VR_RESOURCESTRING(RSNNTPLoginNeedsTLS, "The login was not sent: the connection is not encrypted.");

} // namespace vorn
