// The scanner of a simulated printer: the documents waiting in it, what it was set to, the
// images it keeps, the faults a test asked for; and the check images it draws and encodes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace pmsim {

// An 8-bit gray picture, 0 black, 255 white, rows top down without padding.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// How an image goes out, by the scanner's image format.
enum class Encoding { TiffG4, TiffJpeg, Bmp, TiffNone, Jpeg };

struct Scanner {
  struct Document {
    std::string checkNumber;
    std::uint32_t scanMs = 0;
  };
  // What one scan unit was set to. The format is the two digits of "FS ( g" fn '2'; quality d1
  // (bits per pixel: 1 black and white, else gray), d2 (level) and d3 (density, added to every
  // pixel as a signed number).
  struct Settings {
    std::uint8_t formatM = '2';
    std::uint8_t formatN = '2';
    std::uint8_t bits = 8;
    std::uint8_t level = '1';
    std::uint8_t density = 0;
    std::array<std::uint8_t, 4> area{};
    std::map<std::uint8_t, std::array<std::uint8_t, 4>> crops;
  };
  struct Fault {
    std::uint32_t kind = 0;
    std::uint32_t value = 0;
    std::uint32_t remaining = 0;
  };

  std::deque<Document> waiting; // inserted, not yet scanned
  bool scanPending = false;     // a scan waits for a document
  std::uint8_t pendingId = 0;
  std::uint8_t unit = '0';      // the unit the settings and the next scan address
  std::uint8_t formatMode = 0;
  std::uint8_t paper = 0;
  bool clamped = false;
  std::uint8_t clampStatus = 0; // what the clamp-status query answers (bit 3: path not clear)
  std::uint32_t scans = 0;
  Settings settings[2];
  // The images kept, in the order they came (one per id), and the memory they may fill.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> images;
  std::uint32_t memory = 8u << 20;
  std::deque<Fault> faults;

  Settings& Current() { return settings[unit == '1' ? 1 : 0]; }
  std::uint32_t MemoryUsed() const;
};

// A check as the scanner sees it: a dark backdrop with the check in it (at the top right for
// the feeder unit '0', in the middle for unit '1'): its border, printed lines and words, the
// magnetic-ink band and its number.
GrayImage DrawCheck(const std::string& checkNumber, bool fixedUnit);

// Encodes `image` (black and white only when `bilevel`) at `jpegQuality` where it applies.
// False when a codec refused.
bool EncodeImage(const GrayImage& image, Encoding encoding, int jpegQuality, bool bilevel, std::vector<std::uint8_t>& out);

} // namespace pmsim
