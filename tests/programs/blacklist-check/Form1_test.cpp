/*
 * Checks what the form shows for an address by comparing the complete list of memo lines after a
 * click with the expected one. The fixture creates the form on first use: Form() writes the zone
 * settings, creates the form, then points its resolver at the test server's port. CheckAddress
 * enters the address, clicks the button and reads the memo straight afterwards. Tests that need
 * DNS answers return early when NeedServer() is false.
 */
#include "programs/blacklist-check/Form1.h"

#include <string>
#include <vector>

#include "tests/programs/support/VrDnsFormTest.h"
#include "vornlib/rtl/VrIniFiles.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {
namespace {

// What a TXT record of the test server prints: its raw data keeps the length byte in front.
std::string Bounce(const std::string& AText) {
  // The length goes into a single byte, so the text has to stay below 256 characters. The first
  // RBL text expected below has 41 characters, so its prefix is byte 41, which prints as ")".
  return "Bounce Message: " + std::string(1, static_cast<char>(AText.size())) + AText;
}

class BlacklistCheckTest : public test::TVrDnsFormTest<TForm1> {
protected:
  // The form with the test server's block-list zones in its settings.
  TForm1& Form() {
    if (!FForm) {
      // The settings have to be written before VrCreateForm runs, because the form picks up its
      // zones while it is created. "RBL" becomes "rbl.bl.test".
      TIniFile ini(TForm1::SettingsFileName());
      for (const char* list : {"RBL", "DUL", "RSS", "ORBS"})
        ini.WriteString("Zones", list, LowerCase(list) + ".bl.test");
      FForm = VrCreateForm<TForm1>();
      FForm->VrDNSResolver1->SetPort(Server().Port());
      FForm->txtDNSServer->setText("127.0.0.1");
    }
    return *FForm;
  }
  std::vector<std::string> CheckAddress(const std::string& AAddress) {
    Form().cboList->setEditText(VrToQ(AAddress));
    Form().btnCheckIP->click();
    return test::MemoLines(Form().Memo1);
  }
};

TEST_F(BlacklistCheckTest, TheZonesAreSettingsWithTheListsAsDefaults) {
  // This form is created directly, before Form() has written any zones, so it shows the defaults.
  // Calling Form() first would hide them.
  auto form = VrCreateForm<TForm1>();
  EXPECT_EQ(form->Caption(), "MAPS Demo");
  EXPECT_EQ(form->RBLZone, "blackholes.mail-abuse.org");
  EXPECT_EQ(form->DULZone, "dialups.mail-abuse.org");
  EXPECT_EQ(form->RSSZone, "relays.mail-abuse.org");
  EXPECT_EQ(form->ORBSZone, "relays.orbs.org");
  EXPECT_EQ(form->cboList->currentText(), "127.0.0.2");
  EXPECT_EQ(form->cboList->count(), 9);
  EXPECT_EQ(form->cboList->itemText(1), "127.0.0.3");
  EXPECT_EQ(form->VrDNSResolver1->ReceiveTimeout(), 16000);
  EXPECT_EQ(form->VrDNSResolver1->Port(), 53);
  EXPECT_TRUE(form->Memo2->toPlainText().startsWith("Welcome to the Mail Abuse Prevention System"));
  form.reset();
  EXPECT_EQ(Form().RBLZone, "rbl.bl.test");
  EXPECT_EQ(Form().ORBSZone, "orbs.bl.test");
}

TEST_F(BlacklistCheckTest, ReverseAddressTurnsTheNumbersAround) {
  EXPECT_EQ(TForm1::ReverseAddress("127.0.0.2"), "2.0.0.127");
  EXPECT_EQ(TForm1::ReverseAddress("10.1.2.3 some words"), "3.2.1.10");
  // Missing numbers count as empty parts: "1", "2", "", "" turned around and joined with dots give
  // "..2.1".
  EXPECT_EQ(TForm1::ReverseAddress("1.2"), "..2.1");
}

TEST_F(BlacklistCheckTest, AListedAddressShowsEveryListAndItsBounceMessages) {
  if (!NeedServer()) return;
  EXPECT_EQ(
      CheckAddress("127.0.0.2"),
      (std::vector<std::string>{"Checking 127.0.0.2", "127.0.0.2 is in the MAPS RBL",
                                Bounce("Blocked: see http://rbl.bl.test/127.0.0.2"), "127.0.0.2 is in the MAPS DUL",
                                Bounce("Dial-up: see http://dul.bl.test/127.0.0.2"), "127.0.0.2 is in the MAPS RRS",
                                "127.0.0.2 is in the MAPS RBL", "127.0.0.2 is in ORBS", "------- finished -------"}));
  // Only the DUL holds this address, so a miss in one list must not keep the later lists from
  // being asked and reported.
  EXPECT_EQ(CheckAddress("127.0.0.3"),
            (std::vector<std::string>{"Checking 127.0.0.3", "Not in MAPS RBL", "127.0.0.3 is in the MAPS DUL",
                                      Bounce("Dial-up: see http://dul.bl.test/127.0.0.3"), "Not in MAPS RSS",
                                      "Not in ORBS", "------- finished -------"}));
}

TEST_F(BlacklistCheckTest, AnAddressNoListHoldsAndAMissingServerAreNegative) {
  if (!NeedServer()) return;
  const std::vector<std::string> negative = {"Not in MAPS RBL", "Not in MAPS DUL", "Not in MAPS RSS", "Not in ORBS",
                                             "------- finished -------"};
  auto checking = [&](const std::string& AAddress) {
    std::vector<std::string> lines{"Checking " + AAddress};
    lines.insert(lines.end(), negative.begin(), negative.end());
    return lines;
  };
  // The heading repeats the text as entered, extra words included, although ReverseAddress drops
  // them for the lookup.
  EXPECT_EQ(CheckAddress("10.1.2.3 some words"), checking("10.1.2.3 some words"));
  // Without a server name the outcome reads like four misses: no error line appears and the
  // closing line is still written.
  Form().txtDNSServer->setText("");
  EXPECT_EQ(CheckAddress("127.0.0.2"), checking("127.0.0.2"));
  // An empty address only clears the results.
  EXPECT_EQ(CheckAddress(""), std::vector<std::string>{});
}

} // namespace
} // namespace vorn
