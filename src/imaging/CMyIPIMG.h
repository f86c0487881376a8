// An image descriptor that owns its pixels: 8-bit gray, 0 black and 255 white, one byte a
// pixel. The descriptor's size field is always kIpimgSize, its pixel pointer is the first byte
// the object holds and its data size the number of bytes held.
#pragma once

#include "imaging/Ipimg.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace krv {

class CMyIPIMG : public IPIMG {
public:
  CMyIPIMG();
  virtual ~CMyIPIMG();
  CMyIPIMG(const CMyIPIMG&) = delete;
  CMyIPIMG& operator=(const CMyIPIMG&) = delete;

  // Makes the image width x height (each 1 or more): the stride is `stride` when that is at
  // least the width, else the width rounded up to a multiple of 8. Bytes held already keep
  // their values, new ones are 0. 0, or -50 when the memory cannot be had (the image is then
  // as it was).
  std::int32_t Create(std::int32_t width, std::int32_t height, std::int32_t stride);
  // The same for an image whose every row the caller writes next: new bytes are left as the
  // allocator gives them (the padding past the width of each row included).
  std::int32_t CreateForOverwrite(std::int32_t width, std::int32_t height, std::int32_t stride);
  // Create with src's width, height and stride, then src's data-size bytes of pixels.
  std::int32_t CreateFrom(const IPIMG& src);
  // The same, with every byte set to `fill` after the resize.
  std::int32_t CreateFilled(std::int32_t width, std::int32_t height, std::uint8_t fill);
  // Takes over other's pixels and geometry; other is left empty.
  void TakeFrom(CMyIPIMG& other);

  IPIMG* Desc() { return this; }
  const IPIMG* Desc() const { return this; }

  // The stride Create makes from a width when no larger stride is asked for.
  static std::int32_t StrideFor(std::int32_t width) { return width < 1 ? 0 : ((width + 7) / 8) * 8; }

private:
  // Bytes that a resize leaves as the allocator gives them; Create zeroes them itself.
  template <typename T>
  struct Uninitialized : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = Uninitialized<U>;
    };
    Uninitialized() = default;
    template <typename U>
    Uninitialized(const Uninitialized<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  std::int32_t Resize(std::int32_t width, std::int32_t height, std::int32_t stride, bool zeroNew);
  void Point();

  std::vector<std::uint8_t, Uninitialized<std::uint8_t>> bytes_;
};

} // namespace krv
