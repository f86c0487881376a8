// The JPEG writer, header reader and reader of the image library, each run under a guard that
// turns a libjpeg failure into a result code.
//
// Each guard keeps its libjpeg object in the frame of its caller and calls setjmp in a
// function of its own whose locals never change, so nothing the error path reads can have
// been clobbered by the jump. After a jump the object is destroyed, which releases all of its
// memory.
#include "imaging/IpimgInternal.h"
#include "imaging/IpimgJpeg.h"
#include "imaging/IpimgRows.h"

namespace {

static_assert(JERR_BAD_PRECISION == 15 && JERR_SOF_UNSUPPORTED == 60, "message codes of this libjpeg build");

constexpr int kDefaultQuality = 75;
constexpr long kMaxMemoryToUse = 1000000;

struct JpegEncoder {
  jpeg_compress_struct cinfo;
  IpimgJpegError err;
};

struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  IpimgJpegError err;
};

j_common_ptr Common(jpeg_compress_struct* cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }
j_common_ptr Common(jpeg_decompress_struct* cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

// What a reader's failure means: data of a precision or process libjpeg does not decode is
// "not supported"; everything else is corrupt data.
IpimgResult ReaderFailure(int msgCode) {
  return msgCode == JERR_BAD_PRECISION || msgCode == JERR_SOF_UNSUPPORTED ? IPIMG_ERR_UNSUPPORTED : IPIMG_ERR_DATA;
}

void IpimgJpegSetOptions(j_compress_ptr cinfo, const IPIMGPARAM* param) {
  cinfo->err->trace_level = 0;
  if (param->quality != kDefaultQuality) {
    static_cast<void>(jpeg_quality_scaling(param->quality));
    jpeg_set_quality(cinfo, param->quality, TRUE);
  }
  cinfo->arith_code = FALSE;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->mem->max_memory_to_use = kMaxMemoryToUse;
  cinfo->optimize_coding = FALSE;
  jpeg_set_colorspace(cinfo, param->colour == IPIMG_COLOUR_COLOUR ? JCS_YCbCr : JCS_GRAYSCALE);
}

IpimgResult IpimgWriteJpeg(JpegEncoder* e, const IPIMG* img, IPIMGBLOB* out, const IPIMGPARAM* param) {
  j_compress_ptr cinfo = &e->cinfo;
  cinfo->err = IpimgJpegStdError(&e->err);
  jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  IpimgJpegSetOptions(cinfo, param);
  cinfo->image_width = static_cast<JDIMENSION>(img->width);
  cinfo->image_height = static_cast<JDIMENSION>(img->height);
  cinfo->density_unit = 1; // dots per inch
  cinfo->X_density = static_cast<UINT16>(param->xResolution / 100);
  cinfo->Y_density = static_cast<UINT16>(param->yResolution / 100);
  const bool colour = param->colour == IPIMG_COLOUR_COLOUR;
  cinfo->input_components = colour ? 3 : 1;
  cinfo->in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  IpimgJpegMemoryDest(cinfo, out->data, out->size);
  jpeg_start_compress(cinfo, TRUE);
  if (param->comment != nullptr && param->comment->data != nullptr) {
    jpeg_write_marker(cinfo, JPEG_COM, param->comment->data, param->comment->size);
  }
  JSAMPROW colourRow = nullptr;
  if (colour) colourRow = (*cinfo->mem->alloc_sarray)(Common(cinfo), JPOOL_IMAGE, 3 * cinfo->image_width, 1)[0];
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = IpimgRow(img, cinfo->next_scanline);
    if (colour) {
      IpimgGrayToRgb(colourRow, row, cinfo->image_width);
      row = colourRow;
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  if (IpimgJpegDestOverflowed(cinfo)) {
    jpeg_destroy_compress(cinfo);
    return IPIMG_ERR_BUFFER;
  }
  out->size = IpimgJpegDestWritten(cinfo);
  jpeg_destroy_compress(cinfo);
  return IPIMG_OK;
}

IpimgResult IpimgJpegInfo(JpegDecoder* d, const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass) {
  j_decompress_ptr cinfo = &d->cinfo;
  cinfo->err = IpimgJpegStdError(&d->err);
  jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
  IpimgJpegMemorySrc(cinfo, in->data, in->size);
  jpeg_read_header(cinfo, TRUE);
  const JDIMENSION width = cinfo->image_width;
  const JDIMENSION height = cinfo->image_height;
  const int count = cinfo->num_components;
  jpeg_abort(Common(cinfo));
  jpeg_destroy(Common(cinfo));
  if (count != 1 && count != 3) return IPIMG_ERR_UNSUPPORTED;
  if (const IpimgResult r = IpimgSetSize(img, width, height); r != IPIMG_OK) return r;
  *colourClass = count == 1 ? IPIMG_CLASS_GRAY : IPIMG_CLASS_COLOUR;
  *components = count;
  return IPIMG_OK;
}

IpimgResult IpimgReadJpeg(JpegDecoder* d, const IPIMGBLOB* in, IPIMG* img, int* components) {
  j_decompress_ptr cinfo = &d->cinfo;
  cinfo->err = IpimgJpegStdError(&d->err);
  jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);
  IpimgJpegMemorySrc(cinfo, in->data, in->size);
  jpeg_read_header(cinfo, TRUE);
  IpimgResult r = IPIMG_OK;
  if (cinfo->num_components != 1 && cinfo->num_components != 3) r = IPIMG_ERR_UNSUPPORTED;
  else r = IpimgCheckTarget(img, cinfo->image_width, cinfo->image_height);
  if (r != IPIMG_OK) {
    jpeg_abort(Common(cinfo));
    jpeg_destroy(Common(cinfo));
    return r;
  }
  cinfo->out_color_space = JCS_GRAYSCALE; // colour data becomes its luminance
  IpimgJpegRowSink* sink = IpimgJpegCreateRowSink(cinfo, img->pixels, img->dataSize, img->stride);
  jpeg_start_decompress(cinfo);
  // Without scaling the output has the image's size, one component a pixel.
  if (cinfo->output_width != cinfo->image_width || cinfo->output_components != 1) ERREXIT(cinfo, JERR_BAD_STATE);
  while (cinfo->output_scanline < cinfo->output_height) {
    if (jpeg_read_scanlines(cinfo, sink->buffer, sink->bufferHeight) != 1) ERREXIT(cinfo, JERR_TOO_LITTLE_DATA);
    IpimgJpegPutGrayRow(cinfo, sink);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy(Common(cinfo));
  *components = 1;
  return IPIMG_OK;
}

// The guards. Each one's only locals are its arguments, which it never changes.
[[gnu::noinline]] IpimgResult GuardWrite(JpegEncoder* e, const IPIMG* img, IPIMGBLOB* out, const IPIMGPARAM* param) {
  if (setjmp(e->err.jump) != 0) {
    jpeg_destroy_compress(&e->cinfo);
    return IPIMG_ERR_DATA;
  }
  return IpimgWriteJpeg(e, img, out, param);
}

[[gnu::noinline]] IpimgResult GuardInfo(JpegDecoder* d, const IPIMGBLOB* in, IPIMG* img, int* components,
                                        int* colourClass) {
  if (setjmp(d->err.jump) != 0) {
    jpeg_destroy_decompress(&d->cinfo);
    return ReaderFailure(d->err.msgCode);
  }
  return IpimgJpegInfo(d, in, img, components, colourClass);
}

[[gnu::noinline]] IpimgResult GuardRead(JpegDecoder* d, const IPIMGBLOB* in, IPIMG* img, int* components) {
  if (setjmp(d->err.jump) != 0) {
    jpeg_destroy_decompress(&d->cinfo);
    return ReaderFailure(d->err.msgCode);
  }
  return IpimgReadJpeg(d, in, img, components);
}

} // namespace

IpimgResult IpimgWriteJpegGuarded(const IPIMG* img, IPIMGBLOB* out, int /*bytesPerPixel*/, const IPIMGPARAM* param) {
  // libjpeg stores a byte before it looks for room, so it needs a buffer of at least one.
  if (out->size == 0) return IPIMG_ERR_BUFFER;
  JpegEncoder e{};
  return GuardWrite(&e, img, out, param);
}

IpimgResult IpimgJpegInfoGuarded(const IPIMGBLOB* in, IPIMG* img, int* components, int* colourClass) {
  JpegDecoder d{};
  return GuardInfo(&d, in, img, components, colourClass);
}

IpimgResult IpimgReadJpegGuarded(const IPIMGBLOB* in, IPIMG* img, int* components, int /*request*/) {
  JpegDecoder d{};
  return GuardRead(&d, in, img, components);
}
