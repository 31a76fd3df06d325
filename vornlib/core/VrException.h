#pragma once
// The library's exception tree. Every failure the library reports is an EVrException
// carrying a text from the message table; subsystems declare further subclasses next to
// the code that raises them.

#include <cstdint>
#include <string>

#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

class EVrException : public Exception {
public:
  using Exception::Exception;
  /// The message of a table entry, loaded now (and formatted when arguments are given).
  explicit EVrException(const TVrResourceString& AEntry) : Exception(LoadResString(AEntry)) {}
  EVrException(const TVrResourceString& AEntry, TVarRecs AArgs) : Exception(Format(LoadResString(AEntry), AArgs)) {}
};

#define VR_DECLARE_EXCEPTION(name, parent) \
  class name : public parent {             \
  public:                                  \
    using parent::parent;                  \
  }

/// Root of the quiet ends: callers treat these as the normal end of a conversation.
VR_DECLARE_EXCEPTION(EVrSilentException, EVrException);
/// The peer closed the connection.
VR_DECLARE_EXCEPTION(EVrConnClosedGracefully, EVrSilentException);
VR_DECLARE_EXCEPTION(EVrInvalidServiceName, EVrException);
VR_DECLARE_EXCEPTION(EVrInvalidSocket, EVrException);
/// Not raised by the library; the server's peer threads tolerate it.
VR_DECLARE_EXCEPTION(EVrClosedSocket, EVrException);
VR_DECLARE_EXCEPTION(EVrAlreadyConnected, EVrException);
VR_DECLARE_EXCEPTION(EVrFailedToRetreiveTimeZoneInfo, EVrException);
VR_DECLARE_EXCEPTION(EVrMoreThanOneTVrAntiFreeze, EVrException);
VR_DECLARE_EXCEPTION(EVrStackCanNotLoadWinsock, EVrException);
VR_DECLARE_EXCEPTION(EVrStackError, EVrException);
VR_DECLARE_EXCEPTION(EVrStackInitializationFailed, EVrStackError);
VR_DECLARE_EXCEPTION(EVrStackSetSizeExceeded, EVrStackError);
VR_DECLARE_EXCEPTION(EVrSocketHandleError, EVrException);
VR_DECLARE_EXCEPTION(EVrCouldNotBindSocket, EVrSocketHandleError);
VR_DECLARE_EXCEPTION(EVrTCPConnectionError, EVrException);
VR_DECLARE_EXCEPTION(EVrNotEnoughDataInBuffer, EVrTCPConnectionError);
VR_DECLARE_EXCEPTION(EVrInterceptPropIsNil, EVrTCPConnectionError);
VR_DECLARE_EXCEPTION(EVrNoDataToRead, EVrTCPConnectionError);
VR_DECLARE_EXCEPTION(EVrObjectTypeNotSupported, EVrTCPConnectionError);
VR_DECLARE_EXCEPTION(EVrSocksError, EVrException);
VR_DECLARE_EXCEPTION(EVrTCPServerError, EVrException);
VR_DECLARE_EXCEPTION(EVrNoExecuteSpecified, EVrTCPServerError);
VR_DECLARE_EXCEPTION(EVrThreadMgrError, EVrException);
VR_DECLARE_EXCEPTION(EVrThreadClassNotSpecified, EVrThreadMgrError);
/// No system thread could be made (the system or the process ran out of threads or memory).
VR_DECLARE_EXCEPTION(EVrThreadStartError, EVrException);

/// A reply whose numeric code was not among those allowed.
class EVrProtocolReplyError : public EVrException {
public:
  using EVrException::EVrException;
  /// Sets the message, then stores the code.
  static EVrProtocolReplyError CreateWithCode(int32_t ACode, const std::string& AMessage) {
    EVrProtocolReplyError e(AMessage);
    e.FReplyErrorCode = ACode;
    return e;
  }
  int32_t ReplyErrorCode() const { return FReplyErrorCode; }

private:
  int32_t FReplyErrorCode = 0;
};

/// A failed socket call, with the sockets library's error number. The failures callers act
/// on have their own subclasses (below), so that they can be caught by type; each still
/// carries its number.
class EVrSocketError : public EVrException {
public:
  using EVrException::EVrException;
  /// Stores the number, then sets the message.
  static EVrSocketError CreateWithCode(int32_t AError, const std::string& AMessage) {
    return WithCode<EVrSocketError>(AError, AMessage);
  }
  /// Throws the exception for AError with AMessage: EVrSocketConnectionReset,
  /// EVrSocketConnectionRefused or EVrSocketTimedOut for their numbers, else EVrSocketError.
  [[noreturn]] static void RaiseWithCode(int32_t AError, const std::string& AMessage);
  int32_t LastError() const { return FLastError; }

protected:
  template <typename E>
  static E WithCode(int32_t AError, const std::string& AMessage) {
    E e{std::string()};
    e.FLastError = AError;
    e.SetMessage(AMessage);
    return e;
  }

private:
  int32_t FLastError = 0;
};

/// The peer reset the connection (10054), or went away while a send was under way.
VR_DECLARE_EXCEPTION(EVrSocketConnectionReset, EVrSocketError);
/// Nothing listens at the address connected to (10061).
VR_DECLARE_EXCEPTION(EVrSocketConnectionRefused, EVrSocketError);
/// A connect, receive or send took longer than its time-out allowed (10060).
VR_DECLARE_EXCEPTION(EVrSocketTimedOut, EVrSocketError);

} // namespace vorn
