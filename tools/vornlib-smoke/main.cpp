// Smoke check of the socket stack: prints the stack's name, the local host name and the
// local host's addresses. Exits with 1 when the stack cannot answer.

#include <cstdio>
#include <exception>

#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrStrings.h"

int main() {
  try {
    vorn::TVrComponent component(nullptr); // brings the process's stack to life
    vorn::TVrStack& stack = *vorn::GlobalStack();
    std::printf("Stack: %s (%s)\n", stack.StackVersion().Name().c_str(), stack.StackVersion().Description().c_str());
    std::printf("Host name: %s\n", component.LocalHostName().c_str());
    const vorn::TStrings& addresses = stack.GetLocalAddressList();
    std::printf("Addresses:\n");
    for (int i = 0; i < addresses.Count(); ++i) std::printf("  %s\n", addresses[i].c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornlib-smoke: %s\n", e.what());
    return 1;
  }
}
