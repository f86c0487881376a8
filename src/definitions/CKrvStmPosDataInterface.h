// The maker's resource library, which serves the two XML documents the library is built from:
// the command-definition document (read once at module start into the command table) and one
// model document per printer model (read when a printer is opened). Both are fetched with the
// same two calls: first with a null buffer for the size, then with a buffer of that size.
#pragma once

#include "platform/platform.h"
#include "xml/PXP_Parser.h"

#include <cstdint>

namespace krv {

// The library's two exports, as this library calls them.
using LoadVrcResourceProc = std::int32_t (*)(void* buffer, std::uint32_t* size);
using LoadModelResourceProc = std::int32_t (*)(void* buffer, std::uint32_t* size, const WChar* modelName,
                                               std::uint8_t flag, std::uint32_t kind);

// Module handle of the resource library and its two exports; null until the module start loads
// them, and null when the library or an export is missing.
extern platform::ModuleHandle g_hResourceLibrary;
extern LoadVrcResourceProc g_pfnLoadVrcResource;
extern LoadModelResourceProc g_pfnLoadModelResource;

// The file name the resource library is loaded by.
inline constexpr const WChar* kResourceLibraryName = KRV_W("KRTApiData.dll");

// Results of the two document loaders (Windows system error codes), besides 0 and the fetch
// function's own nonzero results.
inline constexpr std::uint32_t kResultFetchMissing = 1168; // ERROR_NOT_FOUND
inline constexpr std::uint32_t kResultBadDocument = 13;    // ERROR_INVALID_DATA
inline constexpr std::uint32_t kResultNoMemory = 8;        // ERROR_NOT_ENOUGH_MEMORY

// Largest document a loader accepts: far above any real document, and a bound on what a
// misbehaving library can make this library allocate.
inline constexpr std::uint32_t kMaxResourceDocumentSize = 16u * 1024u * 1024u;

// Owner of the resource library: frees it when the module is unloaded.
class CKrvStmPosDataInterface {
public:
  CKrvStmPosDataInterface() = default;
  virtual ~CKrvStmPosDataInterface();
  CKrvStmPosDataInterface(const CKrvStmPosDataInterface&) = delete;
  CKrvStmPosDataInterface& operator=(const CKrvStmPosDataInterface&) = delete;

  // Module start: unless the library is already loaded, loads it by its plain file name and
  // resolves "LoadVrcResource" and "LoadModelResource" (each null when missing).
  static void LoadResourceLibrary();
  // Frees the library when it is loaded and clears the handle and both exports.
  static void FreeResourceLibrary();
};

extern CKrvStmPosDataInterface g_PosDataInterface;

// The memory stream the parser reads a fetched document through. It does not own the bytes.
class CPosDataPXPInputStream : public PXP_InputStream {
public:
  CPosDataPXPInputStream(const char* data, std::uint32_t size) : data_(data), size_(size) {}
  ~CPosDataPXPInputStream() override;
  // Copies the next min(count, remaining) bytes; 0 at the end of the data, never -1.
  int Read(char* buffer, int count) override;

private:
  const char* data_;
  std::uint32_t size_;
  std::uint32_t position_ = 0;
};

// Receives the events of a document walk. OnEvent is called after every successful Next with
// the parser positioned on the event.
class ResourceDocumentHandler {
public:
  virtual ~ResourceDocumentHandler() = default;
  virtual void OnEvent(const PXP_Parser& parser, int event) = 0;
};

// What to fetch: the command-definition document, or the model document of a model.
struct ResourceRequest {
  bool model = false;
  const WChar* modelName = nullptr;
  std::uint8_t flag = 0;
  std::uint32_t kind = 0;
};

// Fetches a document with the two-call protocol and walks it: 0 after a walk that reached the
// end of the document, 1168 when the fetch function is missing, the fetch function's nonzero
// result, 13 when the document fails to parse, 8 when its buffer cannot be had. The handler
// may throw; the exception passes after the buffer was freed.
std::uint32_t ReadResourceDocument(const ResourceRequest& request, ResourceDocumentHandler& handler);

} // namespace krv
