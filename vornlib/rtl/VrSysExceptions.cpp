#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

// Defined here so that the class's virtual table and type information live in this unit.
Exception::~Exception() = default;

} // namespace vorn
