#pragma once
// The message table: its registry and the core layer's texts. Code never spells a user-visible
// message inline: it names an entry and loads its text when the message is needed, so that a
// program can translate the table without touching code. Texts with arguments are Format
// patterns (`%s`, `%d`). Each layer keeps its own entries in a header of its own
// (vornlib/<layer>/Vr<Layer>ResourceStrings.h, programs/common/VrProgramResourceStrings.h), with
// this macro and into this one registry, so that changing a text rebuilds only its layer.

#include <string>

namespace vorn {

/// One entry: a stable identifier and the default (English) text.
struct TVrResourceString {
  // Key of the translation lookup. Renaming a constant changes it, and a translation set under the
  // old name is then no longer found.
  const char* Ident;
  // Returned while no translation is set. Both members point at string literals, which live as
  // long as the program, so an entry can be copied freely.
  const char* Text;
};

/// The entry's text: its translation when one was set, else the default text.
std::string LoadResString(const TVrResourceString& AEntry);
/// Replaces the text of the entry with that identifier (an empty text restores the default).
/// Translations are set at start-up, before other threads use the table.
void SetResourceTranslation(const std::string& AIdent, const std::string& AText);

// The # operator turns the name into the identifier: the entry RSStatusConnected gets the Ident
// "RSStatusConnected". Being inline, the constant is one object across all source files that
// include it. The semicolon comes from the place of use.
#define VR_RESOURCESTRING(name, text) \
  inline constexpr TVrResourceString name { #name, text }

// --- status texts, one per TVrStatus value ---
VR_RESOURCESTRING(RSStatusResolving, "Resolving hostname %s.");
// A translation replaces the whole pattern, so it has to carry the same %s for the argument the
// caller passes.
VR_RESOURCESTRING(RSStatusConnecting, "Connecting to %s.");
VR_RESOURCESTRING(RSStatusConnected, "Connected.");
VR_RESOURCESTRING(RSStatusDisconnecting, "Disconnecting from %s.");
VR_RESOURCESTRING(RSStatusDisconnected, "Not connected.");
// The pattern is nothing but its argument: the text shown is what the caller supplies.
VR_RESOURCESTRING(RSStatusText, "%s");

// --- connection core ---
VR_RESOURCESTRING(RSConnectionClosedGracefully, "Connection Closed Gracefully.");
VR_RESOURCESTRING(RSCouldNotBindSocket, "Could not bind socket. Address and port are already in use.");
VR_RESOURCESTRING(RSFailedTimeZoneInfo, "Failed attempting to retrieve time zone information.");
VR_RESOURCESTRING(RSNotEnoughDataInBuffer, "Not enough data in buffer.");
VR_RESOURCESTRING(RSWinsockInitializationError, "Winsock Initialization Error.");
VR_RESOURCESTRING(RSWinsockCouldNotBeLoaded, "%s could not be loaded.");
VR_RESOURCESTRING(RSSetSizeExceeded, "Set Size Exceeded.");
VR_RESOURCESTRING(RSOnlyOneAntiFreeze, "Only one TVrAntiFreeze can exist per application.");
VR_RESOURCESTRING(RSInterceptPropIsNil, "InterceptEnabled cannot be set to true when Intercept is nil.");
VR_RESOURCESTRING(RSObjectTypeNotSupported, "Object type not supported.");
VR_RESOURCESTRING(RSNoDataToRead, "No data to read.");
VR_RESOURCESTRING(RSInvalidServiceName, "%s is not a valid service.");
VR_RESOURCESTRING(RSSocketError, "Socket Error # %d\r\n%s");
VR_RESOURCESTRING(RSAlreadyConnected, "Already connected.");
VR_RESOURCESTRING(RSCannotAllocateSocket, "Cannot allocate socket.");
VR_RESOURCESTRING(RSStackName, "Winsock stack");
VR_RESOURCESTRING(RSStackInvalidAddress, "%s is not a valid IPv4 address.");
VR_RESOURCESTRING(RSStackInvalidIPv6Address, "%s is not a valid IPv6 address.");
VR_RESOURCESTRING(RSStackDescription, "Linux sockets (%s)");
VR_RESOURCESTRING(RSStackSystemStatus, "Running.");
VR_RESOURCESTRING(RSMaxLineLengthExceeded, "Maximum line length exceeded (%d bytes).");
VR_RESOURCESTRING(RSMaxLineCountExceeded, "Maximum line count exceeded (%d lines).");

// --- socket error descriptions, by error number ---
VR_RESOURCESTRING(RSStackEINTR, "Interrupted system call.");
// What follows RSStack in these names is the standard symbol of the error, so an entry can be
// found from the symbol. The texts hold only the words; RSSocketError is the pattern that has room
// for the number.
VR_RESOURCESTRING(RSStackEBADF, "Bad file number.");
VR_RESOURCESTRING(RSStackEACCES, "Access denied.");
VR_RESOURCESTRING(RSStackEFAULT, "Bad address.");
VR_RESOURCESTRING(RSStackEINVAL, "Invalid argument.");
VR_RESOURCESTRING(RSStackEMFILE, "Too many open files.");
// The blank at the end is part of the loaded text, so code that compares or joins messages has to
// count it in.
VR_RESOURCESTRING(RSStackEWOULDBLOCK, "Operation would block. ");
// On a non-blocking socket this goes with a connect that has started but not finished, and
// RSStackEALREADY with another connect made while the first is still pending.
VR_RESOURCESTRING(RSStackEINPROGRESS, "Operation now in progress.");
VR_RESOURCESTRING(RSStackEALREADY, "Operation already in progress.");
VR_RESOURCESTRING(RSStackENOTSOCK, "Socket operation on non-socket.");
VR_RESOURCESTRING(RSStackEDESTADDRREQ, "Destination address required.");
VR_RESOURCESTRING(RSStackEMSGSIZE, "Message too long.");
VR_RESOURCESTRING(RSStackEPROTOTYPE, "Protocol wrong type for socket.");
VR_RESOURCESTRING(RSStackENOPROTOOPT, "Bad protocol option.");
VR_RESOURCESTRING(RSStackEPROTONOSUPPORT, "Protocol not supported.");
VR_RESOURCESTRING(RSStackESOCKTNOSUPPORT, "Socket type not supported.");
VR_RESOURCESTRING(RSStackEOPNOTSUPP, "Operation not supported on socket.");
VR_RESOURCESTRING(RSStackEPFNOSUPPORT, "Protocol family not supported.");
VR_RESOURCESTRING(RSStackEAFNOSUPPORT, "Address family not supported by protocol family.");
VR_RESOURCESTRING(RSStackEADDRINUSE, "Address already in use.");
VR_RESOURCESTRING(RSStackEADDRNOTAVAIL, "Cannot assign requested address.");
VR_RESOURCESTRING(RSStackENETDOWN, "Network is down.");
VR_RESOURCESTRING(RSStackENETUNREACH, "Network is unreachable.");
VR_RESOURCESTRING(RSStackENETRESET, "Net dropped connection or reset.");
VR_RESOURCESTRING(RSStackECONNABORTED, "Software caused connection abort.");
// TVrMemoryIntercept::FailAt uses the error of this name unless told otherwise, so a failure it
// stages looks like a peer that reset the connection.
VR_RESOURCESTRING(RSStackECONNRESET, "Connection reset by peer.");
VR_RESOURCESTRING(RSStackENOBUFS, "No buffer space available.");
VR_RESOURCESTRING(RSStackEISCONN, "Socket is already connected.");
VR_RESOURCESTRING(RSStackENOTCONN, "Socket is not connected.");
VR_RESOURCESTRING(RSStackESHUTDOWN, "Cannot send or receive after socket is closed.");
VR_RESOURCESTRING(RSStackETOOMANYREFS, "Too many references, cannot splice.");
// TVrIdleWatch raises the same error number when it closes a silent connection, so a caller sees
// its time-out as an ordinary socket time-out.
VR_RESOURCESTRING(RSStackETIMEDOUT, "Connection timed out.");
VR_RESOURCESTRING(RSStackECONNREFUSED, "Connection refused.");
VR_RESOURCESTRING(RSStackELOOP, "Too many levels of symbolic links.");
VR_RESOURCESTRING(RSStackENAMETOOLONG, "File name too long.");
VR_RESOURCESTRING(RSStackEHOSTDOWN, "Host is down.");
VR_RESOURCESTRING(RSStackEHOSTUNREACH, "No route to host.");
VR_RESOURCESTRING(RSStackENOTEMPTY, "Directory not empty");

// --- socket handles ---
VR_RESOURCESTRING(RSPackageSizeTooBig, "Package Size Too Big.");
VR_RESOURCESTRING(RSNotAllBytesSent, "Not all bytes sent.");
VR_RESOURCESTRING(RSNoSocketStack, "No socket stack: sockets can be used only while a library component exists.");

// --- threads ---
VR_RESOURCESTRING(RSThreadClassNotSpecified, "Thread Class Not Specified.");
VR_RESOURCESTRING(RSThreadStartFailed, "No thread could be started: %s.");

// --- SOCKS ---
VR_RESOURCESTRING(RSSocksRequestFailed, "Request rejected or failed.");
VR_RESOURCESTRING(RSSocksRequestServerFailed, "Request rejected because SOCKS server cannot connect.");
VR_RESOURCESTRING(RSSocksRequestIdentFailed,
                  "Request rejected because the client program and identd report different user-ids.");
VR_RESOURCESTRING(RSSocksUnknownError, "Unknown socks error.");
VR_RESOURCESTRING(RSSocksServerRespondError, "Socks server did not respond.");
VR_RESOURCESTRING(RSSocksAuthMethodError, "Invalid socks authentication method.");
VR_RESOURCESTRING(RSSocksAuthError, "Authentication error to socks server.");
VR_RESOURCESTRING(RSSocksServerGeneralError, "General SOCKS server failure.");
VR_RESOURCESTRING(RSSocksServerPermissionError, "Connection not allowed by ruleset.");
VR_RESOURCESTRING(RSSocksServerNetUnreachableError, "Network unreachable.");
VR_RESOURCESTRING(RSSocksServerHostUnreachableError, "Host unreachable.");
VR_RESOURCESTRING(RSSocksServerConnectionRefusedError, "Connection refused.");
VR_RESOURCESTRING(RSSocksServerTTLExpiredError, "TTL expired.");
VR_RESOURCESTRING(RSSocksServerCommandError, "Command not supported.");
VR_RESOURCESTRING(RSSocksServerAddressError, "Address type not supported.");
VR_RESOURCESTRING(RSSocksFieldTooLong, "A socks user name, password or host name is longer than 255 bytes.");
VR_RESOURCESTRING(RSSocksFieldHasNul, "A socks 4 user id or host name holds a NUL byte.");
VR_RESOURCESTRING(RSSocksV4NoIPv6, "Socks 4 cannot carry the IPv6 address %s: use socks 5.");

// --- date-time stamp ---
VR_RESOURCESTRING(RSDateTimeStampOutOfRange, "The date lies outside the years a date-time stamp can hold.");

} // namespace vorn
