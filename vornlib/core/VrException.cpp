#include "vornlib/core/VrException.h"

// The exception classes are header-only; this unit anchors the header in the library so
// that it is compiled on its own.
namespace vorn {}
