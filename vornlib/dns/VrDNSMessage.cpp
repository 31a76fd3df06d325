#include "vornlib/dns/VrDNSMessage.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "vornlib/dns/VrDNSResourceStrings.h"

namespace vorn {

namespace {

// A uniformly distributed 16-bit word from the kernel's entropy pool.
uint16_t EntropyWord() {
  uint16_t word = 0;
  for (;;) {
    ssize_t got = getrandom(&word, sizeof word, 0);
    if (got == static_cast<ssize_t>(sizeof word)) {
      return word;
    }
    if (got < 0 && errno != EINTR) {
      // No getrandom (very old kernels): random_device reads the same pool.
      std::random_device device;
      return static_cast<uint16_t>(device());
    }
  }
}

// A value from 0 to ABound - 1 without modulo bias.
uint16_t EntropyBelow(uint16_t ABound) {
  const uint32_t limit = 65536u - 65536u % ABound;
  for (;;) {
    uint32_t word = EntropyWord();
    if (word < limit) {
      return static_cast<uint16_t>(word % ABound);
    }
  }
}

[[noreturn]] void RaisePacketSize(int ACheck) { throw EVrDnsResolverError(RSDNSInvalidPacketSize, {ACheck}); }

// Short strings of the record data keep at most 255 characters.
void CutShort(std::string& AText) {
  if (AText.size() > 255) {
    AText.resize(255);
  }
}

void AppendWord(std::string& APacket, uint16_t AValue) {
  APacket.push_back(static_cast<char>(AValue >> 8));
  APacket.push_back(static_cast<char>(AValue & 0xFF));
}

// The labels of AName cut at each "." from the left; an empty part gives a zero length byte,
// a trailing dot adds nothing. The root byte is written by the caller.
void AppendLabels(std::string& APacket, std::string_view AName) {
  while (!AName.empty()) {
    size_t dot = AName.find('.');
    std::string_view part = AName.substr(0, dot);
    APacket.push_back(static_cast<char>(part.size() & 0xFF));
    APacket.append(part);
    AName = dot == std::string_view::npos ? std::string_view() : AName.substr(dot + 1);
  }
}

// The parts of a dotted address in reverse order under in-addr.arpa.
void AppendReverseLabels(std::string& APacket, std::string_view AAddress) {
  std::vector<std::string_view> parts;
  while (!AAddress.empty()) {
    size_t dot = AAddress.find('.');
    parts.push_back(AAddress.substr(0, dot));
    AAddress = dot == std::string_view::npos ? std::string_view() : AAddress.substr(dot + 1);
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    APacket.push_back(static_cast<char>(it->size() & 0xFF));
    APacket.append(*it);
  }
  APacket.append(
      "\x07in-addr\x04"
      "arpa");
}

// A name on the wire holds at most 255 octets (its labels with their length bytes and the
// root byte), a label at most 63: a longer label's length byte would read as a compression
// pointer, and the server would decode another name than the one asked.
constexpr size_t kMaxNameOctets = 255;
constexpr size_t kMaxLabelOctets = 63;

// Refuses the name written from AStart to the end of APacket (the root byte not yet added).
void CheckEncodedName(const std::string& APacket, size_t AStart) {
  for (size_t p = AStart; p < APacket.size(); p += static_cast<uint8_t>(APacket[p]) + 1) {
    if (static_cast<uint8_t>(APacket[p]) > kMaxLabelOctets) throw EVrDnsResolverError(RSDNSLabelTooLong);
  }
  if (APacket.size() - AStart + 1 > kMaxNameOctets) throw EVrDnsResolverError(RSDNSNameTooLong);
}

[[noreturn]] void RaiseObsolete(uint16_t AType) {
  switch (AType) {
  case qtMD:
    throw EVrDnsResolverError(RSDNSMDObsolete);
  case qtMF:
    throw EVrDnsResolverError(RSDNSMFObsolete);
  case qtMAILA:
    throw EVrDnsResolverError(RSDNSMailAObsolete);
  default:
    throw EVrDnsResolverError(RSDNSMailBNotImplemented);
  }
}

// Reads one reply. Positions are 1-based like the checks they are named after; every read
// is preceded by a check that keeps it inside the packet.
class TDecoder {
public:
  explicit TDecoder(std::string_view APacket)
      : FData(reinterpret_cast<const uint8_t*>(APacket.data())), FLen(static_cast<int>(APacket.size())) {}

