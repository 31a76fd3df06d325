#include "vornlib/core/VrBaseComponent.h"

// The base component is header-only; this unit compiles the header on its own.
namespace vorn {}
