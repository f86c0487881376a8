// The bare libjpeg-turbo calls the benchmarks hold the image library against: a gray decode
// straight into the target rows, and a gray encode with the library writer's settings (fast
// DCT, 200 dpi) into a buffer given in advance.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace bench {

// libjpeg's row pointers to `height` rows of pixels `stride` bytes apart.
inline std::vector<JSAMPROW> RowPointers(const std::uint8_t* pixels, int height, int stride) {
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = const_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * stride;
  return rows;
}

// Decodes `jpeg` as gray into `rows`, as many rows a call as libjpeg gives.
inline void BareJpegDecode(const std::vector<std::uint8_t>& jpeg, std::vector<JSAMPROW>& rows) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, &rows[cinfo.output_scanline], cinfo.output_height - cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(rows.data());
}

// Encodes width x height gray pixels (rows `stride` apart) at `quality` into `buffer`; the
// number of bytes written.
inline std::size_t BareJpegEncode(const std::uint8_t* pixels, int width, int height, int stride, int quality,
                                  std::vector<std::uint8_t>& buffer) {
  std::vector<JSAMPROW> rows = RowPointers(pixels, height, stride);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = buffer.data();
  unsigned long size = static_cast<unsigned long>(buffer.size());
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_IFAST;
  cinfo.density_unit = 1;
  cinfo.X_density = 200;
  cinfo.Y_density = 200;
  jpeg_start_compress(&cinfo, TRUE);
  jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(height));
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (out != buffer.data()) {
    // Did not fit: libjpeg made a buffer of its own.
    std::free(out);
    std::fprintf(stderr, "bench: the JPEG did not fit its buffer\n");
    std::abort();
  }
  return size;
}

} // namespace bench