  int Length() const { return FLen; }
  uint8_t Byte(int APos) const { return FData[APos - 1]; }
  uint16_t Word(int APos) const { return static_cast<uint16_t>(FData[APos - 1] << 8 | FData[APos]); }
  uint32_t Long(int APos) const {
    return static_cast<uint32_t>(FData[APos - 1]) << 24 | static_cast<uint32_t>(FData[APos]) << 16 |
           static_cast<uint32_t>(FData[APos + 1]) << 8 | FData[APos + 2];
  }
  std::string Bytes(int APos, int ACount) const {
    return std::string(reinterpret_cast<const char*>(FData + APos - 1), static_cast<size_t>(ACount));
  }

  // Decodes the name at APos into AName and returns the position after it: after its zero
  // byte, or after the second byte of its first pointer. Any byte of 64 or more starts a
  // pointer. A name that consumes more bytes than the packet holds must revisit some, so
  // its pointers loop: that ends with the packet error.
  int Name(int APos, std::string& AName) const {
    AName.clear();
    int p = APos;
    int saved = 0;
    int budget = FLen;
    size_t octets = 1; // the root byte
    for (;;) {
      if (p > FLen) {
        RaisePacketSize(2);
      }
      while (Byte(p) >= 64) {
        budget -= 2;
        if (p + 1 > FLen || budget < 0) {
          RaisePacketSize(2);
        }
        if (saved == 0) {
          saved = p + 1;
        }
        p = (Byte(p) & 63) * 256 + Byte(p + 1) + 1;
        if (p > FLen) {
          RaisePacketSize(2);
        }
      }
      int n = Byte(p);
      if (n == 0) {
        break;
      }
      budget -= n + 1;
      octets += static_cast<size_t>(n) + 1;
      // A name longer than a name can be is refused like one that leaves the packet.
      if (p + n > FLen || budget < 0 || octets > kMaxNameOctets) {
        RaisePacketSize(3);
      }
      AName.append(reinterpret_cast<const char*>(FData + p), static_cast<size_t>(n));
      AName.push_back('.');
      p += n + 1;
      if (p >= FLen || Byte(p) == 0) {
        break;
      }
    }
    if (!AName.empty() && AName.back() == '.') {
      AName.pop_back();
    }
    if (saved != 0) {
      p = saved;
    }
    return p + 1;
  }

  int Question(int p, TQuestionItem& AItem) const {
    std::string name;
    p = Name(p, name);
    AItem.SetQName(std::move(name));
    if (p > FLen) {
      RaisePacketSize(4);
    }
    if (p + 1 > FLen) {
      RaisePacketSize(5);
    }
    AItem.SetQType(Word(p));
    p += 2;
    if (p > FLen) {
      RaisePacketSize(5);
    }
    if (p + 1 > FLen) {
      RaisePacketSize(6);
    }
    AItem.SetQClass(Word(p));
    return p + 2;
  }

  // ACount records into AList; the section ends early where the packet does.
  int Section(int p, int ACount, TVrDNSResourceList& AList) const {
    std::string name;
    for (int i = 0; i < ACount; ++i) {
      TVrDNSResourceItem& item = *AList.Add();
      p = Name(p, name);
      item.SetRRName(std::move(name));
      // The fixed fields take ten bytes; a record with empty data may end the packet.
      if (p + 9 > FLen) {
        RaisePacketSize(23);
      }
      item.SetRRType(Word(p));
      item.SetRRClass(Word(p + 2));
      item.SetTTL(Long(p + 4));
      item.SetRDLength(Word(p + 8));
      p += 10;
      if (p + item.RDLength() - 1 > FLen) {
        RaisePacketSize(23);
      }
      RData(p, item);
      p += item.RDLength();
      if (p >= FLen) {
        break;
      }
    }
    return p;
  }

private:
  void ShortName(int& q, std::string& AText) const {
    q = Name(q, AText);
    CutShort(AText);
  }

