// libjpeg glue: the error manager, the memory destination and source, and the row sink of
// the JPEG reader.
#include <algorithm>
#include <cstring>

#include "imaging/IpimgJpeg.h"

namespace {

void SilentMessage(j_common_ptr) {}

struct MemoryDest {
  jpeg_destination_mgr pub; // first: libjpeg's dest pointer is this record
  std::uint8_t* buffer;
  std::uint32_t capacity;
  std::uint32_t refills; // times the buffer was found full
};

void IpimgJpegInitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
  dest->refills = 0;
}

// Called when the buffer is full. libjpeg calls it as soon as the last free byte is used, so a
// full buffer is an overflow only once a byte has gone in after it.
boolean IpimgJpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  ++dest->refills;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

struct MemorySource {
  jpeg_source_mgr pub; // first: libjpeg's src pointer is this record
  const std::uint8_t* data;
  std::uint32_t size;
  bool supplied;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean IpimgJpegFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (!src->supplied && src->size > 0) {
    src->supplied = true;
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = src->size;
  } else {
    // Past the end of the block: an end-of-image marker, never the block again.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kEndOfImage;
    src->pub.bytes_in_buffer = sizeof kEndOfImage;
  }
  return TRUE;
}

void IpimgJpegSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  const std::size_t skip = std::min(static_cast<std::size_t>(count), src->bytes_in_buffer);
  src->next_input_byte += skip;
  src->bytes_in_buffer -= skip;
}

} // namespace

jpeg_error_mgr* IpimgJpegStdError(IpimgJpegError* err) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = IpimgJpegErrorExit;
  err->mgr.output_message = SilentMessage;
  err->msgCode = 0;
  return &err->mgr;
}

void IpimgJpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<IpimgJpegError*>(cinfo->err);
  err->msgCode = err->mgr.msg_code;
  jpeg_abort(cinfo);
  std::longjmp(err->jump, 1);
}

void IpimgJpegMemoryDest(j_compress_ptr cinfo, std::uint8_t* buffer, std::uint32_t capacity) {
  if (cinfo->dest == nullptr) {
    cinfo->dest = static_cast<jpeg_destination_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDest)));
  }
  auto* dest = reinterpret_cast<MemoryDest*>(cinfo->dest);
  dest->pub.init_destination = IpimgJpegInitDestination;
  dest->pub.empty_output_buffer = IpimgJpegEmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  dest->buffer = buffer;
  dest->capacity = capacity;
  dest->refills = 0;
}

bool IpimgJpegDestOverflowed(j_compress_ptr cinfo) {
  const auto* dest = reinterpret_cast<const MemoryDest*>(cinfo->dest);
  return dest->refills > 1 || (dest->refills == 1 && dest->pub.free_in_buffer != dest->capacity);
}

std::uint32_t IpimgJpegDestWritten(j_compress_ptr cinfo) {
  const auto* dest = reinterpret_cast<const MemoryDest*>(cinfo->dest);
  return dest->refills == 1 ? dest->capacity : static_cast<std::uint32_t>(dest->capacity - dest->pub.free_in_buffer);
}

void IpimgJpegMemorySrc(j_decompress_ptr cinfo, const std::uint8_t* data, std::uint32_t size) {
  if (cinfo->src == nullptr) {
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
  }
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = IpimgJpegFillInputBuffer;
  src->pub.skip_input_data = IpimgJpegSkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->data = data;
  src->size = size;
  src->supplied = false;
}

IpimgJpegRowSink* IpimgJpegCreateRowSink(j_decompress_ptr cinfo, std::uint8_t* pixels, std::uint32_t dataSize,
                                         std::int32_t stride) {
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  jpeg_calc_output_dimensions(cinfo);
  auto* sink = static_cast<IpimgJpegRowSink*>((*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(IpimgJpegRowSink)));
  sink->rowBytes = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
  sink->buffer = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, sink->rowBytes, 1);
  sink->bufferHeight = 1;
  sink->outputStart = pixels;
  sink->position = pixels;
  sink->dataSize = dataSize;
  sink->stride = stride;
  return sink;
}

void IpimgJpegPutGrayRow(j_decompress_ptr cinfo, IpimgJpegRowSink* sink) {
  // The target was checked against the image's size; a row that would still pass its end is
  // refused rather than written.
  const std::size_t used = static_cast<std::size_t>(sink->position - sink->outputStart);
  if (used + cinfo->output_width > sink->dataSize) ERREXIT(cinfo, JERR_BUFFER_SIZE);
  std::memcpy(sink->position, sink->buffer[0], cinfo->output_width);
  sink->position += sink->stride;
}
