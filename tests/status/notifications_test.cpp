// Notifications through the built library: every kind to every form of target, in order and once
// each, their trace lines, the registration and cancellation rules of the exports, and what
// cancellations and closes do to deliveries running at that moment, also from inside a target.
#include "status_fixture.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace krv::test {
namespace {

using pmsim::U16;
using pmsim::U32;

// Registers targets with the built library, raises events on a simulated printer and compares what
// arrives. An event goes from Inject() through the library's delivery threads to an On...
// function, or to the window procedure of a TestWindows, and ends as a Delivery in g_got. The
// callbacks have no context argument, so g_got and the globals below are how they reach the test.
// Tests usually wait for the expected count, cancel, and then compare, because a returned
// cancellation means that nothing more is added. Later tests block, cancel or close from inside a
// target.
Deliveries g_got;

// The 7 has no meaning to the tests except in the trace, where the exit line of a delivery shows
// the target's result.
int KRV_CALLBACK OnStatus(std::uint32_t status) {
  g_got.Add(status);
  return 7;
}
// The Ex forms are also told the port's name; the middle field stays 0 because a status has one
// value.
int KRV_CALLBACK OnStatusEx(std::uint32_t status, char* port) {
  g_got.Add({status, 0, port});
  return 7;
}
int KRV_CALLBACK OnInk(std::uint16_t ink) {
  g_got.Add(ink);
  return 7;
}
int KRV_CALLBACK OnInkEx(std::uint16_t ink, char* port) {
  g_got.Add({ink, 0, port});
  return 7;
}
int KRV_CALLBACK OnPresenter(std::uint8_t event) {
  g_got.Add(event);
  return 7;
}
int KRV_CALLBACK OnPresenterEx(std::uint8_t event, char* port) {
  g_got.Add({event, 0, port});
  return 7;
}
// The battery is the one kind with two values, so its second byte fills the field that the other
// targets leave 0.
int KRV_CALLBACK OnBatteryEx(std::uint8_t first, std::uint8_t second, char* port) {
  g_got.Add({first, second, port});
  return 7;
}

// For targets that call the library themselves.
ApiLibrary* g_api = nullptr;
// Atomic because the test's thread sets it and a target reads it on a delivery thread.
std::atomic<int> g_handle{0};
// 1 stands for "the target has not called yet": the tests spin until the value differs from it, so
// it has to be put back before each run.
std::atomic<int> g_resultInside{1};

class Notifications : public StatusTest {
public:
  // The globals outlive a test, so deliveries and the inner result of the test before are cleared
  // here.
  void SetUp() override {
    StatusTest::SetUp();
    g_got.Clear();
    g_resultInside.store(1);
  }
  void TearDown() override {
    // The pointer is borrowed from api_, which belongs to the fixture, so it is dropped before the
    // base tears down.
    g_api = nullptr;
    StatusTest::TearDown();
  }
  // The ASSERT leaves this helper but not the calling test, which goes on after a failed
  // injection.
  void Send(std::uint32_t code, const pmsim::Bytes& data) { ASSERT_EQ(sim_->Inject(Port(), code, data), 0u); }
};

// What the window forms write, read by the window's procedure when WM_COMMAND comes.
struct Variables {
  // The library writes through the addresses given at registration, so an object of this type must
  // live until the registration is cancelled or the printer closed.
  std::uint32_t status = 0;
  std::uint16_t ink = 0;
  std::uint8_t presenter = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  // The battery's window registration takes no length for this buffer, so its size is the caller's
  // responsibility.
  char name[260] = {};
};

// Each row registers one target, raises one event and compares the last delivery. Status, ink and
// battery also deliver their present value on registration; the presenter has none, so its rows
// expect one delivery instead of two.
TEST_F(Notifications, EachKindReachesEachFormOfTarget) {
  enum class Form { Function, Ex, Window };
  struct Case {
    const char* what;
    Form form;
    // A plain function pointer: the lambdas capture nothing, so the library, handle, window and
    // variables come in as arguments, and rows ignore those they do not need.
    int (*registration)(ApiLibrary& api, int handle, void* window, Variables& v);
    int (*cancel)(ApiLibrary& api, int handle);
    std::uint32_t code; // the event the printer raises
    pmsim::Bytes data;
    // Used by the window procedure alone. The other rows can leave it null because they register
    // no window, so no WM_COMMAND is posted for them.
    Delivery (*fromVariables)(const Variables& v);
    Delivery expected; // port: the Ex forms' name; wParam and lParam are the window's
    bool presentValueFirst;
  } const cases[] = {
      {"status, function", Form::Function, [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetStatusBackFunction(h, OnStatus); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }, 0x50001, U32(0x8), nullptr, {0x8}, true},
      {"status, Ex", Form::Ex, [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetStatusBackFunctionEx(h, OnStatusEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }, 0x50001, U32(0x8), nullptr, {0x8, 0, "USB002"}, true},
      {"status, window", Form::Window,
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetStatusBackWnd(h, w, &v.status); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }, 0x50001, U32(0x8),
       [](const Variables& v) { return Delivery{v.status}; }, {0x8}, true},
      {"ink, function", Form::Function, [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetInkStatusBackFunction(h, OnInk); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }, 0x50002, U16(0x4), nullptr, {0x4}, true},
      {"ink, Ex", Form::Ex, [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetInkStatusBackFunctionEx(h, OnInkEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }, 0x50002, U16(0x4), nullptr, {0x4, 0, "USB002"}, true},
      {"ink, window", Form::Window,
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetInkStatusBackWnd(h, w, &v.ink); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }, 0x50002, U16(0x4),
       [](const Variables& v) { return Delivery{v.ink}; }, {0x4}, true},
      {"presenter, function", Form::Function,
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetPresenterEventBackFunction(h, OnPresenter); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }, 0x50004, {0x3}, nullptr, {0x3}, false},
      {"presenter, Ex", Form::Ex,
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetPresenterEventBackFunctionEx(h, OnPresenterEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }, 0x50004, {0x3}, nullptr, {0x3, 0, "USB002"}, false},
      {"presenter, window", Form::Window,
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetPresenterEventBackWnd(h, w, &v.presenter); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }, 0x50004, {0x3},
       [](const Variables& v) { return Delivery{v.presenter}; }, {0x3}, false},
      {"battery, Ex", Form::Ex,
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetBatteryStatusBackFunctionEx(h, OnBatteryEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelBatteryStatusBack(h); }, 0x50005, {0x21, 0x42}, nullptr,
       {0x21, 0x42, "USB002"}, true},
      {"battery, window", Form::Window,
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetBatteryStatusBackWndEx(h, w, &v.first, &v.second, v.name); },
       [](ApiLibrary& a, int h) { return a.BiCancelBatteryStatusBack(h); }, 0x50005, {0x21, 0x42},
       [](const Variables& v) { return Delivery{v.first, v.second, v.name}; }, {0x21, 0x42, "USB002"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first delivery of a row is expected to be 0, so a row must not start with the status
    // that the row before it raised.
    Restart();
    g_got.Clear();
    // Declared before the window, and so destroyed after it, because the window procedure refers
    // to it.
    Variables variables;
    // The control identifier has more than 16 bits: wParam carries its low word.
    TestWindows windows(0x12345, [&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
      // 0x0111 is WM_COMMAND; other messages of the window are not notifications and must not be
      // counted.
      if (message != 0x0111) return 0;
      // Read while the message is handled, which shows that the variables were already written
      // when the window was told.
      Delivery d = c.fromVariables(variables);
      d.wParam = wParam;
      d.lParam = lParam;
      g_got.Add(d);
      return 9;
    });
    const int handle = OpenLane();
    ASSERT_EQ(c.registration(*api_, handle, windows.Child(), variables), KRV_SUCCESS);
    const std::size_t count = c.presentValueFirst ? 2 : 1;
    // Without this wait the event could be raised before the present value is out, and the first
    // delivery might no longer be 0.
    if (c.presentValueFirst) g_got.WaitFor(1); // the present value comes first
    Send(c.code, c.data);
    g_got.WaitFor(count);
    // Cancelled before the deliveries are read, so a surplus one is either in the list already or
    // will not come.
    EXPECT_EQ(c.cancel(*api_, handle), KRV_SUCCESS);
    const std::vector<Delivery> got = g_got.All();
    // Has to stop the test on failure: front() and back() below need a list that is not empty.
    ASSERT_EQ(got.size(), count);
    const Delivery& last = got.back();
    EXPECT_EQ(last.value, c.expected.value);
    EXPECT_EQ(last.second, c.expected.second);
    EXPECT_EQ(last.port, c.expected.port);
    if (c.form == Form::Window) {
      // 0x12345 cut to its low word is 0x2345, and the upper word, the notification code of
      // WM_COMMAND, is 0.
      EXPECT_EQ(last.wParam, 0x2345u);
      // As in a control's own WM_COMMAND, lParam is the handle of the control, here the child
      // window given at registration.
      EXPECT_EQ(last.lParam, reinterpret_cast<std::intptr_t>(windows.Child()));
    }
    if (c.presentValueFirst) {
      EXPECT_EQ(got.front().value, 0u);
    }
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(Notifications, StatusChangesArriveInOrderOnceEach) {
  const int handle = OpenLane();
  // Raised before the registration, so 0x4 arrives as the present value and not as a change.
  Send(0x50001, U32(0x4));
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  // Raised one after another without waiting; an event that changes nothing posts nothing.
  for (const std::uint32_t status : {0x8u, 0xCu, 0x8u, 0x8u, 0x0u, 0x10u}) {
    // The false lets the events pile up, so the order is tested on a queue and not on single
    // deliveries.
    ASSERT_EQ(sim_->Inject(Port(), 0x50001, U32(status), false), 0u);
  }
  Settle();
  // Six events are raised, but the second 0x8 in a row changes nothing: five changes and the
  // present value make six.
  g_got.WaitFor(6);
  // The cancellation returns once nothing more is delivered.
  EXPECT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
  // The 0x8 between 0xC and 0x0 is a state passed through, and must not be merged away because a
  // newer one is already waiting.
  EXPECT_EQ(g_got.Values(), (std::vector<std::uint32_t>{0x4, 0x8, 0xC, 0x8, 0x0, 0x10}));
}

// A one-shot bit takes two deliveries: the status with the bit set, then the status as it was.
TEST_F(Notifications, OneShotBitIsPostedThenTheStatusWithoutIt) {
  const int handle = OpenLane();
  Send(0x50001, U32(0x8));
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  // With 0x8 present, this event adds 0x2: 0x8 | 0x2 = 0xA is delivered, then 0x8 again.
  Send(0x10002, U32(2));
  g_got.WaitFor(3);
  EXPECT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
  EXPECT_EQ(g_got.Values(), (std::vector<std::uint32_t>{0x8, 0xA, 0x8}));
  // The second delivery and this read agree: the bit does not stay in the status for later
  // readers.
  EXPECT_EQ(Status(handle), 0x8u) << "the bit went to the notification";
}

TEST_F(Notifications, InkBatteryAndPresenterPostRules) {
  // The second argument is the ink mask. With 0x00FF, the bit 0x0100 raised below is masked away,
  // so the ink stays 0.
  UseModel(StatusModel(0xFFFFFFFFu, 0x00FF));
  const int handle = OpenLane();
  ASSERT_EQ(api_->BiSetInkStatusBackFunction(handle, OnInk), KRV_SUCCESS);
  g_got.WaitFor(1);
  Send(0x50002, U16(0x0100)); // outside the ink mask: no change, no post
  Send(0x50002, U16(0x1000)); // folds into bit 0
  // Two deliveries, the present value and the folded one; a post for the masked event would show
  // up as a third value in the comparison.
  g_got.WaitFor(2);
  EXPECT_EQ(api_->BiCancelInkStatusBack(handle), KRV_SUCCESS);
  EXPECT_EQ(g_got.Values(), (std::vector<std::uint32_t>{0x0, 0x1}));

  // The count of five below must start from nothing.
  g_got.Clear();
  ASSERT_EQ(api_->BiSetBatteryStatusBackFunctionEx(handle, OnBatteryEx), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetPresenterEventBackFunction(handle, OnPresenter), KRV_SUCCESS);
  // Battery and presenter events are posted as they come, without the comparison with the last
  // value that status and ink go through.
  Send(0x50005, {0, 0}); // no change, posted all the same
  Send(0x50005, {0, 0});
  Send(0x50004, {5});
  Send(0x50004, {5});
  g_got.WaitFor(5);
  EXPECT_EQ(api_->BiCancelBatteryStatusBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCancelPresenterEventBack(handle), KRV_SUCCESS);
  // Two kinds deliver here on separate threads, so their order is open and the total alone is
  // compared.
  EXPECT_EQ(g_got.All().size(), 5u); // the battery's present value, two battery events, two presenter events
}

TEST_F(Notifications, DeliveriesAreTraced) {
  const int handle = OpenLane();
  // Starts after the printer is opened, so the lines of the open are not captured.
  TraceCapture trace;
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  // Lets the present value go out before the event, so the first pair of lines shows 00000000 and
  // the second 00000008.
  g_got.WaitFor(1);
  std::uint8_t event = 0;
  // Unlike status, ink and battery, the presenter accepts a null window. The delivery still runs
  // and is traced, but tells nobody.
  ASSERT_EQ(api_->BiSetPresenterEventBackWnd(handle, nullptr, &event), KRV_SUCCESS);
  Send(0x50001, U32(0x8));
  Send(0x50004, {0x3});
  // Both of these are status deliveries; the presenter's cannot be waited for in g_got.
  g_got.WaitFor(2);
  // The presenter's delivery calls no target: its exit line tells that it ran.
  const auto presenterDone = [&] {
    for (const TraceRecord& r : trace.Records()) {
      if (r.text.rfind("<- USB002:CallbackPresenter", 0) == 0) return true;
    }
    return false;
  };
  // Bounded to 1000 rounds of 5 ms, about five seconds, so a missing line ends in a failed
  // comparison and not in a hang.
  for (int i = 0; i < 1000 && !presenterDone(); ++i) platform::SleepMs(5);
  EXPECT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCancelPresenterEventBack(handle), KRV_SUCCESS);
  // Each notification's lines in its order (the two deliver on threads of their own).
  std::vector<std::string> status, presenter;
  for (const TraceRecord& r : trace.Records()) {
    if (r.text.find(":CallbackStatus") != std::string::npos) status.push_back(r.tag + " " + r.text);
    // The -130 on this kind's exit line is written as 00000000FFFFFF7E: the 32-bit pattern
    // 0xFFFFFF7E with zeros above it, not extended with the sign.
    if (r.text.find(":CallbackPresenter") != std::string::npos) presenter.push_back(r.tag + " " + r.text);
  }
  // The fields are the function, the handle, the value and, on the exit line, the target's result
  // in 16 digits: the 7 from OnStatus.
  EXPECT_EQ(status, (std::vector<std::string>{
                        "API -> USB002:CallbackStatus,00000001,00000000",
                        "API <- USB002:CallbackStatus,00000001,00000000,<0000000000000007>",
                        "API -> USB002:CallbackStatus,00000001,00000008",
                        "API <- USB002:CallbackStatus,00000001,00000008,<0000000000000007>",
                    }));
  // A window registered without a window delivers nothing: its lines show -130.
  EXPECT_EQ(presenter, (std::vector<std::string>{
                           "API -> USB002:CallbackPresenter,00000001,00000003",
                           "API <- USB002:CallbackPresenter,00000001,00000003,<00000000FFFFFF7E>",
                       }));
}

// A kind has one slot per handle, shared by its function, Ex and window forms. The rows use the
// same handle one after another, so each has to leave its slot empty for the next.
TEST_F(Notifications, RegistrationsFillAKindOnceAndCancellationsEmptyIt) {
  struct Case {
    const char* what;
    int (*registration)(ApiLibrary& api, int handle, void* window, Variables& v);
    int (*cancel)(ApiLibrary& api, int handle);
  } const cases[] = {
      {"status function", [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetStatusBackFunction(h, OnStatus); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }},
      {"status Ex", [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetStatusBackFunctionEx(h, OnStatusEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }},
      {"status window", [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetStatusBackWnd(h, w, &v.status); },
       [](ApiLibrary& a, int h) { return a.BiCancelStatusBack(h); }},
      {"ink function", [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetInkStatusBackFunction(h, OnInk); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }},
      {"ink Ex", [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetInkStatusBackFunctionEx(h, OnInkEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }},
      {"ink window", [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetInkStatusBackWnd(h, w, &v.ink); },
       [](ApiLibrary& a, int h) { return a.BiCancelInkStatusBack(h); }},
      {"presenter function",
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetPresenterEventBackFunction(h, OnPresenter); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }},
      {"presenter Ex",
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetPresenterEventBackFunctionEx(h, OnPresenterEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }},
      {"presenter window",
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetPresenterEventBackWnd(h, w, &v.presenter); },
       [](ApiLibrary& a, int h) { return a.BiCancelPresenterEventBack(h); }},
      {"battery Ex",
       [](ApiLibrary& a, int h, void*, Variables&) { return a.BiSetBatteryStatusBackFunctionEx(h, OnBatteryEx); },
       [](ApiLibrary& a, int h) { return a.BiCancelBatteryStatusBack(h); }},
      {"battery window",
       [](ApiLibrary& a, int h, void* w, Variables& v) { return a.BiSetBatteryStatusBackWndEx(h, w, &v.first, &v.second, v.name); },
       [](ApiLibrary& a, int h) { return a.BiCancelBatteryStatusBack(h); }},
  };
  Variables variables;
  // The procedure ignores its messages, because this test looks at result codes and not at
  // deliveries.
  TestWindows windows(1, [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  const int handle = OpenLane();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is a handle that was not opened, and it is refused for registering and cancelling alike.
    EXPECT_EQ(c.registration(*api_, 99, windows.Child(), variables), KRV_ERR_HANDLE);
    EXPECT_EQ(c.cancel(*api_, 99), KRV_ERR_HANDLE);
    // Cancelling an empty slot succeeds, so a caller need not remember whether it registered.
    EXPECT_EQ(c.cancel(*api_, handle), KRV_SUCCESS) << "nothing registered";
    EXPECT_EQ(c.registration(*api_, handle, windows.Child(), variables), KRV_SUCCESS);
    // The same target again is refused as well: a second registration neither replaces nor renews
    // the first.
    EXPECT_EQ(c.registration(*api_, handle, windows.Child(), variables), KRV_ERR_ALREADY);
    EXPECT_EQ(c.cancel(*api_, handle), KRV_SUCCESS);
    // Registering again shows that the cancellation freed the slot, not just that it returned
    // success.
    EXPECT_EQ(c.registration(*api_, handle, windows.Child(), variables), KRV_SUCCESS);
    EXPECT_EQ(c.cancel(*api_, handle), KRV_SUCCESS);
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// A null for a target or variable is refused before the entry line is traced, a null window after
// it. The traced column pins this difference, so moving a check across the trace call fails here
// even if the result code stays the same.
TEST_F(Notifications, NullPointersAndWindowsAndTheirTraceLines) {
  Variables v;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  TestWindows windows(1, [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  void* const w = windows.Child();
  const int handle = OpenLane();
  struct Case {
    const char* what;
    // A std::function, because these lambdas capture the handle and the local variables by
    // reference.
    std::function<int()> call;
    int expected;
    bool traced; // refused after the entry line
  } const cases[] = {
      {"status read", [&] { return api_->BiGetStatus(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"extended status read", [&] { return api_->BiGetExtendStatus(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"offline code read", [&] { return api_->BiGetOfflineCode(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"ink read", [&] { return api_->BiGetInkStatus(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"battery read, first", [&] { return api_->BiGetBatteryStatus(handle, nullptr, &v.second); }, KRV_ERR_PARAM, false},
      {"battery read, second", [&] { return api_->BiGetBatteryStatus(handle, &v.first, nullptr); }, KRV_ERR_PARAM, false},
      {"real-time status read", [&] { return api_->BiGetRealStatus(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"status function", [&] { return api_->BiSetStatusBackFunction(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"status Ex", [&] { return api_->BiSetStatusBackFunctionEx(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"status variable", [&] { return api_->BiSetStatusBackWnd(handle, w, nullptr); }, KRV_ERR_PARAM, false},
      {"status window", [&] { return api_->BiSetStatusBackWnd(handle, nullptr, &u32); }, KRV_ERR_PARAM, true},
      {"ink function", [&] { return api_->BiSetInkStatusBackFunction(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"ink Ex", [&] { return api_->BiSetInkStatusBackFunctionEx(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"ink variable", [&] { return api_->BiSetInkStatusBackWnd(handle, w, nullptr); }, KRV_ERR_PARAM, false},
      {"ink window", [&] { return api_->BiSetInkStatusBackWnd(handle, nullptr, &u16); }, KRV_ERR_PARAM, true},
      {"presenter function", [&] { return api_->BiSetPresenterEventBackFunction(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"presenter Ex", [&] { return api_->BiSetPresenterEventBackFunctionEx(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"presenter variable", [&] { return api_->BiSetPresenterEventBackWnd(handle, w, nullptr); }, KRV_ERR_PARAM, false},
      {"presenter without a window is taken",
       [&] {
         // This registration succeeds, so the row cancels it itself to leave no presenter target
         // behind.
         const int result = api_->BiSetPresenterEventBackWnd(handle, nullptr, &v.presenter);
         api_->BiCancelPresenterEventBack(handle);
         return result;
       },
       KRV_SUCCESS, true},
      {"battery Ex", [&] { return api_->BiSetBatteryStatusBackFunctionEx(handle, nullptr); }, KRV_ERR_PARAM, false},
      {"battery first", [&] { return api_->BiSetBatteryStatusBackWndEx(handle, w, nullptr, &v.second, v.name); },
       KRV_ERR_PARAM, false},
      {"battery second", [&] { return api_->BiSetBatteryStatusBackWndEx(handle, w, &v.first, nullptr, v.name); },
       KRV_ERR_PARAM, false},
      {"battery name", [&] { return api_->BiSetBatteryStatusBackWndEx(handle, w, &v.first, &v.second, nullptr); },
       KRV_ERR_PARAM, false},
      {"battery window", [&] { return api_->BiSetBatteryStatusBackWndEx(handle, nullptr, &v.first, &v.second, v.name); },
       KRV_ERR_PARAM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One capture per row; otherwise an entry line from an earlier row would count for this one.
    TraceCapture trace;
    EXPECT_EQ(c.call(), c.expected);
    bool entryLine = false;
    // Matches the entry line of an export. Lines of deliveries start with "Callback" after the
    // port, so they do not count.
    for (const TraceRecord& r : trace.Records()) entryLine = entryLine || r.text.rfind("-> USB002:Bi", 0) == 0;
    EXPECT_EQ(entryLine, c.traced);
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Notifications, RegistrationTraceLinesShowTheTraceNameAgain) {
  const int handle = OpenLane();
  TraceCapture trace;
  ASSERT_EQ(api_->BiSetStatusBackFunctionEx(handle, OnStatusEx), KRV_SUCCESS);
  ASSERT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
  std::vector<std::string> lines;
  for (const TraceRecord& r : trace.Records()) {
    // The name with its colon and comma picks out this export's own lines, the entry and the exit,
    // and leaves out the cancellation and the deliveries.
    if (r.text.find(":BiSetStatusBackFunctionEx,") != std::string::npos) lines.push_back(r.text);
  }
  ASSERT_EQ(lines.size(), 2u);
  // The check stops after the handle, because the target's address that follows differs between
  // runs.
  EXPECT_EQ(lines[0].rfind("-> USB002:BiSetStatusBackFunctionEx,00000001,", 0), 0u) << lines[0];
  // The last seven characters are the comma and the six of "USB002".
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), ",USB002") << lines[0];
  // On the exit line the name is followed by the result: 7 characters of ",USB002" and 11 of
  // ",<00000000>" make 18.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 18), ",USB002,<00000000>") << lines[1];
}

TEST_F(Notifications, ModelWithoutTheExportsRefusesEveryOne) {
  // The model names BiOpenMonPrinter and none of the exports called below, so the printer opens
  // and the calls are refused for lack of support and not for a bad handle.
  UseModel("<?xml version=\"1.0\"?><MODEL_INF><MASK_ASB>-1</MASK_ASB><MASK_INK_ASB>0</MASK_INK_ASB>"
           "<ASB_BIT_CUSTOM_ON>0</ASB_BIT_CUSTOM_ON><BiOpenMonPrinter>1</BiOpenMonPrinter></MODEL_INF>");
  const int handle = OpenLane();
  Variables v;
  TestWindows windows(1, [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; });
  void* const w = windows.Child();
  std::uint16_t u16 = 0;
  std::uint8_t code[5] = {};
  // A braced list is evaluated from left to right, so the calls run in the order written. The
  // cancellations are refused too, although with a model that has them cancelling nothing
  // succeeds.
  const int results[] = {
      api_->BiGetStatus(handle, &v.status), api_->BiGetExtendStatus(handle, &u16), api_->BiGetOfflineCode(handle, code),
      api_->BiGetInkStatus(handle, &u16), api_->BiGetBatteryStatus(handle, &v.first, &v.second),
      api_->BiGetRealStatus(handle, &v.status), api_->BiSetStatusBackFunction(handle, OnStatus),
      api_->BiSetStatusBackFunctionEx(handle, OnStatusEx), api_->BiSetStatusBackWnd(handle, w, &v.status),
      api_->BiCancelStatusBack(handle), api_->BiSetInkStatusBackFunction(handle, OnInk),
      api_->BiSetInkStatusBackFunctionEx(handle, OnInkEx), api_->BiSetInkStatusBackWnd(handle, w, &v.ink),
      api_->BiCancelInkStatusBack(handle), api_->BiSetPresenterEventBackFunction(handle, OnPresenter),
      api_->BiSetPresenterEventBackFunctionEx(handle, OnPresenterEx),
      api_->BiSetPresenterEventBackWnd(handle, w, &v.presenter), api_->BiCancelPresenterEventBack(handle),
      api_->BiSetBatteryStatusBackFunctionEx(handle, OnBatteryEx),
      api_->BiSetBatteryStatusBackWndEx(handle, w, &v.first, &v.second, v.name), api_->BiCancelBatteryStatusBack(handle)};
  // The index counts from 0 in the order of the list: call 0 is BiGetStatus, call 9 the first
  // cancellation.
  for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], KRV_ERR_NOT_SUPPORT) << "call " << i;
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// ---- Cancellations and closes while deliveries run ---------------------------------------------

std::atomic<bool> g_inTarget{false};
// Holds SlowTarget inside its delivery until the test sets it, so the test decides how long the
// target runs.
std::atomic<bool> g_release{false};

int KRV_CALLBACK SlowTarget(std::uint32_t status) {
  g_got.Add(status);
  // Set after the value is recorded, so a test that sees the flag also finds the delivery in
  // g_got.
  g_inTarget.store(true);
  while (!g_release.load()) platform::SleepMs(1);
  return 0;
}

TEST_F(Notifications, CancellationWaitsForTheDeliveryRunningAndNothingFollows) {
  // Both flags are global and may still be set from an earlier run; a release left on would let
  // the target through at once.
  g_inTarget.store(false);
  g_release.store(false);
  const int handle = OpenLane();
  // The present value 0 is enough to bring the target in and block it; no event is needed.
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, SlowTarget), KRV_SUCCESS);
  while (!g_inTarget.load()) platform::SleepMs(1);
  std::atomic<bool> cancelled{false};
  // On a thread of its own, because the call blocks until the target returns, and the target waits
  // for this test's release.
  std::thread canceller([&] {
    EXPECT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
    cancelled.store(true);
  });
  Send(0x50001, U32(0x8)); // changes the status while the cancellation waits
  // Gives the cancellation time to come back too early. One that waits as expected passes however
  // long this sleep is.
  platform::SleepMs(100);
  EXPECT_FALSE(cancelled.load()) << "the cancellation returned while its target still ran";
  // Must come before the join: the canceller waits for the target, and the target waits for this
  // flag.
  g_release.store(true);
  canceller.join();
  // Raised when nothing is registered, so it must not be delivered either.
  Send(0x50001, U32(0xC));
  Settle();
  // Neither the 0x8 raised during the cancellation nor the 0xC raised after it reached the target.
  EXPECT_EQ(g_got.Values(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// Cancels at the first change (the present value comes while the registration still holds the
// handle, where a call of the target would find it busy).
int KRV_CALLBACK CancelsItself(std::uint32_t status) {
  g_got.Add(status);
  // A cancellation normally waits for the running delivery to end. Here that delivery is the
  // caller, so waiting for it would not end; the result stored shows that the call came back.
  if (status != 0) g_resultInside.store(g_api->BiCancelStatusBack(g_handle.load()));
  return 0;
}

// Closes at its first delivery, whatever the value. It serves as a function target and is also
// called from a window procedure.
int KRV_CALLBACK ClosesItsPrinter(std::uint32_t status) {
  g_got.Add(status);
  g_resultInside.store(g_api->BiCloseMonPrinter(g_handle.load()));
  return 0;
}

TEST_F(Notifications, TargetThatCancelsItsOwnRegistration) {
  const int handle = OpenLane();
  // The target uses both globals from a delivery thread, so they are set before the registration
  // that can start it.
  g_api = api_.get();
  g_handle.store(handle);
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, CancelsItself), KRV_SUCCESS);
  // Lets the present value 0 pass, at which the target does nothing, so the cancellation happens
  // at the 0x8.
  g_got.WaitFor(1);
  Send(0x50001, U32(0x8));
  while (g_resultInside.load() == 1) platform::SleepMs(1);
  EXPECT_EQ(g_resultInside.load(), KRV_SUCCESS);
  // No target is registered now, so this changes the status without a delivery.
  Send(0x50001, U32(0xC));
  // The slot is free again: a new registration gets the present status at once.
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  g_got.WaitFor(3);
  EXPECT_EQ(api_->BiCancelStatusBack(handle), KRV_SUCCESS);
  // The 0xC appears once, as the present value of the new registration; a second one would mean
  // that the cancelled target was still served.
  EXPECT_EQ(g_got.Values(), (std::vector<std::uint32_t>{0x0, 0x8, 0xC}));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Notifications, TargetThatClosesItsOwnPrinter) {
  // Loaded and opened in separate steps, not with OpenLane(), so the threads can be counted
  // between the two.
  AddLane();
  Load();
  g_api = api_.get();
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "function");
    g_got.Clear();
    // Put back for each round, or the loop below would end on the result of the round before.
    g_resultInside.store(1);
    // The window form writes here, and the procedure below passes it on. It is declared before the
    // window so that it outlives it.
    std::uint32_t status = 0;
    TestWindows windows(1, [&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
      // The window form closes the printer while handling the message, and so from the window's
      // side and not from a function target.
      if (message == 0x0111) ClosesItsPrinter(status);
      return 0;
    });
    const std::size_t threadsBefore = ThreadCount(); // with the windows' own thread on Windows
    const int handle = OpenQueue("Lane");
    g_handle.store(handle);
    ASSERT_EQ(sim_->Inject(Port(), 0x50001, U32(0x8)), 0u);
    // Several notifications of the handle deliver while one of them closes it.
    ASSERT_EQ(api_->BiSetInkStatusBackFunction(handle, OnInk), KRV_SUCCESS);
    // Both forms fill the status slot, and the present value 0x8 is enough to start the close.
    ASSERT_EQ(window ? api_->BiSetStatusBackWnd(handle, windows.Child(), &status)
                     : api_->BiSetStatusBackFunction(handle, ClosesItsPrinter),
              KRV_SUCCESS);
    while (g_resultInside.load() == 1) platform::SleepMs(1);
    EXPECT_EQ(g_resultInside.load(), KRV_SUCCESS);
    // The close made from inside took effect: the handle is no longer known.
    EXPECT_EQ(api_->BiGetStatus(handle, &status), KRV_ERR_HANDLE);
    // The threads of the closed printer end by themselves.
    EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore);
  }
}

TEST_F(Notifications, CloseStopsEveryNotificationAndItsThread) {
  AddLane();
  Load();
  // Counted after loading and before opening, so what the library keeps running by itself is not
  // taken for a leftover of the printer.
  const std::size_t threadsBefore = ThreadCount();
  const int handle = OpenQueue("Lane");
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatus), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetInkStatusBackFunction(handle, OnInk), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetPresenterEventBackFunction(handle, OnPresenter), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetBatteryStatusBackFunctionEx(handle, OnBatteryEx), KRV_SUCCESS);
  // Alternates 0 and 8, so from the second event on each one changes the status. They are raised
  // without waiting, so the close can meet deliveries still queued.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sim_->Inject(Port(), 0x50001, U32(i % 2 != 0 ? 8 : 0), false), 0u);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  // Taken after the close returned and not compared with a fixed number: how many of the queued
  // changes got out depends on timing.
  const std::size_t delivered = g_got.All().size();
  EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore) << "a delivery or watcher thread is left";
  // Gives a late delivery the chance to show up before the count is compared again.
  Settle();
  EXPECT_EQ(g_got.All().size(), delivered) << "a delivery after the close returned";
}

} // namespace
} // namespace krv::test