  // Two checks around a four-byte field: fewer than five bytes left at it raises ACheck.
  uint32_t SOAField(int& q, int ACheck, int ANeeded) const {
    if (q + ANeeded - 1 > FLen) {
      RaisePacketSize(ACheck);
    }
    uint32_t value = Long(q);
    q += 4;
    return value;
  }

  std::string CharacterString(int q, int ACheck, int& ANext) const {
    if (q > FLen || q + Byte(q) > FLen) {
      RaisePacketSize(ACheck);
    }
    ANext = q + Byte(q) + 1;
    return Bytes(q + 1, Byte(q));
  }

  void RData(int q, TVrDNSResourceItem& AItem) const {
    TRdata& data = AItem.RData();
    switch (AItem.RRType()) {
    case qtA:
      if (q + 3 > FLen) {
        RaisePacketSize(7);
      }
      data.AddressText = std::to_string(Byte(q)) + '.' + std::to_string(Byte(q + 1)) + '.' +
                         std::to_string(Byte(q + 2)) + '.' + std::to_string(Byte(q + 3));
      break;
    case qtNS:
    case qtName:
    case qtMB:
    case qtMG:
    case qtMR:
    case qtPTR:
      if (Name(q, data.DomainName) - 1 > FLen) {
        RaisePacketSize(8);
      }
      break;
    case qtSOA:
      ShortName(q, data.SOA.MName);
      if (q > FLen) {
        RaisePacketSize(9);
      }
      ShortName(q, data.SOA.RName);
      data.SOA.Serial = SOAField(q, 10, 5);
      data.SOA.Refresh = SOAField(q, 11, 5);
      data.SOA.Retry = SOAField(q, 12, 5);
      data.SOA.Expire = SOAField(q, 13, 5);
      data.SOA.Minimum = SOAField(q, 14, 4);
      break;
    case qtWKS: {
      if (q + 4 > FLen) {
        RaisePacketSize(15);
      }
      data.WKS.Address = Long(q);
      data.WKS.Protocol = Byte(q + 4);
      // Only the record's own bit map bytes, at most eight: a shorter map is zero-filled
      // rather than taken from whatever follows the record.
      int count = std::clamp(AItem.RDLength() - 5, 0, 8);
      for (int i = 0; i < count; ++i) {
        data.WKS.Bitmap[i] = Byte(q + 5 + i);
      }
      break;
    }
    case qtHINFO: {
      int next = 0;
      data.HInfo.CPU = CharacterString(q, 17, next);
      data.HInfo.OS = CharacterString(next, 18, next);
      break;
    }
    case qtMINFO:
      ShortName(q, data.MInfo.RMailBox);
      if (q > FLen) {
        RaisePacketSize(19);
      }
      ShortName(q, data.MInfo.EMailBox);
      if (q - 1 > FLen) {
        RaisePacketSize(20);
      }
      break;
    case qtMX:
      if (q + 1 > FLen) {
        RaisePacketSize(21);
      }
      data.MX.Preference = Word(q);
      if (q + 2 > FLen) {
        RaisePacketSize(22);
      }
      q += 2;
      ShortName(q, data.MX.Exchange);
      break;
    case qtAAAA: {
      // Only a record of exactly sixteen bytes is an address; a shorter one would take its
      // tail from whatever follows it.
      if (AItem.RDLength() != 16 || q + 15 > FLen) {
        RaisePacketSize(24);
      }
      char text[INET6_ADDRSTRLEN];
      data.AddressText = inet_ntop(AF_INET6, FData + q - 1, text, sizeof text) != nullptr ? text : "";
      break;
    }
    case qtSRV: {
      if (AItem.RDLength() < 7 || q + 6 > FLen) {
        RaisePacketSize(25);
      }
      data.SRV.Priority = Word(q);
      data.SRV.Weight = Word(q + 2);
      data.SRV.Port = Word(q + 4);
      int next = q + 6;
      ShortName(next, data.SRV.Target);
      if (next - 1 > FLen) {
        RaisePacketSize(26);
      }
      break;
    }
    case qtMD:
    case qtMF:
    case qtMAILA:
    case qtMAILB:
      RaiseObsolete(AItem.RRType());
    default:
      // NULL, TXT, AXFR, "*", OPT and every type without a layout here: the bytes as they
      // came, so that nothing of the reply is lost.
      AItem.SetRawData(Bytes(q, AItem.RDLength()));
      break;
    }
  }

