#pragma once
// formmail-cgi's web module, made anew for each request. A request without form fields gets
// the mail form; a posted form is checked, filled into VrMessage and sent through VrSMTP to
// the SMTP host typed, and answered with the success page, or with the error page listing
// what was missing or what the mail server said.
//
// Settings, read from the environment (the web server's, e.g. lighttpd's setenv module):
//   FORMMAIL_SMTP_HOSTS     comma-separated host names the form may send through; unset or
//                           empty: any host typed.
//   FORMMAIL_SMTP_PORT      the SMTP port of those hosts (default 25).
//   FORMMAIL_REPLY_TIMEOUT  how long the SMTP server may stay silent, in ms (default 60000).
//   FORMMAIL_SMTP_TLS       none (the default), starttls (STARTTLS, never fallen back from:
//                           usually port 587) or implicit (TLS from the first byte: 465).
//   FORMMAIL_SMTP_CA        the roots the server's certificate is checked against; unset or
//                           empty: the system's.
//   FORMMAIL_SMTP_USER      the account to log in with (PLAIN or LOGIN, as offered); unset
//   FORMMAIL_SMTP_PASSWORD  or empty: no login. Only these log in: the form's user name field
//                           never chooses the account.

#include <memory>
#include <string>

#include "vornlib/http/VrCGI.h"
#include "vornlib/http/VrPageProducer.h"
#include "vornlib/http/VrWebModule.h"
#include "vornlib/mail/VrMessage.h"
#include "vornlib/mail/VrSMTP.h"

class TWebModule1 : public vorn::TVrWebModule {
public:
  explicit TWebModule1(vorn::TComponent* AOwner);
  ~TWebModule1() override;

  static constexpr int kDefaultReplyTimeOut = 60000;

  // Owned by the module.
  vorn::TVrSMTP* VrSMTP;
  vorn::TVrMessage* VrMessage;
  vorn::TVrPageProducer* pgeError;
  vorn::TVrPageProducer* pgeForm;
  vorn::TVrPageProducer* pgeSuccess;
  vorn::TVrWebActionItem* actMain;

  /// Serves every request. Only a POST sends mail; a GET shows the form, whatever its query
  /// holds, so that a link or an image on another page cannot send mail through it. Every
  /// failure ends in the error page: the missing fields in order, or the one failure that
  /// stopped the sending (the request body, or the SMTP host, refused or silent).
  void WebModule1actMainAction(vorn::TObject* Sender, vorn::TVrCGIRequest& Request, vorn::TVrCGIResponse& Response,
                               bool& Handled);
  /// ERROR_MSG: the error list, closed.
  void pgeErrorHTMLTag(vorn::TObject* Sender, const std::string& TagString, vorn::TStrings& TagParams,
                       std::string& ReplaceText);
  /// SCRIPT: where the form posts to, the script's own path, escaped.
  void pgeFormHTMLTag(vorn::TObject* Sender, const std::string& TagString, vorn::TStrings& TagParams,
                      std::string& ReplaceText);

private:
  // Appends one item to the error list; AText is markup.
  void AddError(const std::string& AText);
  // Whether FORMMAIL_SMTP_HOSTS lets the form send through AHost.
  bool HostAllowed(const std::string& AHost) const;

  std::string FErrorText;
  std::unique_ptr<vorn::TStringList> FFields;
  vorn::TVrCGIRequest* FRequest = nullptr;
};
