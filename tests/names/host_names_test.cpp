// Network hosts to dotted IPv4 addresses, and the port-manager target of a port name: a host
// is looked up only when it does not already read as a dotted address.
#include "names_fixture.h"

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace krv {
namespace {

using test::ErrorLines;
using test::kAtLineInFile;
using test::W;

class HostNames : public test::NamesTest {
protected:
  void SetUp() override {
    NamesTest::SetUp();
    platform::SetTestHostAddress("Server1", "10.0.0.5");
    platform::SetTestHostAddress("machine7", "10.0.0.7");
    platform::SetTestHostAddress("nohost", ""); // known to fail
  }
};

TEST_F(HostNames, HostToDottedAddress) {
  struct Case {
    const char* host;
    std::int32_t result;
    const char* address;
  } cases[] = {
      {"Server1", 0, "10.0.0.5"},
      {"\\\\Server1", 0, "10.0.0.5"}, // a leading pair of backslashes is skipped
      {"SERVER1", 0, "10.0.0.5"},
      {"127.0.0.1", 0, "127.0.0.1"}, // not in the test table: the system resolver
      {"nohost", 1, ""},
  };
  for (const Case& c : cases) {
    char out[kMaxPath] = {};
    EXPECT_EQ(ResolveHostToIPv4(c.host, out, kMaxPath), c.result) << c.host;
    EXPECT_STREQ(out, c.address) << c.host;
  }
  const auto lines = ErrorLines(capture_);
  ASSERT_EQ(lines.size(), 1u) << "only the failing look-up writes a line";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("getaddrinfo,nohost,0,[0-9A-F]{16},0{16},<[0-9A-F]{8}>") +
                                                    kAtLineInFile)))
      << lines[0];

  WChar wide[kMaxPath] = {};
  EXPECT_EQ(ResolveHostAddress(W("\\\\Server1").c_str(), wide, kMaxPath), 0);
  EXPECT_EQ(WString(wide), W("10.0.0.5"));
  EXPECT_EQ(ResolveHostAddress(W("nohost").c_str(), wide, kMaxPath), 1);
  EXPECT_EQ(ErrorLines(capture_).size(), 2u) << "the wide form writes the same line";
}

TEST_F(HostNames, TargetNames) {
  struct Case {
    const char* port;
    const char* target;
    std::uint32_t lookups;
  } cases[] = {
      {"\\\\machine7\\COM3", "\\\\10.0.0.7\\COM3", 1},
      {"\\\\machine7\\TCP\\9100", "\\\\10.0.0.7\\TCP\\9100", 1},
      {"\\\\10.0.0.7\\COM3", "\\\\10.0.0.7\\COM3", 0},         // already dotted: no look-up
      {"\\\\a.b.c.example\\X", "\\\\a.b.c.example\\X", 0},     // reads as dotted too, and is passed on
      {"\\\\nohost\\X", "\\\\nohost\\X", 1},                   // the port manager decides
      {"\\\\machine7", "\\\\machine7", 0},                     // no backslash after the host
      {"COM3", "COM3", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t before = platform::HostLookupCount();
    WChar out[kMaxPath];
    ResolveTargetName(out, kMaxPath, W(c.port).c_str());
    EXPECT_EQ(WString(out), W(c.target)) << c.port;
    EXPECT_EQ(platform::HostLookupCount() - before, c.lookups) << c.port;
  }
  EXPECT_EQ(ErrorLines(capture_).size(), 1u) << "the one failed look-up";
}

TEST_F(HostNames, TargetThatWouldNotFitStaysThePortName) {
  platform::SetTestHostAddress("h", "10.100.100.100");
  std::string name = "\\\\h\\"; // appended to, not prepended: GCC 12 at -O3 warns falsely on the other
  name.append(kMaxPath - 8, 'P');
  const WString port = W(name); // 256 characters; with the address in place 269
  WChar out[kMaxPath];
  ResolveTargetName(out, kMaxPath, port.c_str());
  EXPECT_EQ(WString(out), port);
}

TEST_F(HostNames, EightThreadsResolveAtOnce) {
  constexpr int kThreads = 8;
  for (int t = 0; t < kThreads; ++t) {
    const std::string host = "host" + std::to_string(t);
    platform::SetTestHostAddress(host.c_str(), ("10.0." + std::to_string(t) + ".1").c_str());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const WString port = W("\\\\host" + std::to_string(t) + "\\COM" + std::to_string(t));
      const WString target = W("\\\\10.0." + std::to_string(t) + ".1\\COM" + std::to_string(t));
      const std::string dotted = "10.0." + std::to_string(t) + ".1";
      for (int i = 0; i < 300; ++i) {
        WChar out[kMaxPath];
        ResolveTargetName(out, kMaxPath, port.c_str());
        char address[kMaxPath];
        if (WString(out) != target || ResolveHostToIPv4(("host" + std::to_string(t)).c_str(), address, kMaxPath) != 0 ||
            dotted != address) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace krv
