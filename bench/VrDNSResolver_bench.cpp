// The DNS message codec against ldns in the same run: building one MX query from its name,
// and decoding one reply of ten A and ten MX records with name compression into records
// (and freeing them again).

#include <ldns/ldns.h>

#include <cstdint>
#include <string>

#include "bench/VrBenchRatio.h"
#include "vornlib/dns/VrDNSResolver.h"

namespace {

// Times two DNS jobs on both libraries and registers one throughput ratio for each. The decoding
// benchmarks share one handmade packet, which Reply assembles through Word on first use and then
// keeps, so both sides parse identical bytes. Each of them first decodes the packet once outside
// the timed loop and checks the record counts, so a broken decoder is reported as an error instead
// of yielding a figure.
constexpr uint16_t kReplyID = 0x4A2F;

// Appends the low 16 bits of AValue in network order, high byte first: 3600 (0x0E10) becomes 0E
// 10.
void Word(std::string& APacket, uint32_t AValue) {
  APacket.push_back(static_cast<char>(AValue >> 8));
  APacket.push_back(static_cast<char>(AValue));
}

// The reply to "example.test MX": ten MX answers whose exchanges are "mxN" + a pointer to the
// question name, and ten additional A records whose owners point at those exchanges.
const std::string& Reply() {
  static const std::string reply = [] {
    std::string p;
    // ID, flags (response, authoritative, recursion desired and available, no error), then the
    // counts: 1 question, 10 answers, 0 authority, 10 additional.
    for (uint32_t w : {uint32_t{kReplyID}, 0x8580u, 1u, 10u, 0u, 10u}) {
      Word(p, w);
    }
    // The literal is split after \x07 because the "e" of "example" would otherwise be read as
    // another hex digit. The explicit length, 1+7+1+4+1 = 14, keeps the terminating zero byte.
    p += std::string(
        "\x07"
        "example\x04"
        "test\x00",
        14);
    Word(p, 15);
    Word(p, 1);
    std::vector<uint16_t> exchanges;
    for (int i = 0; i < 10; ++i) {
      // A pointer to offset 12, where the question name starts right after the 12-byte header.
      p += std::string("\xC0\x0C", 2);
      Word(p, 15);
      Word(p, 1);
      Word(p, 0);
      Word(p, 3600);
      // Data length 8: preference, label length byte, "mxN", pointer.
      Word(p, 2 + 1 + 3 + 2);
      Word(p, static_cast<uint32_t>(10 * (i + 1)));
      // Taken after the preference, so it is the offset of the name itself: 44 for the first
      // record, 20 more for each following one.
      exchanges.push_back(static_cast<uint16_t>(p.size()));
      p += std::string("\x03mx") + static_cast<char>('0' + i) + std::string("\xC0\x0C", 2);
    }
    for (int i = 0; i < 10; ++i) {
      // The top two bits mark a pointer, the other 14 hold the offset: 44 gives C0 2C.
      p.push_back(static_cast<char>(0xC0 | exchanges[i] >> 8));
      p.push_back(static_cast<char>(exchanges[i] & 0xFF));
      Word(p, 1);
      Word(p, 1);
      Word(p, 0);
      Word(p, 3600);
      Word(p, 4);
      p += std::string("\xC0\x00\x02", 3) + static_cast<char>(i + 1);
    }
    return p;
  }();
  return reply;
}

void BM_VornBuildQuery(benchmark::State& AState) {
  vorn::TVrDNSHeader header;
  vorn::TVrDNSQuestionList questions;
  header.SetRD(true);
  vorn::TQuestionItem* q = questions.Add();
  q->SetQType(vorn::qtMX);
  q->SetQClass(1);
  for (auto _ : AState) {
    // Set inside the loop so that each pass starts from the name, as the ldns side does.
    q->SetQName("example.test");
    std::string packet = vorn::BuildDNSQuery(header, questions);
    benchmark::DoNotOptimize(packet.data());
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_VornBuildQuery);

void BM_LdnsBuildQuery(benchmark::State& AState) {
  for (auto _ : AState) {
    ldns_pkt* query = nullptr;
    ldns_pkt_query_new_frm_str(&query, "example.test", LDNS_RR_TYPE_MX, LDNS_RR_CLASS_IN, LDNS_RD);
    ldns_pkt_set_random_id(query);
    uint8_t* wire = nullptr;
    size_t size = 0;
    ldns_pkt2wire(&wire, query, &size);
    benchmark::DoNotOptimize(wire);
    LDNS_FREE(wire);
    ldns_pkt_free(query);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_LdnsBuildQuery);

// The resolver's own decoding step: ParseAnswers clears the lists and decodes AnswerPacket.
void BM_VornDecodeReply(benchmark::State& AState) {
  vorn::TVrDNSResolver resolver(nullptr);
  resolver.SetAnswerPacket(Reply());
  resolver.DNSHeader().SetID(kReplyID);
  resolver.ParseAnswers();
  // The last records are checked by content too, since their names resolve only through the
  // pointers; index 9 has preference 10 * (9 + 1) = 100.
  if (resolver.Answers().Count() != 10 || resolver.Additional().Count() != 10 ||
      resolver.Answers().GetDNSMxExchangeNameEx(9) != "  100 mx9.example.test" ||
      resolver.Additional().Items(9)->RRName() != "mx9.example.test") {
    AState.SkipWithError("the reply did not decode as built");
    return;
  }
  for (auto _ : AState) {
    resolver.ParseAnswers();
    benchmark::DoNotOptimize(resolver.Answers().Count());
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(Reply().size()));
}
BENCHMARK(BM_VornDecodeReply);

void BM_LdnsDecodeReply(benchmark::State& AState) {
  const std::string& reply = Reply();
  ldns_pkt* check = nullptr;
  if (ldns_wire2pkt(&check, reinterpret_cast<const uint8_t*>(reply.data()), reply.size()) != LDNS_STATUS_OK ||
      ldns_rr_list_rr_count(ldns_pkt_answer(check)) != 10 || ldns_rr_list_rr_count(ldns_pkt_additional(check)) != 10) {
    AState.SkipWithError("ldns did not decode the reply");
    return;
  }
  ldns_pkt_free(check);
  for (auto _ : AState) {
    ldns_pkt* pkt = nullptr;
    ldns_wire2pkt(&pkt, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    benchmark::DoNotOptimize(pkt);
    ldns_pkt_free(pkt);
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_LdnsDecodeReply);

// The names must match the registered functions exactly, or no ratio is printed.
VORN_BENCH_RATIO("dns_build_query", "BM_VornBuildQuery", "BM_LdnsBuildQuery");
VORN_BENCH_RATIO("dns_decode_reply", "BM_VornDecodeReply", "BM_LdnsDecodeReply");

} // namespace

VORN_BENCH_RATIO_MAIN()
