/*
 * Holds the one unowned pointer to the running program's context, null until installed.
 */
#include "programs/common/VrProgramContext.h"

namespace vorn {

namespace {
IVrProgramContext* gContext = nullptr;
} // namespace

IVrProgramContext* ProgramContext() { return gContext; }

void SetProgramContext(IVrProgramContext* AContext) { gContext = AContext; }

} // namespace vorn
