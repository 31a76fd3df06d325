#include "programs/formmail-cgi/WebModule1.h"
#include "vornlib/http/VrCGIApplication.h"

int main() {
  vorn::TVrCGIApplication app;
  app.CreateForm<TWebModule1>();
  return app.Run();
}
