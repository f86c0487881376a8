// Host names to IPv4 addresses through the system resolver (getaddrinfo), the same on both
// targets, with the test seam that answers chosen names before the resolver is asked.
#include "platform/platform.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace krv::platform {
namespace {

std::atomic<std::uint32_t> g_lookupCount{0};

// The test seam's table: name and address (empty: the name is unknown).
std::mutex& TestHostsLock() {
  static std::mutex lock;
  return lock;
}
std::vector<std::pair<std::string, std::string>>& TestHosts() {
  static std::vector<std::pair<std::string, std::string>> hosts;
  return hosts;
}

// The table's answer for `host`: 1 found, 0 not in the table, -1 in the table as unknown.
int FromTestTable(const char* host, char (&dotted)[kDottedAddressCapacity]) {
  std::lock_guard guard(TestHostsLock());
  for (const auto& [name, address] : TestHosts()) {
    if (!AnsiEqualNoCase(name, host)) continue;
    if (address.empty() || address.size() >= kDottedAddressCapacity) return -1;
    std::memcpy(dotted, address.c_str(), address.size() + 1);
    return 1;
  }
  return 0;
}

#ifdef _WIN32
constexpr int kUnknownHost = WSAHOST_NOT_FOUND;
#else
constexpr int kUnknownHost = EAI_NONAME;
#endif

} // namespace

bool ResolveHostIPv4(const char* host, char (&dotted)[kDottedAddressCapacity], HostLookup& lookup) {
  dotted[0] = 0;
  lookup = HostLookup{};
  g_lookupCount.fetch_add(1, std::memory_order_relaxed);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  lookup.hints = &hints;
  if (host != nullptr) {
    const int known = FromTestTable(host, dotted);
    if (known != 0) {
      lookup.status = known > 0 ? 0 : kUnknownHost;
      return known > 0;
    }
  }
  addrinfo* results = nullptr;
  lookup.status = ::getaddrinfo(host, nullptr, &hints, &results);
  lookup.results = results;
  if (lookup.status != 0) return false;
  bool found = false;
  if (results != nullptr && results->ai_family == AF_INET && results->ai_addr != nullptr &&
      results->ai_addrlen >= sizeof(sockaddr_in)) {
    // The four bytes of the address in network order, written out here rather than through
    // inet_ntoa, whose buffer is shared by every thread.
    sockaddr_in address{};
    std::memcpy(&address, results->ai_addr, sizeof address);
    unsigned char bytes[4];
    std::memcpy(bytes, &address.sin_addr, sizeof bytes);
    std::snprintf(dotted, kDottedAddressCapacity, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    found = true;
  }
  ::freeaddrinfo(results);
  return found;
}

void SetTestHostAddress(const char* host, const char* dotted) {
  std::lock_guard guard(TestHostsLock());
  auto& hosts = TestHosts();
  for (auto& entry : hosts) {
    if (AnsiEqualNoCase(entry.first, host)) {
      entry.second = dotted != nullptr ? dotted : "";
      return;
    }
  }
  hosts.emplace_back(host, dotted != nullptr ? dotted : "");
}

void ClearTestHostAddresses() {
  std::lock_guard guard(TestHostsLock());
  TestHosts().clear();
}

std::uint32_t HostLookupCount() { return g_lookupCount.load(std::memory_order_relaxed); }

} // namespace krv::platform
