#include "vornlib/http/VrCGIApplication.h"

#include <unistd.h>

#include <exception>

#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPResourceStrings.h"
#include "vornlib/http/VrHTTPResponse.h"

namespace vorn {

// --- application ---

namespace {

// The page in place of one that could not be made or sent, naming the failure as text.
std::unique_ptr<TVrCGIResponse> FailurePage(const std::exception& AFailure) {
  auto response = std::make_unique<TVrCGIResponse>();
  response->SetStatusCode(500);
  const std::string title = HTMLEscape(HTTPStatusText(500));
  response->SetContent("<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
                       HTMLEscape(AFailure.what()) + "</p></body></html>");
  return response;
}

} // namespace

void TVrCGIApplication::HandleRequest(const TStrings& AEnvironment, TStream* AInput, TStream& AOutput) {
  TVrCGIRequest request(AEnvironment, AInput);
  auto response = std::make_unique<TVrCGIResponse>();
  try {
    if (!FFactory) throw EVrCGIError(RSCGINoWebModule);
    std::unique_ptr<TVrWebModule> module = FFactory();
    module->DispatchRequest(request, *response);
  } catch (const std::exception& e) {
    response = FailurePage(e);
  }
  try {
    response->SendResponse(AOutput);
  } catch (const EVrHTTPInvalidHeaderText& e) {
    // Refused before anything was written.
    FailurePage(e)->SendResponse(AOutput);
  }
}

int TVrCGIApplication::Run() {
  TStringList environment;
  TVrCGIRequest::ReadProcessEnvironment(environment);
  THandleStream input(STDIN_FILENO);
  THandleStream output(STDOUT_FILENO);
  try {
    HandleRequest(environment, &input, output);
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

} // namespace vorn
