/*
 * Serves Qt's pending events once per call, and does nothing while no Qt application object
 * exists.
 */
#include "programs/common/VrAntiFreeze.h"

#include <QCoreApplication>

namespace vorn {

void TVrAntiFreeze::Process() {
  if (QCoreApplication::instance() == nullptr) return;
  if (ApplicationHasPriority()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  else QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
}

} // namespace vorn
