// Step: a scanned check. The application turns the extended scanner on (its crops stored as
// files), registers its scanner function and scans; a check goes into the simulated printer's
// scanner, and its image comes back through the function. The front of the check and its
// magnetic-ink band are stored as files, whose paths it prints for a person to open.
#include "demo.h"

#include "platform/platform.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace demo {
namespace {

std::uint32_t g_size = 0;
std::vector<std::uint8_t> g_image(1u << 20);
std::uint8_t g_value = 0;
std::uint8_t g_status = 0;
std::uint8_t g_detail = 0;
Notification g_scanned;

int KRV_CALLBACK Scanned() {
  g_scanned.Arrived();
  return 0;
}

// Where the library stores the files of the extended scanner, as its platform layer names it.
std::filesystem::path StoredImageFolder() {
  const auto folder = krv::platform::StoredImageFolder::Open();
  return folder ? std::filesystem::path(krv::WString(folder->Path())) : std::filesystem::path();
}

// A stored crop's file: <handle>XSCN<id>_<name1>_<name2> and the image type's extension.
std::filesystem::path StoredFile(int handle, int id, const std::string& name, const char* extension) {
  return StoredImageFolder() / (std::to_string(handle) + "XSCN" + std::to_string(id) + "_" + name + "_" + extension);
}

} // namespace

void ScanningACheck() {
  Step("Scanning a check: its image through a notification, its front and magnetic-ink band stored as files");
  Show("BiXSCNEnable(1)", BiXSCNEnable(1));
  const int handle = Show("BiOpenMonPrinter(KRV_TYPE_PRINTER, \"Checks\")", BiOpenMonPrinter(KRV_TYPE_PRINTER, "Checks"));
  // The fixed unit, whose images are cut to the check's edges; kept upright.
  Show("BiSCNSelectScanUnit(handle, '1')", BiSCNSelectScanUnit(handle, '1'));
  Show("BiXSCNSetRotate(handle, 0)", BiXSCNSetRotate(handle, 0));
  g_size = static_cast<std::uint32_t>(g_image.size());
  Show("BiSCNSetReadBackFunction(handle, Scanned, &size, buffer, &value, &status, &detail)",
       BiSCNSetReadBackFunction(handle, Scanned, &g_size, g_image.data(), &g_value, &g_status, &g_detail));
  const int id = 7;
  Show("BiSCNReadImage(handle, 7, 16, 0, 0, NULL, '0')", BiSCNReadImage(handle, id, 16, 0, 0, nullptr, '0'));
  std::cout << "  (the customer's check number 1042 goes into the scanner)\n";
  Simulator().InsertDocument(u"pipe://RP/USB004", "1042", 300);
  g_scanned.Wait();
  std::cout << "  the application received an image of " << g_size << " bytes (status " << int(g_status) << ")\n";

  // Once the scanner function returned: the whole check, and the band of magnetic ink at its
  // foot (tenths of a millimetre on the document).
  std::uint16_t width = 0, height = 0;
  Show("BiXSCNGetDocumentSize(handle, &width, &height)", BiXSCNGetDocumentSize(handle, &width, &height));
  std::cout << "  the check measures " << width / 10.0 << " x " << height / 10.0 << " mm\n";
  Show("BiXSCNDefineCropArea(handle, 1, 0, 0, 0xFFFF, 0xFFFF)", BiXSCNDefineCropArea(handle, 1, 0, 0, 0xFFFF, 0xFFFF));
  Show("BiXSCNDefineCropArea(handle, 2, 100, 520, 1400, 650)", BiXSCNDefineCropArea(handle, 2, 100, 520, 1400, 650));
  char front[] = "front";
  char band[] = "micr";
  const int storedFront = Show("BiXSCNStoreImage(handle, 7, \"front\", NULL, 1)", BiXSCNStoreImage(handle, id, front, nullptr, 1));
  const int storedBand = Show("BiXSCNStoreImage(handle, 7, \"micr\", NULL, 2)", BiXSCNStoreImage(handle, id, band, nullptr, 2));
  Show("BiSCNCancelReadBack(handle)", BiSCNCancelReadBack(handle));
  Show("BiCloseMonPrinter(handle)", BiCloseMonPrinter(handle));
  ShowTrace();
  for (const auto& [result, name] : {std::pair{storedFront, "front"}, std::pair{storedBand, "micr"}}) {
    if (result != KRV_SUCCESS) continue;
    const std::filesystem::path file = StoredFile(handle, id, name, ".jpg");
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    std::cout << "  open " << file.string() << " to see the " << (std::string(name) == "front" ? "check" : "magnetic-ink band")
              << " (" << (error ? 0 : bytes) << " bytes, JPEG)\n";
  }
}

} // namespace demo
