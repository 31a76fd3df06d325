#pragma once
// Tests over the memory transport: a connection (or protocol client) on a fresh transport,
// every way an input can reach a reader (each read size, each split of the input), and a
// dialogue run once for each of its steps failing in turn.
//
//   for (const TDelivery& d : EveryDelivery(input.size())) {
//     SCOPED_TRACE(Describe(d));
//     TMemoryConnection<> c;
//     Deliver(*c.Transport, input, d);
//     ... read from *c.Connection, compare with what the whole input gives ...
//   }

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/core/VrTCPConnection.h"

namespace vorn::test {

/// A connection of class T (a TVrTCPConnection) over a memory transport it owns.
template <class T = TVrTCPConnection>
struct TMemoryConnection {
  std::unique_ptr<T> Connection = std::make_unique<T>(nullptr);
  TVrMemoryIntercept* Transport = TVrMemoryIntercept::CreateFor(*Connection);
};

/// One way to hand an input over: receives of at most ReadSize bytes (0: as much as the
/// connection asks for), none of them across offset Split.
struct TDelivery {
  size_t ReadSize;
  size_t Split;
};

/// Every read size from 1 to ALength and unlimited, each with every split from 0 to ALength.
inline std::vector<TDelivery> EveryDelivery(size_t ALength) {
  std::vector<TDelivery> all;
  for (size_t size = 0; size <= ALength; ++size)
    for (size_t split = 0; split <= ALength; ++split) all.push_back({size, split});
  return all;
}

/// Queues AInput on ATransport as ADelivery says.
inline void Deliver(TVrMemoryIntercept& ATransport, std::string_view AInput, const TDelivery& ADelivery) {
  ATransport.SetReadSize(ADelivery.ReadSize);
  const size_t split = ADelivery.Split < AInput.size() ? ADelivery.Split : AInput.size();
  ATransport.PeerSends(AInput.substr(0, split));
  ATransport.PeerSends(AInput.substr(split));
}

/// "read size 3, split at 5", for SCOPED_TRACE.
inline std::string Describe(const TDelivery& ADelivery) {
  return "read size " + std::to_string(ADelivery.ReadSize) + ", split at " + std::to_string(ADelivery.Split);
}

/// Runs ARun(AStep) for AStep = 1, 2, ...: each run makes its transport fail step AStep
/// (FailAt(AStep) before its first step) and returns whether that failure happened (the
/// transport's Failed()). The first run that ends before its failure came has gone through
/// every step once: the count of steps failed is returned. A run that does not end within
/// AMaxSteps fails the test.
template <class F>
int FailEachStep(F&& ARun, int AMaxSteps = 1000) {
  for (int step = 1; step <= AMaxSteps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    if (!ARun(step)) return step - 1;
    if (::testing::Test::HasFatalFailure()) return step;
  }
  ADD_FAILURE() << "still failing after " << AMaxSteps << " steps";
  return AMaxSteps;
}

} // namespace vorn::test
