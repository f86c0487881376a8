// An application that exits with printers open: a copy of this program opens two, registers
// their notifications, starts a check read and exits without closing anything; it must end.
// (On Windows the library then sees the process's exit, every other thread already ended; on
// Linux its stop runs at the exit with those threads still there.)
#include "support/PrinterSetup.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace krv::test {
namespace {

constexpr int kExitedWithPrintersOpen = 7;

int KRV_CALLBACK OnStatus(std::uint32_t) { return 0; }
int KRV_CALLBACK OnCheck() { return 0; }

TEST(ProcessExit, AnApplicationThatExitsWithPrintersOpenEnds) {
  // The copy's temporary folders go into one of this test's own, removed once it ended.
  ScratchFolder scratch;
  ScopedEnv tmp("TMP", scratch.Path());
  ScopedEnv temp("TEMP", scratch.Path());
  ScopedEnv tmpdir("TMPDIR", scratch.Path());
  // It leaves on purpose what an application that exits leaves.
  ScopedEnv leaks("ASAN_OPTIONS", GetEnv("ASAN_OPTIONS") + ":detect_leaks=0");
  // Bounded generously: a copy that does not end is stopped, and the test fails.
  EXPECT_EQ(RunProgram(ProgramPath(), {"--gtest_filter=ExitingApplication.*", "--gtest_also_run_disabled_tests"}, 60000),
            kExitedWithPrintersOpen);
}

// Run only by the test above, in its copy of this program.
class ExitingApplication : public PrinterTest {};

TEST_F(ExitingApplication, DISABLED_ExitsWithPrintersOpen) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  const int receipt = OpenQueue("Receipt");
  const int checks = OpenQueue("Checks");
  static std::uint8_t size = 80, buffer[80], status, detail;
  ASSERT_EQ(api_->BiSetStatusBackFunction(receipt, OnStatus), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetStatusBackFunction(checks, OnStatus), KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(checks, OnCheck, &size, buffer, &status, &detail), KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRReadCheck(checks, 0, 255), KRV_SUCCESS);
  std::exit(kExitedWithPrintersOpen);
}

} // namespace
} // namespace krv::test
