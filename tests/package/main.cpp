// Splits a URI with the installed library and checks the parts: 0 when they are right.
#include <cstdio>

#include "vornlib/core/VrURI.h"

int main() {
  const vorn::TVrURI uri("http://host:8080/docs/a/index.html#top");
  const bool right = uri.Host() == "host" && uri.Port() == "8080" && uri.Path() == "/docs/a/" &&
                     uri.Document() == "index.html" && uri.Fragment() == "top";
  std::printf("%s%s%s %s\n", uri.Path().c_str(), uri.Document().c_str(), right ? "" : " (wrong)", uri.Host().c_str());
  return right ? 0 : 1;
}
