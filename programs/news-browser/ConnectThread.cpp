#include "programs/news-browser/ConnectThread.h"

#include <exception>

#include "programs/common/VrForms.h"
#include "vornlib/protocols/VrNNTP.h"

using namespace vorn;

TVrConnectThread::~TVrConnectThread() { WaitFor(); }

void TVrConnectThread::Execute() {
  ErrorMessage.clear();
  // Nothing may leave the thread: the window learns of every failure from ErrorMessage.
  try {
    Client->Connect();
  } catch (...) {
    ErrorMessage = VrExceptionMessage(std::current_exception());
    if (ErrorMessage.empty()) ErrorMessage = "Unknown exception.";
  }
  Done.SetEvent();
  if (OnDone) OnDone();
}
