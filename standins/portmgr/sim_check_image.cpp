// The check the simulated scanner draws: paper on the scanner's dark backdrop, a border,
// the bank's name, the date, payee, amount, memo and signature lines, the check's number, and
// the magnetic-ink band with a routing number, an account number and the check's number, all
// at 200 dots per inch.
#include "sim_scanner.h"

#include <algorithm>
#include <cstring>

namespace pmsim {
namespace {

constexpr std::uint8_t kBackdrop = 12;
constexpr std::uint8_t kPaper = 236;
constexpr std::uint8_t kInk = 40;
constexpr std::uint8_t kMagneticInk = 16;

// The check: 152 x 68 mm at 200 dots per inch.
constexpr int kCheckWidth = 1197;
constexpr int kCheckHeight = 536;
// The feeder's scan (unit '0') and the fixed unit's ('1').
constexpr int kFeederWidth = 1700;
constexpr int kFeederHeight = 800;
constexpr int kFixedWidth = 1300;
constexpr int kFixedHeight = 640;

// 5 x 7 glyphs, one byte a row, bit 4 the leftmost column. 't' and 'o' are the magnetic-ink
// band's transit and on-us symbols.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'t', {0x13, 0x13, 0x10, 0x10, 0x10, 0x13, 0x13}},
    {'o', {0x1B, 0x1B, 0x00, 0x00, 0x00, 0x1F, 0x1F}},
};

class Canvas {
public:
  Canvas(GrayImage& image, int left, int top) : image_(image), left_(left), top_(top) {}

  // Fills the rectangle [x1, x2) x [y1, y2), in the check's coordinates, cut to the image.
  void Fill(int x1, int y1, int x2, int y2, std::uint8_t value) {
    x1 = std::max(x1 + left_, 0);
    x2 = std::min(x2 + left_, image_.width);
    y1 = std::max(y1 + top_, 0);
    y2 = std::min(y2 + top_, image_.height);
    for (int y = y1; y < y2; ++y) {
      if (x1 < x2) std::memset(&image_.pixels[static_cast<std::size_t>(y) * image_.width + x1], value, x2 - x1);
    }
  }
  void Frame(int x1, int y1, int x2, int y2, int thickness, std::uint8_t value) {
    Fill(x1, y1, x2, y1 + thickness, value);
    Fill(x1, y2 - thickness, x2, y2, value);
    Fill(x1, y1, x1 + thickness, y2, value);
    Fill(x2 - thickness, y1, x2, y2, value);
  }
  void Line(int x1, int x2, int y, std::uint8_t value = kInk) { Fill(x1, y, x2, y + 2, value); }
  // Text at (x, y) in cells of `scale` pixels; returns the x after it.
  int Text(int x, int y, const std::string& text, int scale, std::uint8_t value = kInk) {
    for (const char c : text) {
      for (const Glyph& g : kGlyphs) {
        if (g.c != c) continue;
        for (int row = 0; row < 7; ++row) {
          for (int col = 0; col < 5; ++col) {
            if ((g.rows[row] >> (4 - col)) & 1) {
              Fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, value);
            }
          }
        }
        break;
      }
      x += 6 * scale;
    }
    return x;
  }

private:
  GrayImage& image_;
  int left_;
  int top_;
};

std::string Digits(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits.empty() ? "0" : digits;
}

} // namespace

GrayImage DrawCheck(const std::string& checkNumber, bool fixedUnit) {
  GrayImage image;
  image.width = fixedUnit ? kFixedWidth : kFeederWidth;
  image.height = fixedUnit ? kFixedHeight : kFeederHeight;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, kBackdrop);
  const int left = fixedUnit ? (kFixedWidth - kCheckWidth) / 2 : kFeederWidth - kCheckWidth;
  const int top = fixedUnit ? (kFixedHeight - kCheckHeight) / 2 : 0;
  Canvas check(image, left, top);
  constexpr int w = kCheckWidth;
  constexpr int h = kCheckHeight;
  const std::string number = Digits(checkNumber);

  check.Fill(0, 0, w, h, kPaper);
  check.Frame(12, 12, w - 12, h - 12, 3, kInk);
  // The bank and the check's number.
  check.Text(36, 36, "SAMPLE STATE BANK", 4);
  check.Text(36, 76, "1 MARKET SQUARE  LAKEVIEW", 2);
  check.Text(w - 60 - 6 * 4 * static_cast<int>(number.size()), 36, number, 4);
  // Date, payee, amount, memo and signature.
  check.Text(w - 420, 118, "DATE", 2);
  check.Line(w - 360, w - 80, 132);
  check.Text(36, 196, "PAY TO THE", 2);
  check.Text(36, 216, "ORDER OF", 2);
  check.Line(150, w - 330, 230);
  check.Text(w - 310, 200, "$", 4);
  check.Frame(w - 280, 190, w - 70, 240, 2, kInk);
  check.Line(36, w - 230, 300);
  check.Text(w - 215, 288, "DOLLARS", 2);
  check.Text(36, 380, "MEMO", 2);
  check.Line(110, 520, 394);
  check.Line(w - 520, w - 70, 394);
  // The magnetic-ink band: routing number, account number and the check's number.
  check.Text(150, h - 92, "t110000000t 4012345678o " + number, 5, kMagneticInk);
  return image;
}

} // namespace pmsim