  const uint8_t* FData;
  int FLen;
};

// An OPT record belongs to the additional section only; in another it is a forgery or a
// broken server, never an answer.
void RefuseOpt(const TVrDNSResourceList& AList, int AFrom) {
  for (int i = AFrom; i < AList.Count(); ++i) {
    if (AList.Items(i)->RRType() == qtOPT) {
      throw EVrDnsResolverError(RSDNSMisplacedOpt);
    }
  }
}

} // namespace

// --- header ---

TVrDNSHeader::TVrDNSHeader() : FID(EntropyBelow(10000)) {}

void TVrDNSHeader::Clear() {
  FFlags = 0;
  FQDCount = 0;
  FANCount = 0;
  FNSCount = 0;
  FARCount = 0;
}

void TVrDNSHeader::SetQr(bool AValue) { FFlags = AValue ? (FFlags | 0x8000) : (FFlags & 0x7FFF); }

void TVrDNSHeader::SetOpCode(uint16_t AValue) {
  FFlags = static_cast<uint16_t>((FFlags & ~0x7800) | ((AValue & 0x0F) << 11));
}

void TVrDNSHeader::SetRD(bool AValue) { FFlags = AValue ? (FFlags | 0x0100) : (FFlags & ~0x0100); }

// --- questions ---

void TQuestionItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TQuestionItem*>(ASource)) {
    FQClass = source->FQClass;
    FQName = source->FQName;
    FQType = source->FQType;
    return;
  }
  TCollectionItem::Assign(ASource);
}

TVrDNSQuestionList::TVrDNSQuestionList()
    : TCollection([](TCollection* ACollection) { return new TQuestionItem(ACollection); }) {}

TQuestionItem* TVrDNSQuestionList::Add() { return static_cast<TQuestionItem*>(TCollection::Add()); }

TQuestionItem* TVrDNSQuestionList::Items(int AIndex) const {
  return static_cast<TQuestionItem*>(TCollection::Items(AIndex));
}

// --- texts ---

std::string QueryTypeName(uint16_t AType) {
  switch (AType) {
  case qtA:
    return "A";
  case qtNS:
    return "NS";
  case qtMD:
    return "MD";
  case qtMF:
    return "MF";
  case qtName:
    return "NAME";
  case qtSOA:
    return "SOA";
  case qtMB:
    return "MB";
  case qtMG:
    return "MG";
  case qtMR:
    return "MR";
  case qtNull:
    return "NULL";
  case qtWKS:
    return "WKS";
  case qtPTR:
    return "PTR";
  case qtHINFO:
    return "HINFO";
  case qtMINFO:
    return "MINFO";
  case qtMX:
    return "MX";
  case qtTXT:
    return "TXT";
  case qtAXFR:
    return "AXFR";
  case qtMAILB:
    return "MAILB";
  case qtMAILA:
    return "MAILA";
  case qtStar:
    return "*";
  default:
    return std::to_string(AType);
  }
}

std::string RecordTypeName(uint16_t AType) {
  switch (AType) {
  case qtAAAA:
    return "AAAA";
  case qtSRV:
    return "SRV";
  case qtOPT:
    return "OPT";
  default:
    return QueryTypeName(AType);
  }
}

std::string QueryClassName(uint16_t AClass) {
  switch (AClass) {
  case 1:
    return "IN";
  case 2:
    return "CS";
  case 3:
    return "CH";
  case 4:
    return "HS";
  case 15:
    return "MX";
  default:
    return std::to_string(AClass);
  }
}

