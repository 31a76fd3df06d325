/*
 * Runs one web module as a CGI program and returns the application's exit code.
 */
#include "programs/formmail-cgi/WebModule1.h"
#include "vornlib/http/VrCGI.h"

int main() {
  vorn::TVrCGIApplication app;
  app.CreateForm<TWebModule1>();
  return app.Run();
}
