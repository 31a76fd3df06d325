#include "programs/formmail-cgi/WebModule1.h"

#include <exception>

#include "programs/common/VrProgramResourceStrings.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/http/VrHTTPServer.h"
#include "vornlib/rtl/VrStrUtils.h"

using namespace vorn;

namespace {

constexpr const char* kHomePage = "http://www.vorn.example/";

// Appends to the producer's template without clearing it, so a second call on the same producer
// would add to the first page instead of replacing it.
void SetTemplate(TVrPageProducer& AProducer, std::initializer_list<std::string> ALines) {
  for (const std::string& line : ALines) AProducer.HTMLDoc().Add(line);
}

// The TLS choice a word of FORMMAIL_SMTP_TLS names (unset or empty: none); false for a word
// that names none, which must not quietly become "none" and send a password in clear.
bool TLSChoice(const std::string& AWord, TVrUseTLS& AValue) {
  const std::string word = Trim(AWord);
  if (word.empty() || SameText(word, "none")) AValue = TVrUseTLS::utNoTLS;
  else if (SameText(word, "starttls")) AValue = TVrUseTLS::utStartTLS;
  else if (SameText(word, "implicit")) AValue = TVrUseTLS::utImplicitTLS;
  else return false;
  return true;
}

// A field's value as typed, and whether it is blank (empty once trimmed).
std::string Field(const TStrings& AFields, const std::string& AName, bool& ABlank) {
  // Only the blank test trims; the value goes back as typed. Two spaces come back as two spaces
  // with ABlank true, and " a " keeps its spaces with ABlank false.
  const std::string value = AFields.Values(AName);
  ABlank = Trim(value).empty();
  return value;
}

} // namespace

TWebModule1::TWebModule1(TComponent* AOwner) : TVrWebModule(AOwner), FFields(std::make_unique<TStringList>()) {
  SetName("WebModule1");
  VrSMTP = new TVrSMTP(this);
  VrSMTP->SetName("VrSMTP");
  VrMessage = new TVrMessage(this);
  VrMessage->SetName("VrMessage");

  pgeError = new TVrPageProducer(this);
  pgeError->SetName("pgeError");
  SetTemplate(*pgeError, {
                             R"(<html><head><title> Oops ! </title></head>)",
                             R"(<body>)",
                             "",
                             R"(<h1><font color = "Red">Error !</h1>)",
                             R"(<p>)",
                             R"(<#ERROR_MSG>)",
                             "",
                             R"(</body>)",
                             R"(</html>)",
                         });
  pgeError->OnHTMLTag = [this](TObject* ASender, const std::string& ATag, TStrings& AParams, std::string& AText) {
    pgeErrorHTMLTag(ASender, ATag, AParams, AText);
  };

  pgeForm = new TVrPageProducer(this);
  pgeForm->SetName("pgeForm");
  SetTemplate(
      *pgeForm,
      {
          R"(<html><head><title>VORN CGI Mailer Demo</title></head>)",
          R"(<body>)",
          "",
          R"(<basefont face="Tahoma, Arial">)",
          "",
          R"(<p>)",
          std::string(R"(<h2><font color= "maroon">Welcome to the <a href=")") + kHomePage +
              R"(">VORN</a> CGI Mailer demo</h2>)",
          R"(<p>)",
          "",
          R"(<form action = "<#SCRIPT>" method="post">)",
          "",
          R"(<table border="1" bgcolor="#cc9999"><tr><td>)",
          R"(<table border="0" align=center>)",
          R"(<tr><td>Sender email:</td><td><input type="text" name="sender" size="30"></td></tr>)",
          R"(<tr><td>To email:</td><td><input type="text" name="too" size="30"></td></tr>)",
          R"(<tr><td>Subject:</td><td><input type="text" name="subject" size="50"></td></tr>)",
          R"(<tr><td valign="top">Message body:</td><td><textarea name="body" cols="50" rows="10"></textarea></td></tr>)",
          R"(<tr><td colspan="2"><hr></td></tr>)",
          R"(<tr><td>SMTP Host:</td><td><input type="text" name="host" size="50"></td></tr>)",
          R"(<tr><td>SMTP Username:</td><td><input type="text" name="user" size="50"></td></tr>)",
          R"(<tr><td colspan="2" align="left"><input type="submit" value="Send mail !"></td></tr>)",
          R"(</table>)",
          R"(</td></tr></table>)",
          "",
          R"(<p>)",
          R"(</form>)",
          R"(</body>)",
          R"(</html>)",
      });
  pgeForm->OnHTMLTag = [this](TObject* ASender, const std::string& ATag, TStrings& AParams, std::string& AText) {
    pgeFormHTMLTag(ASender, ATag, AParams, AText);
  };

  pgeSuccess = new TVrPageProducer(this);
  pgeSuccess->SetName("pgeSuccess");
  SetTemplate(*pgeSuccess, {
                               R"(<html><head><title> Success ! </title></head>)",
                               R"(<body>)",
                               "",
                               R"(<h1><font color = "Green">Wahoo!!!</h1>)",
                               R"(<p>)",
                               R"(Message sent successfully !)",
                               R"(<p>)",
                               std::string(R"(Gooooooooooooo  <a href=")") + kHomePage + R"(">VORN</a> !)",
                               R"(</body>)",
                               R"(</html>)",
                           });

  actMain = Actions().Add();
  actMain->SetName("actMain");
  actMain->SetDefault(true);
  actMain->OnAction = [this](TObject* ASender, TVrCGIRequest& ARequest, TVrCGIResponse& AResponse, bool& AHandled) {
    WebModule1actMainAction(ASender, ARequest, AResponse, AHandled);
  };
}