std::string ResponseCodeText(uint16_t ACode) {
  static const TVrResourceString* const texts[] = {&RSDNSRCodeNoError,        &RSDNSRCodeFormatError,
                                                   &RSDNSRCodeServerError,    &RSDNSRCodeNameError,
                                                   &RSDNSRCodeNotImplemented, &RSDNSRCodeRefused};
  return LoadResString(ACode < 6 ? *texts[ACode] : RSDNSRCodeUnknown);
}

std::string ResolverErrorText(int AKind, int ANumber) {
  static const TVrResourceString* const texts[] = {&RSDNSInvalidQueryCount, &RSDNSInvalidPacketSize,
                                                   &RSDNSPacketTooSmall4,   &RSDNSInvalidHeaderID,
                                                   &RSDNSPacketTooSmall12,  &RSDNSPacketTooSmall};
  if (AKind < 1 || AKind > 6) {
    return std::string();
  }
  return Format(LoadResString(*texts[AKind - 1]), {ANumber});
}

// --- codec ---

uint16_t NewDNSQueryID() { return EntropyBelow(62000); }

std::string BuildDNSQuery(TVrDNSHeader& AHeader, const TVrDNSQuestionList& AQuestions, uint16_t AEdnsUDPSize) {
  AHeader.SetID(NewDNSQueryID());
  AHeader.SetQDCount(static_cast<uint16_t>(AQuestions.Count()));
  AHeader.SetARCount(AEdnsUDPSize > 0 ? 1 : 0);
  if (AQuestions.Count() == 0) {
    throw EVrDnsResolverError(RSDNSInvalidQueryCount, {1});
  }
  std::string packet;
  packet.reserve(12 + 32 * static_cast<size_t>(AQuestions.Count()));
  AppendWord(packet, AHeader.ID());
  AppendWord(packet, AHeader.Flags());
  AppendWord(packet, AHeader.QDCount());
  packet.append(4, '\0');
  AppendWord(packet, AHeader.ARCount());
  for (int i = 0; i < AQuestions.Count(); ++i) {
    const TQuestionItem& question = *AQuestions.Items(i);
    // Every character takes an octet on the wire: a longer text need not be written to be
    // refused.
    if (question.QName().size() > kMaxNameOctets) throw EVrDnsResolverError(RSDNSNameTooLong);
    const size_t nameStart = packet.size();
    switch (question.QType()) {
    case qtMD:
    case qtMF:
    case qtMAILA:
      RaiseObsolete(question.QType());
    case qtPTR:
      AppendReverseLabels(packet, question.QName());
      break;
    default:
      // Every other type, known here or not, asks for the name given.
      AppendLabels(packet, question.QName());
      break;
    }
    CheckEncodedName(packet, nameStart);
    packet.push_back('\0');
    AppendWord(packet, question.QType());
    AppendWord(packet, question.QClass());
  }
  if (AEdnsUDPSize > 0) {
    // The OPT pseudo-record: root owner, the payload size as its class, extended code,
    // version 0 and flags 0 as its TTL, no options.
    packet.push_back('\0');
    AppendWord(packet, qtOPT);
    AppendWord(packet, AEdnsUDPSize);
    packet.append(6, '\0');
  }
  return packet;
}

