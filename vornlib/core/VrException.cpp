#include "vornlib/core/VrException.h"

#include "vornlib/core/VrStack.h"

namespace vorn {

void EVrSocketError::RaiseWithCode(int32_t AError, const std::string& AMessage) {
  switch (AError) {
  case Vr_WSAECONNRESET:
    throw WithCode<EVrSocketConnectionReset>(AError, AMessage);
  case Vr_WSAECONNREFUSED:
    throw WithCode<EVrSocketConnectionRefused>(AError, AMessage);
  case Vr_WSAETIMEDOUT:
    throw WithCode<EVrSocketTimedOut>(AError, AMessage);
  default:
    throw WithCode<EVrSocketError>(AError, AMessage);
  }
}

} // namespace vorn
