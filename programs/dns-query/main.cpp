/*
 * Creates the application and its resolver form, then returns Run's result.
 */
#include "programs/common/VrApplication.h"
#include "programs/dns-query/ResolverForm.h"

int main(int argc, char** argv) {
  vorn::TVrApplication app(argc, argv, "dns-query");
  app.CreateForm<TResolverForm>();
  return app.Run();
}
