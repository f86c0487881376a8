#include "definitions/CKrvStmPosDataInterface.h"

#include <cstring>
#include <memory>
#include <new>

namespace krv {

platform::ModuleHandle g_hResourceLibrary = nullptr;
LoadVrcResourceProc g_pfnLoadVrcResource = nullptr;
LoadModelResourceProc g_pfnLoadModelResource = nullptr;

CKrvStmPosDataInterface::~CKrvStmPosDataInterface() { FreeResourceLibrary(); }

void CKrvStmPosDataInterface::LoadResourceLibrary() {
  if (g_hResourceLibrary != nullptr) return;
  g_hResourceLibrary = platform::LoadLibraryByName(kResourceLibraryName);
  if (g_hResourceLibrary == nullptr) {
    g_pfnLoadVrcResource = nullptr;
    g_pfnLoadModelResource = nullptr;
    return;
  }
  g_pfnLoadVrcResource =
      reinterpret_cast<LoadVrcResourceProc>(platform::ResolveSymbol(g_hResourceLibrary, "LoadVrcResource"));
  g_pfnLoadModelResource =
      reinterpret_cast<LoadModelResourceProc>(platform::ResolveSymbol(g_hResourceLibrary, "LoadModelResource"));
}

void CKrvStmPosDataInterface::FreeResourceLibrary() {
  if (g_hResourceLibrary != nullptr) {
    platform::FreeLibrary(g_hResourceLibrary);
    g_hResourceLibrary = nullptr;
  }
  g_pfnLoadVrcResource = nullptr;
  g_pfnLoadModelResource = nullptr;
}

CPosDataPXPInputStream::~CPosDataPXPInputStream() = default;

int CPosDataPXPInputStream::Read(char* buffer, int count) {
  if (buffer == nullptr || count <= 0) return 0;
  const std::uint32_t wanted = static_cast<std::uint32_t>(count);
  const std::uint32_t remaining = size_ - position_;
  const std::uint32_t n = wanted > remaining ? remaining : wanted;
  if (n != 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<int>(n);
}

namespace {

bool FetchPresent(const ResourceRequest& request) {
  return request.model ? g_pfnLoadModelResource != nullptr : g_pfnLoadVrcResource != nullptr;
}

std::int32_t Fetch(const ResourceRequest& request, void* buffer, std::uint32_t* size) {
  if (request.model) return g_pfnLoadModelResource(buffer, size, request.modelName, request.flag, request.kind);
  return g_pfnLoadVrcResource(buffer, size);
}

} // namespace

std::uint32_t ReadResourceDocument(const ResourceRequest& request, ResourceDocumentHandler& handler) {
  // 1. The size.
  std::uint32_t size = 0;
  if (FetchPresent(request)) (void)Fetch(request, nullptr, &size);
  if (!FetchPresent(request)) return kResultFetchMissing;
  // 2. The buffer. A size beyond any real document, or one that cannot be had, is refused
  //    rather than handed on as a null buffer (which the fetch would take for a size query).
  if (size > kMaxResourceDocumentSize) return kResultNoMemory;
  const std::uint32_t allocated = size;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[allocated == 0 ? 1 : allocated]);
  if (!buffer) return kResultNoMemory;
  // 3. The document.
  const std::int32_t fetched = Fetch(request, buffer.get(), &size);
  if (fetched != 0) return static_cast<std::uint32_t>(fetched);
  // The second call may not report more than it was given room for: the stream never reads
  // beyond the buffer.
  if (size > allocated) size = allocated;
  // 4. The walk.
  CPosDataPXPInputStream stream(buffer.get(), size);
  PXP_Parser parser;
  parser.Init(&g_PxpParserConfig);
  parser.SetInput(&stream);
  for (;;) {
    const int event = parser.Next();
    if (event == PXP_EVENT_END_DOCUMENT) return 0;
    if (event == PXP_EVENT_ERROR || parser.GetEventType() == PXP_EVENT_ERROR) return kResultBadDocument;
    handler.OnEvent(parser, event);
  }
}

} // namespace krv