TWebModule1::~TWebModule1() = default;

// The items build on the "<ul>" set by the action, and pgeErrorHTMLTag supplies the closing
// "</ul>". Text that comes from the user or a server must be passed through HTMLEscape by the
// caller.
void TWebModule1::AddError(const std::string& AText) { FErrorText += "\n<li>" + AText; }

// Needs FRequest, so it may be called only once the action has set it. With the setting
// "a.example,b.example", a typed " B.Example " matches the second entry, because the typed name is
// trimmed and SameText ignores case.
bool TWebModule1::HostAllowed(const std::string& AHost) const {
  TStringList allowed;
  SplitCommaList(allowed, FRequest->Variable("FORMMAIL_SMTP_HOSTS"));
  if (allowed.Count() == 0) return true;
  for (int i = 0; i < allowed.Count(); ++i)
    if (SameText(allowed[i], Trim(AHost))) return true;
  return false;
}

void TWebModule1::WebModule1actMainAction(TObject* /*Sender*/, TVrCGIRequest& Request, TVrCGIResponse& Response,
                                          bool& Handled) {
  Handled = true;
  FRequest = &Request;
  FErrorText = "<ul>";
  FFields->Clear();
  const std::string method = Request.Method();
  if (method == "GET") {
    // Fields in a query never send mail: the form is shown.
    Response.SetContent(pgeForm->Content());
    return;
  }
  if (method != "POST") {
    Response.SetContent(pgeError->Content());
    return;
  }
  try {
    FFields->Assign(&Request.ContentFields());
  } catch (const EVrCGIError& e) {
    AddError(HTMLEscape(e.what()));
    Response.SetContent(pgeError->Content());
    return;
  }
  if (FFields->Count() == 0) {
    Response.SetContent(pgeForm->Content());
    return;
  }

  bool blank = false;
  const std::string sender = Field(*FFields, "Sender", blank);
  if (!blank) {
    VrMessage->Sender().SetAddress(sender);
    VrMessage->From().SetAddress(sender);
  } else {
    AddError("Cannot send without sender information ->->");
  }
  const std::string too = Field(*FFields, "Too", blank);
  if (!blank) VrMessage->Recipients().SetEMailAddresses(too);
  else AddError("Cannot send without recipient <i>(to)</i> information ->->");
  const std::string body = Field(*FFields, "Body", blank);
  if (!blank) {
    TStringList lines;
    lines.SetText(body);
    VrMessage->Body().AddStrings(lines);
  } else {
    AddError("Ahhh come on ->->-> how about some text in the message? ->->");
  }
  const std::string subject = Field(*FFields, "Subject", blank);
  VrMessage->SetSubject(blank ? std::string("<no subject>") : subject);
  const std::string host = Field(*FFields, "Host", blank);
  if (blank) AddError("You must fill in the SMTP host name!");
  else if (!HostAllowed(host)) AddError(HTMLEscape(Format(LoadResString(RSFormMailHostNotAllowed), {host})));
  else VrSMTP->SetHost(host);
  const std::string user = Field(*FFields, "user", blank);
  if (!blank) VrSMTP->SetUserId(user);
  else AddError("You must fill in the SMTP user name!");

  TVrUseTLS tls = TVrUseTLS::utNoTLS;
  const std::string tlsWord = Request.Variable("FORMMAIL_SMTP_TLS");
  if (!TLSChoice(tlsWord, tls)) AddError(HTMLEscape(Format(LoadResString(RSMailerBadTLSChoice), {tlsWord})));

  if (FErrorText != "<ul>") {
    Response.SetContent(pgeError->Content());
    return;
  }
  VrSMTP->SetUseTLS(tls);
  if (const std::string ca = Request.Variable("FORMMAIL_SMTP_CA"); !ca.empty())
    VrSMTP->TLS().SSLOptions().SetRootCertFile(ca);
  if (const std::string account = Request.Variable("FORMMAIL_SMTP_USER"); !account.empty()) {
    VrSMTP->SetAuthenticationType(TAuthenticationType::atAuto);
    VrSMTP->SetUserId(account);
    VrSMTP->SetPassword(Request.Variable("FORMMAIL_SMTP_PASSWORD"));
  }
  try {
    VrSMTP->SetPort(StrToIntDef(Request.Variable("FORMMAIL_SMTP_PORT"), 25));
    // A server that accepts and then stays silent must not hold the request for ever.
    VrSMTP->SetReplyTimeOut(StrToIntDef(Request.Variable("FORMMAIL_REPLY_TIMEOUT"), kDefaultReplyTimeOut));
    VrSMTP->Connect();
    VrSMTP->Send(*VrMessage);
    VrSMTP->Disconnect();
    Response.SetContent(pgeSuccess->Content());
  } catch (const std::exception& e) {
    AddError(HTMLEscape(e.what()));
    Response.SetContent(pgeError->Content());
  }
}

void TWebModule1::pgeErrorHTMLTag(TObject* /*Sender*/, const std::string& TagString, TStrings& /*TagParams*/,
                                  std::string& ReplaceText) {
  if (SameText(TagString, "ERROR_MSG")) ReplaceText = FErrorText + "</ul>";
}

void TWebModule1::pgeFormHTMLTag(TObject* /*Sender*/, const std::string& TagString, TStrings& /*TagParams*/,
                                 std::string& ReplaceText) {
  if (FRequest == nullptr) return;
  // The script's own path, without scheme or host: a server may take its name from the
  // request's Host header (lighttpd does), which the client chose.
  if (SameText(TagString, "SCRIPT")) ReplaceText = HTMLEscape(FRequest->ScriptName());
}
