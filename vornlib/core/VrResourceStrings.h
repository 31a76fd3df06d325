#pragma once
// The library's one table of message texts. Code never spells a user-visible message
// inline: it names an entry here and loads its text when the message is needed, so that a
// program can translate the table without touching code. Texts with arguments are Format
// patterns (`%s`, `%d`).

#include <string>

namespace vorn {

/// One entry: a stable identifier and the default (English) text.
struct TVrResourceString {
  const char* Ident;
  const char* Text;
};

/// The entry's text: its translation when one was set, else the default text.
std::string LoadResString(const TVrResourceString& AEntry);
/// Replaces the text of the entry with that identifier (an empty text restores the default).
/// Translations are set at start-up, before other threads use the table.
void SetResourceTranslation(const std::string& AIdent, const std::string& AText);

#define VR_RESOURCESTRING(name, text) \
  inline constexpr TVrResourceString name { #name, text }

// --- status texts, one per TVrStatus value ---
VR_RESOURCESTRING(RSStatusResolving, "Resolving hostname %s.");
VR_RESOURCESTRING(RSStatusConnecting, "Connecting to %s.");
VR_RESOURCESTRING(RSStatusConnected, "Connected.");
VR_RESOURCESTRING(RSStatusDisconnecting, "Disconnecting from %s.");
VR_RESOURCESTRING(RSStatusDisconnected, "Not connected.");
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
VR_RESOURCESTRING(RSStackDescription, "Linux sockets (%s)");
VR_RESOURCESTRING(RSStackSystemStatus, "Running.");
VR_RESOURCESTRING(RSMaxLineLengthExceeded, "Maximum line length exceeded (%d bytes).");
VR_RESOURCESTRING(RSMaxLineCountExceeded, "Maximum line count exceeded (%d lines).");
VR_RESOURCESTRING(RSThreadStartFailed, "No thread could be started: %s.");

// --- socket error descriptions, by error number ---
VR_RESOURCESTRING(RSStackEINTR, "Interrupted system call.");
VR_RESOURCESTRING(RSStackEBADF, "Bad file number.");
VR_RESOURCESTRING(RSStackEACCES, "Access denied.");
VR_RESOURCESTRING(RSStackEFAULT, "Bad address.");
VR_RESOURCESTRING(RSStackEINVAL, "Invalid argument.");
VR_RESOURCESTRING(RSStackEMFILE, "Too many open files.");
VR_RESOURCESTRING(RSStackEWOULDBLOCK, "Operation would block. ");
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
VR_RESOURCESTRING(RSStackECONNRESET, "Connection reset by peer.");
VR_RESOURCESTRING(RSStackENOBUFS, "No buffer space available.");
VR_RESOURCESTRING(RSStackEISCONN, "Socket is already connected.");
VR_RESOURCESTRING(RSStackENOTCONN, "Socket is not connected.");
VR_RESOURCESTRING(RSStackESHUTDOWN, "Cannot send or receive after socket is closed.");
VR_RESOURCESTRING(RSStackETOOMANYREFS, "Too many references, cannot splice.");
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

// --- server core ---
VR_RESOURCESTRING(RSNoExecuteSpecified, "No execute handler found.");
VR_RESOURCESTRING(RSThreadClassNotSpecified, "Thread Class Not Specified.");
VR_RESOURCESTRING(RSTCPServerAcceptPaused,
                  "Accepting paused: %s The server goes on serving its clients and accepts again shortly.");
VR_RESOURCESTRING(RSTCPServerNoThread,
                  "Accepting paused: a client was closed. %s The server goes on serving its "
                  "clients and accepts again once threads are free.");

// Later subsystems add their sections below, one per subsystem, in the order of the tree
// (SOCKS, DNS, mail, HTTP, protocols, programs).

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

// --- datagrams and DNS ---
VR_RESOURCESTRING(RSUDPReceiveErrorZeroBytes, "UDP Receive Error = 0.");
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
VR_RESOURCESTRING(RSDNSLabelTooLong, "A label of a domain name is longer than 63 octets.");

// --- mail ---
VR_RESOURCESTRING(RSCoderTableNotFound, "Coding table entry not found.");
VR_RESOURCESTRING(RSMessagePartCanNotBeCreated, "TVrMessagePart can not be created.  Use descendant classes. ");
VR_RESOURCESTRING(RSMessageTextInvalidCount, "Invalid Text count. TVrText must be greater than 1");
VR_RESOURCESTRING(RSSMTPInvalidAddress, "An envelope address holds a control character, \"<\" or \">\".");
VR_RESOURCESTRING(RSMessageHeaderLineTooLong, "Header line too long.");
VR_RESOURCESTRING(RSMessageHeaderTooLong, "Header block too long.");

// --- HTTP ---
VR_RESOURCESTRING(RSHTTPHeaderAlreadyWritten, "Header has already been written.");
VR_RESOURCESTRING(RSHTTPErrorParsingCommand, "Error in parsing command.");
VR_RESOURCESTRING(RSHTTPUnsupportedAuthorisationScheme, "Unsupported authorization scheme.");
VR_RESOURCESTRING(RSHTTPCannotSwitchSessionStateWhenActive, "Cannot change session state when the server is active.");
VR_RESOURCESTRING(RSHTTPNoRandomSource, "The system's random source cannot be read.");
VR_RESOURCESTRING(RSHTTPInvalidHeaderText, "Header text must not contain CR, LF or NUL.");
VR_RESOURCESTRING(RSHTTPCannotOpenFile, "Cannot open file \"%s\".");
// The status table: reason phrases by code.
VR_RESOURCESTRING(RSHTTPOK, "OK");
VR_RESOURCESTRING(RSHTTPCreated, "Created");
VR_RESOURCESTRING(RSHTTPAccepted, "Accepted");
VR_RESOURCESTRING(RSHTTPNonAuthoritativeInformation, "Non-authoritative Information");
VR_RESOURCESTRING(RSHTTPNoContent, "No Content");
VR_RESOURCESTRING(RSHTTPResetContent, "Reset Content");
VR_RESOURCESTRING(RSHTTPPartialContent, "Partial Content");
VR_RESOURCESTRING(RSHTTPMovedPermanently, "Moved Permanently");
VR_RESOURCESTRING(RSHTTPMovedTemporarily, "Moved Temporarily");
VR_RESOURCESTRING(RSHTTPSeeOther, "See Other");
VR_RESOURCESTRING(RSHTTPNotModified, "Not Modified");
VR_RESOURCESTRING(RSHTTPUseProxy, "Use Proxy");
VR_RESOURCESTRING(RSHTTPBadRequest, "Bad Request");
VR_RESOURCESTRING(RSHTTPUnauthorized, "Unauthorized");
VR_RESOURCESTRING(RSHTTPForbidden, "Forbidden");
VR_RESOURCESTRING(RSHTTPNotFound, "Not Found");
VR_RESOURCESTRING(RSHTTPMethodeNotallowed, "Method not allowed");
VR_RESOURCESTRING(RSHTTPNotAcceptable, "Not Acceptable");
VR_RESOURCESTRING(RSHTTPProxyAuthenticationRequired, "Proxy Authentication Required");
VR_RESOURCESTRING(RSHTTPRequestTimeout, "Request Timeout");
VR_RESOURCESTRING(RSHTTPConflict, "Conflict");
VR_RESOURCESTRING(RSHTTPGone, "Gone");
VR_RESOURCESTRING(RSHTTPLengthRequired, "Length Required");
VR_RESOURCESTRING(RSHTTPPreconditionFailed, "Precondition Failed");
VR_RESOURCESTRING(RSHTTPRequestEntityToLong, "Request Entity To Long");
VR_RESOURCESTRING(RSHTTPRequestURITooLong, "Request-URI Too Long. 256 Chars max");
VR_RESOURCESTRING(RSHTTPUnsupportedMediaType, "Unsupported Media Type");
VR_RESOURCESTRING(RSHTTPRequestHeaderFieldsTooLarge, "Request Header Fields Too Large");
VR_RESOURCESTRING(RSHTTPInternalServerError, "Internal Server Error");
VR_RESOURCESTRING(RSHTTPNotImplemented, "Not Implemented");
VR_RESOURCESTRING(RSHTTPBadGateway, "Bad Gateway");
VR_RESOURCESTRING(RSHTTPServiceUnavailable, "Service Unavailable");
VR_RESOURCESTRING(RSHTTPGatewayTimeout, "Gateway timeout");
VR_RESOURCESTRING(RSHTTPHTTPVersionNotSupported, "HTTP version not supported");
VR_RESOURCESTRING(RSHTTPUnknownResponseCode, "Unknown Response Code");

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

// --- published folder ---
VR_RESOURCESTRING(RSPublishedFolderNotFound, "The folder to publish, \"%s\", does not exist.");
VR_RESOURCESTRING(RSPublishedFileReadError, "Cannot read file \"%s\". %s");

// --- date-time stamp ---
VR_RESOURCESTRING(RSDateTimeStampOutOfRange, "The date lies outside the years a date-time stamp can hold.");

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

// --- programs ---
VR_RESOURCESTRING(RSDNSQueryNegativeTimeOut, "Invalid Receive TimeOut %d: enter 0 or more msec");

// --- CGI ---
VR_RESOURCESTRING(RSCGIInvalidContentLength, "The request's CONTENT_LENGTH \"%s\" is not a count of bytes.");
VR_RESOURCESTRING(RSCGIContentTooLarge, "The request body of %d bytes is larger than the %d bytes allowed.");
VR_RESOURCESTRING(RSCGIContentIncomplete, "The request body ended after %d of its %d bytes.");
VR_RESOURCESTRING(RSCGINoWebModule, "No web module serves this program's requests.");
VR_RESOURCESTRING(RSCGINoAction, "No action serves the path \"%s\".");

// --- programs: formmail-cgi ---
VR_RESOURCESTRING(RSFormMailHostNotAllowed, "The SMTP host \"%s\" is not one this form may send through.");

// --- NNTP ---
VR_RESOURCESTRING(RSNNTPInvalidLine, "The news server sent a line that cannot be read: \"%s\"");
VR_RESOURCESTRING(RSNNTPInvalidArgument, "An NNTP command argument must not contain a line break.");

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
