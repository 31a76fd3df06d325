/*
 * Defines the message texts of the HTTP server, the HTTP client and the CGI code, and the reason
 * phrases of the status line. Code refers to an entry by its name, so wording can change here
 * without touching the callers. Where a text holds %d or %s, their number, kinds and order must
 * stay in step with the arguments the raising code passes. The reason phrases also go out to
 * clients, and the response writer refuses one that holds CR, LF or NUL.
 */
#pragma once
// The HTTP layer's message texts: entries of the one message table (see
// vornlib/core/VrResourceStrings.h), kept beside the code that raises them so that a change
// here rebuilds this layer only.

#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

// --- HTTP ---
VR_RESOURCESTRING(RSHTTPHeaderAlreadyWritten, "Header has already been written.");
VR_RESOURCESTRING(RSHTTPErrorParsingCommand, "Error in parsing command.");
VR_RESOURCESTRING(RSHTTPUnsupportedAuthorisationScheme, "Unsupported authorization scheme.");
VR_RESOURCESTRING(RSHTTPCannotSwitchSessionStateWhenActive, "Cannot change session state when the server is active.");
VR_RESOURCESTRING(RSHTTPNoRandomSource, "The system's random source cannot be read.");
// Raised while the header block is still being composed, before a byte of it is sent: a line break
// inside a value would otherwise begin a header line of its own.
VR_RESOURCESTRING(RSHTTPInvalidHeaderText, "Header text must not contain CR, LF or NUL.");
// EVrHTTPRequestRejected chooses between this text and the next: a status such as 413 fills the %d
// here, while status 0 takes the other.
VR_RESOURCESTRING(RSHTTPRequestRejected, "The request was refused with status %d.");
VR_RESOURCESTRING(RSHTTPRequestIncomplete, "The request did not arrive whole within its time.");
VR_RESOURCESTRING(RSHTTPSessionFull, "The session cannot hold more data.");
VR_RESOURCESTRING(RSHTTPCannotOpenFile, "Cannot open file \"%s\".");
VR_RESOURCESTRING(RSHTTPIdleConnectionClosed, "An idle kept connection was closed to make room for a new one.");
VR_RESOURCESTRING(RSHTTPChunkMalformed, "A chunk of the body does not follow the chunked coding.");
VR_RESOURCESTRING(RSHTTPChunkTooLarge, "The chunked body is larger than allowed.");
VR_RESOURCESTRING(RSHTTPChunkTrailerTooLarge, "The chunked body's trailer is larger than allowed.");
VR_RESOURCESTRING(RSHTTPChunkIncomplete, "The chunked body did not arrive whole within its time.");
// The status table: reason phrases by code.
VR_RESOURCESTRING(RSHTTPContinue, "Continue");
// HTTPStatusText finds these phrases through kStatusTable, so a new one reaches clients only once
// its code has a row there. The parser's interim "100 Continue" is spelled out in the parser and
// does not follow changes made here.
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
// Also the phrase of an answer that has a realm: writing its header sets status 401 over whatever
// was set before.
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
VR_RESOURCESTRING(RSHTTPRangeNotSatisfiable, "Range Not Satisfiable");
VR_RESOURCESTRING(RSHTTPExpectationFailed, "Expectation Failed");
VR_RESOURCESTRING(RSHTTPRequestHeaderFieldsTooLarge, "Request Header Fields Too Large");
VR_RESOURCESTRING(RSHTTPInternalServerError, "Internal Server Error");
VR_RESOURCESTRING(RSHTTPNotImplemented, "Not Implemented");
VR_RESOURCESTRING(RSHTTPBadGateway, "Bad Gateway");
VR_RESOURCESTRING(RSHTTPServiceUnavailable, "Service Unavailable");
VR_RESOURCESTRING(RSHTTPGatewayTimeout, "Gateway timeout");
VR_RESOURCESTRING(RSHTTPHTTPVersionNotSupported, "HTTP version not supported");
// The fallback for a code without a row in kStatusTable, such as 418.
VR_RESOURCESTRING(RSHTTPUnknownResponseCode, "Unknown Response Code");

// --- HTTP client ---
VR_RESOURCESTRING(RSHTTPClientInvalidRequestText, "The request's %s must not contain CR, LF or NUL.");
VR_RESOURCESTRING(RSHTTPClientInvalidURL, "\"%s\" is not an http or https URL.");
VR_RESOURCESTRING(RSHTTPClientResponseMalformed, "The server's response does not follow HTTP/1.1.");
VR_RESOURCESTRING(RSHTTPClientHeaderTooLarge, "The server's response header is larger than allowed.");
VR_RESOURCESTRING(RSHTTPClientResponseTooLarge, "The response body is larger than the %d bytes allowed.");
VR_RESOURCESTRING(RSHTTPClientResponseIncomplete, "The server closed the connection before the response was complete.");
// For a wait in which nothing came; the next text is for the request as a whole, which can run out
// of time even while data keeps coming.
VR_RESOURCESTRING(RSHTTPClientReadTimedOut, "The server sent nothing for %d ms.");
VR_RESOURCESTRING(RSHTTPClientDeadlinePassed, "The request did not complete within %d ms.");
VR_RESOURCESTRING(RSHTTPClientConnectTimedOut, "Could not connect to %s within %d ms.");
VR_RESOURCESTRING(RSHTTPClientTooManyRedirects, "More than %d redirects.");
// The status number comes first, then the text in brackets.
VR_RESOURCESTRING(RSHTTPClientProxyRefused, "The proxy refused the tunnel with status %d (%s).");
VR_RESOURCESTRING(RSHTTPClientInsecureRedirect, "A redirect from https to \"%s\" was refused.");

// --- CGI ---
VR_RESOURCESTRING(RSCGIInvalidContentLength, "The request's CONTENT_LENGTH \"%s\" is not a count of bytes.");
// Size first, bound second: "of 3000 bytes is larger than the 2000 bytes allowed".
VR_RESOURCESTRING(RSCGIContentTooLarge, "The request body of %d bytes is larger than the %d bytes allowed.");
// Bytes received first, bytes announced second: "ended after 10 of its 50 bytes".
VR_RESOURCESTRING(RSCGIContentIncomplete, "The request body ended after %d of its %d bytes.");
VR_RESOURCESTRING(RSCGINoWebModule, "No web module serves this program's requests.");
VR_RESOURCESTRING(RSCGINoAction, "No action serves the path \"%s\".");

} // namespace vorn
