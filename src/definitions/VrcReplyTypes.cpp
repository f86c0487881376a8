/*
 * Turns the name of a reply kind, as text, into its numeric code. VrcReplyTypeFromName walks one
 * constant table from the top and returns the code of the matching row. The table is built from
 * constants and never written, so lookups need no lock and no set-up call. Adding a reply kind
 * means adding a row and raising the row count in the header with it.
 */
#include "definitions/VrcCommand.h"

#include <cstring>

namespace krv {

// The header fixes the bound at kVrcReplyTypeCount. A row too many does not compile, but a row too
// few leaves a zero-filled one at the end, whose null name the lookup would hand to strcmp.
const VrcReplyType VrcReplyTypeTable[kVrcReplyTypeCount] = {
    // Status.
    {"ASB", 0x50001},
    {"ASB_INK", 0x50002},
    {"ASB_EXTENDED", 0x50003},
    {"ASB_PRESENTER", 0x50004},
    {"ASB_BATTERY", 0x50005},
    {"ASB_PAPER", 0x50006},
    {"REALTIME_BYTE", 0x50007},
    // Printer information and power.
    {"PRINTER_INFO_BYTE", 0x50011},
    {"PRINTER_INFO_DATA", 0x50012},
    {"PRINTER_INFO_STRING", 0x50013},
    {"POWER_OFF", 0x50014},
    {"POWER_ON", 0x50015},
    {"PROCESS_ID", 0x50016},
    // Offline response, buffer clear, remaining amounts.
    {"OFFLINE_RESPONSE_DATA", 0x50021},
    {"OFFLINE_RESPONSE_BIT", 0x50022},
    {"BUFFER_CLEAR_25", 0x50023},
    {"BUFFER_CLEAR_24", 0x50024},
    {"SLIP_REMAINING", 0x50025},
    {"INK_REMAINING", 0x50026},
    {"REPOSITORY_REMAINING", 0x50027},
    {"COUNTER_STATUS", 0x50028},
    // Check reader.
    {"MICR_READ_FS", 0x50031},
    {"MICR_READ_GS", 0x50032},
    {"MICR_STATUS", 0x50033},
    {"MICR_INFO", 0x50034},
    // Scanner.
    {"SCAN_DENSITY", 0x50041},
    {"SCAN_AREA", 0x50042},
    {"SCAN_COMPRESS", 0x50043},
    {"SCAN_CROP", 0x50044},
    {"SCAN_TRANSMIT", 0x50045},
    {"SCAN_PRESCAN", 0x50046},
    {"SCAN_GET_ID", 0x50047},
    {"SCAN_MEM_FREE", 0x50048},
    {"SCAN_READ_HEX", 0x50049},
    {"SCAN_READ_BIN", 0x5004A},
    {"SCAN_CONTINUOUS", 0x5004B},
    // Image memory.
    {"NVM_IMAGE_SIZE", 0x50051},
    {"NVM_IMAGE_FREE", 0x50052},
    {"NVM_IMAGE_KEYS", 0x50053},
    {"RAM_IMAGE_FREE", 0x50054},
    {"RAM_IMAGE_KEYS", 0x50055},
    // User memory and memory switches.
    {"NVM_USER_SIZE", 0x50061},
    {"NVM_USER_FREE", 0x50062},
    {"NVM_USER_GET", 0x50063},
    {"NVM_USER_KEYS", 0x50064},
    {"NVM_MODE_IN", 0x50065},
    {"NVM_MEMORY_SWITCH", 0x50066},
    {"NVM_CUSTOM_VALUE", 0x50067},
    {"NVM_SERIAL_VALUE", 0x50068},
    {"NVM_BLUETOOTH_VALUE", 0x50069},
    {"NVM_BLUETOOTH_STRING", 0x5006A},
    {"NVM_LABEL_LAYOUT", 0x5006B},
    {"NVM_FUNCTION", 0x5006C},
    // Label and enhancement.
    {"LABEL_INFO", 0x50071},
    {"LABEL_LAYOUT", 0x50072},
    {"ENHANCE_KEY_FREE", 0x50073},
    {"ENHANCE_KEY_KEYS", 0x50074},
    {"ENHANCE_KEY_INFO", 0x50075},
    {"ENHANCE_LOGO_INFO", 0x50076},
    {"ENHANCE_WATERMARK", 0x50077},
    // Two-dimensional symbols.
    {"2D_PDF417", 0x50081},
    {"2D_QR_CODE", 0x50082},
    {"2D_MAXI_CODE", 0x50083},
    {"2D_RSS_CODE", 0x50084},
    {"2D_COMPOSITE_CODE", 0x50085},
    // Test print and journal.
    {"TEST_PRINT", 0x50091},
    {"QD_DATA", 0x50092},
    {"JOURNAL_DATA", 0x50093},
    // Device and special functions.
    {"LICENSE_0", 0x500A1},
    {"LICENSE_1", 0x500A2},
    {"SPECIAL_FUNCTION", 0x500A3},
    {"DEVICE_INFO", 0x500A4},
    {"DEVICE_INFO_ACK", 0x500A5},
    {"XON_XOFF", 0x500A6},
    {"UIB_COMMUNICATION", 0x500A7},
    {"RP_FACTORY", 0x500A8},
    {"QD_FACTORY", 0x500A9},
    {"MICR_WAVEFORM", 0x500AA},
    {"ORBVALE", 0x500AB},
    // The one row outside the numbering of the groups.
    {"PHE_RESPONSE_NVM_MEMORY_SWITCH", 0x50166},
};

// No row has the code 0, so a result of 0 can only mean that the name was null or not found.
std::uint32_t VrcReplyTypeFromName(const char* name) {
  // strcmp must not be given a null pointer, so a null name is answered before the scan.
  if (name == nullptr) return 0;
  for (const VrcReplyType& row : VrcReplyTypeTable) {
    // The whole name has to match: "ASB_INK" passes over the row "ASB" and gives 0x50002, while
    // "asb" matches no row and gives 0.
    if (std::strcmp(row.name, name) == 0) return row.code;
  }
  return 0;
}

} // namespace krv