bool IsDNSReplyTo(std::string_view AReply, std::string_view AQuery) {
  const auto byte = [](std::string_view AText, size_t APos) { return static_cast<uint8_t>(AText[APos]); };
  const auto word = [&](std::string_view AText, size_t APos) { return byte(AText, APos) << 8 | byte(AText, APos + 1); };
  if (AQuery.size() < 12 || AReply.size() < 12) return false;
  if (word(AReply, 0) != word(AQuery, 0)) return false;                // identifier
  if ((byte(AReply, 2) & 0x80) == 0) return false;                     // a query, not a response
  if (((byte(AReply, 2) ^ byte(AQuery, 2)) & 0x78) != 0) return false; // opcode
  const int questions = word(AQuery, 4);
  if (word(AReply, 4) == 0 && (byte(AReply, 3) & 0x0F) != 0) return true;
  if (word(AReply, 4) != questions) return false;
  // The question section as sent: labels up to the root byte, then type and class.
  size_t p = 12;
  for (int i = 0; i < questions; ++i) {
    for (;;) {
      if (p >= AQuery.size() || p >= AReply.size()) return false;
      const uint8_t length = byte(AQuery, p);
      if (byte(AReply, p) != length) return false;
      ++p;
      if (length == 0) break;
      if (p + length > AQuery.size() || p + length > AReply.size()) return false;
      for (size_t end = p + length; p < end; ++p) {
        if (std::tolower(byte(AReply, p)) != std::tolower(byte(AQuery, p))) return false;
      }
    }
    if (p + 4 > AQuery.size() || p + 4 > AReply.size() || AReply.substr(p, 4) != AQuery.substr(p, 4)) return false;
    p += 4;
  }
  return true;
}

int ParseDNSReply(std::string_view APacket, int AQueryLength, TVrDNSReply AReply) {
  TDecoder decoder(APacket);
  const int length = decoder.Length();
  TVrDNSHeader& header = AReply.Header;
  if (length < 4) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall4, {28});
  }
  if (decoder.Word(1) != header.ID()) {
    throw EVrDnsResolverError(RSDNSInvalidHeaderID, {header.ID()});
  }
  header.SetFlags(decoder.Word(3));
  if (header.RCode() != 0) {
    throw EVrDnsResolverError(ResponseCodeText(header.RCode()));
  }
  if (length < 12) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall12, {29});
  }
  header.SetQDCount(decoder.Word(5));
  header.SetANCount(decoder.Word(7));
  header.SetNSCount(decoder.Word(9));
  header.SetARCount(decoder.Word(11));
  if (length < AQueryLength) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall, {30});
  }
  int p = 13;
  for (int i = 0; i < header.QDCount(); ++i) {
    p = decoder.Question(p, *AReply.Questions.Add());
  }
  const int answersBefore = AReply.Answers.Count();
  const int authorityBefore = AReply.Authority.Count();
  if (p >= length && (header.ANCount() != 0 || header.NSCount() != 0 || header.ARCount() != 0)) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall, {31});
  }
  p = decoder.Section(p, header.ANCount(), AReply.Answers);
  if (p >= length && (header.NSCount() != 0 || header.ARCount() != 0)) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall, {32});
  }
  p = decoder.Section(p, header.NSCount(), AReply.Authority);
  RefuseOpt(AReply.Answers, answersBefore);
  RefuseOpt(AReply.Authority, authorityBefore);
  if (p >= length && header.ARCount() != 0) {
    throw EVrDnsResolverError(RSDNSPacketTooSmall, {33});
  }
  const int additionalBefore = AReply.Additional.Count();
  p = decoder.Section(p, header.ARCount(), AReply.Additional);
  TVrDNSEdns edns;
  for (int i = additionalBefore; i < AReply.Additional.Count(); ++i) {
    const TVrDNSResourceItem& item = *AReply.Additional.Items(i);
    if (item.RRType() != qtOPT) {
      continue;
    }
    // RFC 6891 allows one, with the root as its owner; anything else is not the server's
    // word on its limits.
    if (edns.Present || !item.RRName().empty()) {
      throw EVrDnsResolverError(RSDNSMisplacedOpt);
    }
    edns.Present = true;
    edns.UDPSize = item.RRClass();
    edns.ExtendedRCode = static_cast<uint8_t>(item.TTL() >> 24);
    edns.Version = static_cast<uint8_t>(item.TTL() >> 16);
    edns.Flags = static_cast<uint16_t>(item.TTL());
    edns.Options = item.RawData();
  }
  if (AReply.Edns != nullptr) {
    *AReply.Edns = edns;
  }
  if (edns.ExtendedRCode != 0) {
    throw EVrDnsResolverError(ResponseCodeText(edns.FullRCode(header.RCode())));
  }
  return p;
}

} // namespace vorn
