// Row converters between the library's 8-bit pixels and the pixel layouts of the formats:
// 1-bit rasters, three- and four-byte pixels. Every converter writes exactly what is stated,
// allocates nothing and checks nothing: the callers size and validate every row.
//
// The rules fixed here hold for the whole library: a pixel below 128 counts as black when
// pixels are packed to bits, and byte 1 (green in RGB, BGR, RGBA and BGRA alike) stands for a
// colour pixel's gray.
#pragma once

#include <cstddef>
#include <cstdint>

// 1-bit row to 8-bit: bit 0 gives zeroValue, bit 1 oneValue; exactly w bytes are written.
void IpimgExpandBits(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::uint8_t zeroValue,
                     std::uint8_t oneValue);
// 8-bit row to 1-bit, (w + 7) / 8 bytes: a pixel of 128 and above gives 1; padding bits are 0.
void IpimgPackBitsBright(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// The complement of IpimgPackBitsBright: a pixel below 128 gives 1; padding bits are 1.
void IpimgPackBitsDark(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// 8-bit to three bytes (g, g, g).
void IpimgGrayToRgb(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// 8-bit to three bytes (g, 128, 128): gray as YCbCr with neutral chroma.
void IpimgGrayToYCbCr(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// 8-bit to four bytes (g, g, g, 0).
void IpimgGrayToBgrx(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// Three-byte pixels to 8-bit: byte 1 of each.
void IpimgRgbToGray(std::uint8_t* dst, const std::uint8_t* src, std::size_t w);
// Four-byte pixels to 8-bit: byte 1 of each.
void IpimgQuadToGray(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
// 4-bit row (the first pixel in the high half of each byte) to 8-bit through table.
void IpimgMapNibbles(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, const std::uint8_t table[16]);
// 8-bit row to 8-bit through table.
void IpimgMapBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, const std::uint8_t table[256]);
// A 1-bit raster of h rows ((w + 7) / 8 bytes apart, 1 = black) to an 8-bit raster of rows
// dstStride bytes apart: 0 bits give 255, 1 bits give 0.
void IpimgExpandPnmBits(std::uint8_t* dst, const std::uint8_t* src, std::size_t w, std::size_t h,
                        std::size_t dstStride);
