#pragma once
// DNS block lists: an IPv4 address is listed when "<address>.<zone>" has an A record, and a
// TXT record there says why. Most lists write the address with its numbers reversed
// ("2.0.0.127" for 127.0.0.2); some take it as written.

#include <string>
#include <vector>

#include "vornlib/dns/VrDNSResolver.h"

namespace vorn {

/// "a.b.c.d" as "d.c.b.a": the four dot-separated fields in reverse order, anything from a
/// blank in the fourth on dropped. Missing fields stay empty ("1.2" gives "..2.1").
std::string ReverseIPv4Octets(const std::string& AAddress);

/// How one list is asked.
struct TVrBlockList {
  /// The zone the list publishes under ("rbl.example.org").
  std::string Zone;
  /// The address's numbers reversed in the name asked, or the address as given.
  bool Reversed = true;
  /// A TXT question follows the A question.
  bool AskText = true;
};

/// The name a list is asked for AAddress: the address (reversed when the list wants it),
/// a dot and the zone.
std::string BlockListQueryName(const std::string& AAddress, const TVrBlockList& AList);

/// What a list said of an address.
struct TVrBlockListAnswer {
  /// The A records of the answer: listed when there is one or more.
  int Addresses = 0;
  /// The raw data of each TXT record of the answer, in order (each character-string with
  /// its length byte in front). Empty unless the list is asked for text.
  std::vector<std::string> Texts;
  /// A question could not be asked or was refused (a name error is how a list says "not
  /// listed"); what came before it stays in Addresses and Texts.
  bool Failed = false;
  /// The message of that failure.
  std::string Failure;

  bool Listed() const { return Addresses > 0; }
};

/// Asks AResolver's server (its Host and Port) about AAddress on AList: an A question,
/// then a TXT question when the list has text. Never throws for a failing lookup: it is
/// reported in the answer. Blocks for up to the resolver's time-out per question.
TVrBlockListAnswer CheckBlockList(TVrDNSResolver& AResolver, const std::string& AAddress, const TVrBlockList& AList);

} // namespace vorn
