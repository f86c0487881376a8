// The scanner printer of the export tests and the deliveries its notification collects.
#include "scan_exports_fixture.h"

#include <cstring>

namespace krv::test {

ScanInbox g_scans;

// Call this before registering, not after: assign may move the buffer whose address the library
// was given. The 0xEE fill makes bytes nobody wrote stand out.
void ScanInbox::Reset(std::uint32_t registeredSize) {
  capacity = registeredSize;
  size = registeredSize;
  buffer.assign(registeredSize, 0xEE);
  value = status = detail = 0;
  Clear();
}

void ScanInbox::Record(const char* portName) {
  // A cut image reports its full length in size, so the copy stops at the capacity to stay inside
  // the buffer.
  const std::uint32_t n = size < capacity ? size : capacity;
  Add({Bytes(buffer.begin(), buffer.begin() + n), size, value, status, detail, portName ? portName : ""});
}

int KRV_CALLBACK OnScan() {
  g_scans.Record(nullptr);
  return 0;
}

int KRV_CALLBACK OnScanEx(char* portName) {
  g_scans.Record(portName);
  return 0;
}

int ScannerExports::OpenChecks() {
  AddPrinter("Checks", "RP-Q5400V", kChecksPort);
  Load();
  const int handle = OpenQueue("Checks");
  // Marking here keeps the traffic of opening out of what Sent() returns.
  Mark();
  return handle;
}

void ScannerExports::Register(int handle, std::uint32_t capacity) {
  g_scans.Reset(capacity);
  ASSERT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScan, &g_scans.size, g_scans.buffer.data(), &g_scans.value,
                                           &g_scans.status, &g_scans.detail),
            KRV_SUCCESS);
}

bool ScannerExports::WaitUnlocked(int ms) {
  for (int waited = 0; waited < ms && LockDepth() != 0; waited += 5) platform::SleepMs(5);
  // Read once more, so a lock released during the last sleep still counts.
  return LockDepth() == 0;
}

std::vector<Bytes> ScannerExports::Sent() {
  std::vector<Bytes> all = sim_->Sent(Port());
  // The clamp gives an empty list, not an iterator past the end, if the log is shorter than the
  // mark.
  return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
}

Bytes ScanBlockOf(const Bytes& image, std::uint8_t status, std::uint8_t detail, std::int32_t valueSource,
                  std::uint32_t declaredLength) {
  // Sized once and filled in place: growing it by insert trips a false
  // array-bounds warning of GCC 12 at -O3.
  Bytes block(46 + image.size(), 0);
  block[4] = status;
  block[5] = detail;
  const std::uint32_t format = 100u * '2' + '2';
  // Offsets 6, 34 and 42 are not multiples of 4, hence memcpy instead of a cast pointer.
  std::memcpy(&block[6], &format, 4);
  std::memcpy(&block[34], &valueSource, 4);
  // The default 0xFFFFFFFF declares the image's real size; another value lets a header disagree
  // with its block, such as 5000 declared over 8 bytes.
  const std::uint32_t length = declaredLength == 0xFFFFFFFFu ? static_cast<std::uint32_t>(image.size()) : declaredLength;
  std::memcpy(&block[42], &length, 4);
  std::copy(image.begin(), image.end(), block.begin() + 46);
  return block;
}

} // namespace krv::test
