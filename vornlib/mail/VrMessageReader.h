#pragma once
// Reading a message from a connection: the header block into the message's properties and
// the body, split into text parts and attachments (received attachments go to temporary
// files the parts delete when freed, unless their owner takes them).

#include <string>

#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/mail/VrMessage.h"

namespace vorn {

/// A message with more parts than the reader takes (see ReadBody).
VR_DECLARE_EXCEPTION(EVrMessageTooManyParts, EVrMessageException);

/// The most parts ReadBody makes of one message unless told otherwise.
inline constexpr int DefaultMaxParts = 10000;

/// Reads header lines up to ADelimiter (an empty delimiter: the first empty line), a leading
/// stuffing dot removed, appends them to AMsg.HeaderLines and applies them to the
/// properties. The line "." ends the header whatever the delimiter: it is the end of the
/// data, and a message of header lines only has no body to read after it. Returns true
/// when the header ended at ADelimiter, false when it ended at "." (with ADelimiter "."
/// the two are the same: true). A header longer than 1 MiB is read on to its end and then
/// refused with EVrMessageHeaderTooLong, so the connection stays in step.
bool ReadHeader(TVrTCPConnection& AConnection, TVrMessage& AMsg, const std::string& ADelimiter);
/// Reads the body up to the line ".". With NoDecode the raw lines go to AMsg.Body. Else the
/// parts are replaced: the first is always a TVrText that receives the text of a message
/// without MIME structure, or the preamble of a multipart one; each part follows with its
/// header lines, a text part with its decoded text as one Body entry, an attachment with its
/// decoded bytes in the file DataFilePath names. A part of a multipart/digest without a
/// Content-Type gets "message/rfc822", its type there. A part that fails to decode (a character
/// outside Base64's alphabet) makes the reader read on to "." and then raise the failure:
/// the parts before it stay, and the connection is ready for the next command. A message
/// that would have more than AMaxParts parts (the first text part counted; 0 or less: no
/// bound) fails the same way with EVrMessageTooManyParts, its first AMaxParts parts kept:
/// tiny parts cost far more memory (and named ones a temporary file each) than their
/// bytes on the wire.
void ReadBody(TVrTCPConnection& AConnection, TVrMessage& AMsg, int AMaxParts = DefaultMaxParts);
/// ReadHeader up to the first empty line, then ReadBody; a message whose header ends at "."
/// has no body to read: its parts (or its Body with NoDecode) are left as they are.
void ReadMessage(TVrTCPConnection& AConnection, TVrMessage& AMsg, int AMaxParts = DefaultMaxParts);

} // namespace vorn
