// The status words following the printer's device events, read back through the cached status
// exports of the built library: the status word and its visible form, connection states and
// power reports, the one-shot bit, the other status values, and events that are malformed.
#include "status_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace krv::test {
namespace {

using pmsim::U16;
using pmsim::U32;

struct DeviceEvent {
  std::uint32_t code;
  pmsim::Bytes data;
};

class StatusEvents : public StatusTest {
public:
  void Send(const std::vector<DeviceEvent>& events) {
    for (const DeviceEvent& e : events) ASSERT_EQ(sim_->Inject(Port(), e.code, e.data), 0u);
  }
};

// Everything the cached exports show, to compare before and after an event.
struct Snapshot {
  std::uint32_t status = 0;
  std::uint16_t extended = 0;
  std::array<std::uint8_t, 5> offline{};
  std::uint16_t ink = 0;
  std::array<std::uint8_t, 2> battery{};
  bool operator==(const Snapshot&) const = default;
};

Snapshot Read(ApiLibrary& api, int handle) {
  Snapshot s;
  EXPECT_EQ(api.BiGetStatus(handle, &s.status), KRV_SUCCESS);
  EXPECT_EQ(api.BiGetExtendStatus(handle, &s.extended), KRV_SUCCESS);
  EXPECT_EQ(api.BiGetOfflineCode(handle, s.offline.data()), KRV_SUCCESS);
  EXPECT_EQ(api.BiGetInkStatus(handle, &s.ink), KRV_SUCCESS);
  EXPECT_EQ(api.BiGetBatteryStatus(handle, &s.battery[0], &s.battery[1]), KRV_SUCCESS);
  return s;
}

TEST_F(StatusEvents, StatusWordFollowsStatusConnectionAndPowerEvents) {
  struct Case {
    const char* what;
    std::vector<DeviceEvent> events;
    std::uint32_t expected;
  } const cases[] = {
      {"printer status as reported", {{0x50001, U32(0x0000000C)}}, 0xC},
      {"not responding: only bits 0, 1 and 31 show", {{0x50001, U32(0x18)}, {0x40002, U32(5)}}, 0x1},
      {"a status event then shows the word as reported", {{0x40002, U32(5)}, {0x50001, U32(0x18)}}, 0x18},
      {"state 1 alone leaves it not responding", {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(1)}}, 0x1},
      {"a power report in state 1 brings it back",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(1)}, {0x60001, U32(1)}}, 0x8},
      {"a power report in state 3 brings it back",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(3)}, {0x60001, U32(4)}}, 0x8},
      {"power-on pending from state 2 ends with state 1",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(2)}, {0x60001, U32(0)}, {0x40002, U32(1)}}, 0x8},
      {"power-on pending ends with state 3 too",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(4)}, {0x60001, U32(0)}, {0x40002, U32(3)}}, 0x8},
      {"a power report of 0 in state 2 alone changes nothing",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(2)}, {0x60001, U32(0)}}, 0x1},
      {"a power report other than 0 outside states 1 and 3 leaves nothing pending",
       {{0x50001, U32(8)}, {0x40002, U32(5)}, {0x40002, U32(2)}, {0x60001, U32(4)}, {0x40002, U32(1)}}, 0x1},
      {"a printer switching off is not marked at once", {{0x50001, U32(8)}, {0x60001, U32(7)}}, 0x8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    const int handle = OpenLane();
    Send(c.events);
    EXPECT_EQ(Status(handle), c.expected);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(StatusEvents, UnloadWhileAPowerOffIsAwaitedEndsTheWait) {
  AddLane();
  Load();
  const std::size_t threads = ThreadCount();
  OpenQueue("Lane");
  Send({{0x60001, U32(7)}}); // the printer switches off: its power-off time is waited for
  Settle();
  api_->Unload(); // with the printer open
  // Threads the unload ended leave by themselves (on Windows once the unload let go of the loader).
  EXPECT_EQ(SettledThreadCount(threads), threads) << "a thread of the library is left after the unload";
}

TEST_F(StatusEvents, TheModelsStatusMaskApplies) {
  UseModel(StatusModel(0x0000FFFF));
  const int handle = OpenLane();
  Send({{0x50001, U32(0x12345678)}});
  EXPECT_EQ(Status(handle), 0x5678u);
}

TEST_F(StatusEvents, SpoolerStopKeepsBit31ThroughStatusEventsAndTheOneShotBitIsSeenOnce) {
  TakeSpoolerService();
  const int handle = OpenLane();
  programFiles_->SetPrinters(queues_, false);
  std::uint32_t status = 0;
  for (int i = 0; i < 500 && (status & KRV_STATUS_SPOOLER_STOPPED) == 0; ++i) {
    status = Status(handle);
    platform::SleepMs(10);
  }
  EXPECT_EQ(status, 0x80000000u) << "the watcher did not see the spooler stop";
  Send({{0x50001, U32(0x18)}});
  EXPECT_EQ(Status(handle), 0x80000018u);
  Send({{0x40002, U32(5)}, {0x10002, U32(2)}});
  EXPECT_EQ(Status(handle), 0x80000003u);
  EXPECT_EQ(Status(handle), 0x80000001u);
  // Reported over (1) and again (2): once more, then not.
  Send({{0x10002, U32(1)}, {0x10002, U32(2)}, {0x10002, U32(4)}});
  EXPECT_EQ(Status(handle), 0x80000003u);
  EXPECT_EQ(Status(handle), 0x80000001u);
}

TEST_F(StatusEvents, OneShotBitGoesToOneReaderOnly) {
  const int handle = OpenLane();
  Send({{0x10002, U32(2)}});
  std::atomic<int> sawIt{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::uint32_t status = 0;
        if (api_->BiGetStatus(handle, &status) == KRV_SUCCESS && (status & KRV_STATUS_ONE_SHOT) != 0) ++sawIt;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(sawIt.load(), 1);
}

TEST_F(StatusEvents, OtherStatusValues) {
  AddLane();
  Load();
  // The extended status cannot be read at the open: nothing to show until it is reported.
  ASSERT_EQ(sim_->SetUnavailable(Port(), 0x40050003), 0u);
  const int handle = OpenQueue("Lane");
  std::uint16_t extended = 0xAAAA;
  EXPECT_EQ(api_->BiGetExtendStatus(handle, &extended), KRV_SUCCESS);
  EXPECT_EQ(extended, 0);
  Send({{0x50003, U16(0x00FF)}});
  EXPECT_EQ(api_->BiGetExtendStatus(handle, &extended), KRV_SUCCESS);
  EXPECT_EQ(extended, 0x1C);

  // The offline code: only its first byte (0) while the printer is online, all five when not.
  Send({{0x50022, {1, 2, 3, 4, 5}}});
  std::array<std::uint8_t, 5> code = {9, 9, 9, 9, 9};
  EXPECT_EQ(api_->BiGetOfflineCode(handle, code.data()), KRV_SUCCESS);
  EXPECT_EQ(code, (std::array<std::uint8_t, 5>{0, 9, 9, 9, 9}));
  Send({{0x50001, U32(0x8)}});
  EXPECT_EQ(api_->BiGetOfflineCode(handle, code.data()), KRV_SUCCESS);
  EXPECT_EQ(code, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
  Send({{0x50021, {0x07}}});
  EXPECT_EQ(api_->BiGetOfflineCode(handle, code.data()), KRV_SUCCESS);
  EXPECT_EQ(code, (std::array<std::uint8_t, 5>{7, 0, 0, 0, 0}));

  // Ink: the two cartridge-end bits fold into bits 0 and 1. Battery: the two bytes.
  Send({{0x50002, U16(0x3104)}, {0x50005, {0x12, 0x34}}});
  sim_->ClearCalls();
  const Snapshot s = Read(*api_, handle);
  EXPECT_TRUE(sim_->Calls().empty()) << "a cached read went to the port manager";
  EXPECT_EQ(s.ink, 0x3107);
  EXPECT_EQ(s.battery, (std::array<std::uint8_t, 2>{0x12, 0x34}));
}

TEST_F(StatusEvents, MalformedEventsChangeNothingAndAreTraced) {
  const int handle = OpenLane();
  Send({{0x50001, U32(0x8)}, {0x50002, U16(0x4)}, {0x50003, U16(0x8)}, {0x50005, {1, 2}}, {0x50022, {1, 2, 3, 4, 5}}});
  const Snapshot before = Read(*api_, handle);
  struct Case {
    std::uint32_t code;
    std::size_t size; // the one size of its data
  } const cases[] = {{0x50001, 4}, {0x50002, 2}, {0x50003, 2}, {0x50004, 1}, {0x50005, 2}, {0x50021, 1},
                     {0x50022, 5}, {0x10002, 4}, {0x40002, 4}, {0x60001, 4}};
  for (const Case& c : cases) {
    for (const std::size_t size : {c.size - 1, c.size + 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.code << " with " << size << " bytes");
      TraceCapture trace;
      Send({{c.code, pmsim::Bytes(size, 0x05)}});
      EXPECT_EQ(Read(*api_, handle), before);
      bool traced = false;
      char expected[32];
      std::snprintf(expected, sizeof expected, "DeviceEvent,%.8X,", static_cast<unsigned>(c.code));
      for (const TraceRecord& r : trace.Records()) traced = traced || (r.tag == "!!!" && r.text.rfind(expected, 0) == 0);
      EXPECT_TRUE(traced);
    }
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
