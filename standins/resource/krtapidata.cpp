// Stand-in for the maker's resource library. It serves the command-definition document and one
// model document per printer model, each fetched in two calls: with a null buffer the size is
// stored; with a buffer of that size the document is copied and 0 returned.
//
// A model document is chosen by the model token of the name it is asked for: the text from the
// first "RP-" up to the next blank (so "KARVO RP-Q5400V Receipt" asks for RP-Q5400V), or the
// whole name when it holds no "RP-". The flag and the kind are not looked at.
//
// The documents are built in from resources/. When the environment variable KRTAPIDATA_DIR
// names a folder, <folder>/commands.xml and <folder>/models/<model>.xml are served instead of
// the built-in documents where they exist (tests use this for documents of their own).
#include "standin_system.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define KRTAPIDATA_EXPORT KRV_STANDIN_EXPORT

namespace {

struct EmbeddedDocument {
  const char* model;
  const unsigned char* bytes;
  std::size_t size;
};

#include "resource_documents.inc"

constexpr std::int32_t kErrorFileNotFound = 2;
constexpr std::int32_t kErrorInvalidParameter = 87;
constexpr std::int32_t kErrorInsufficientBuffer = 122;

bool ReadFile(const std::string& path, std::string& out) {
  std::FILE* file = standin::OpenFile(path, "rb");
  if (file == nullptr) return false;
  out.clear();
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) != 0) out.append(chunk, n);
  std::fclose(file);
  return true;
}

// The document from the override folder, when there is one.
bool OverrideDocument(const std::string& relativePath, std::string& out) {
  const std::string folder = standin::Environment("KRTAPIDATA_DIR");
  if (folder.empty()) return false;
  return ReadFile(folder + "/" + relativePath, out);
}

std::string ModelToken(const char16_t* name) {
  std::string text;
  if (name != nullptr) {
    for (std::size_t i = 0; name[i] != 0; ++i) text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  const std::size_t start = text.find("RP-");
  if (start == std::string::npos) return text;
  const std::size_t end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The two-call protocol over one document.
std::int32_t Serve(const void* document, std::size_t documentSize, void* buffer, std::uint32_t* size) {
  if (size == nullptr) return kErrorInvalidParameter;
  if (buffer == nullptr) {
    *size = static_cast<std::uint32_t>(documentSize);
    return 0;
  }
  if (*size < documentSize) {
    *size = static_cast<std::uint32_t>(documentSize);
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, document, documentSize);
  *size = static_cast<std::uint32_t>(documentSize);
  return 0;
}

} // namespace

KRTAPIDATA_EXPORT std::int32_t LoadVrcResource(void* buffer, std::uint32_t* size) {
  std::string document;
  if (OverrideDocument("commands.xml", document)) return Serve(document.data(), document.size(), buffer, size);
  return Serve(kCommandDocument, kCommandDocumentSize, buffer, size);
}

KRTAPIDATA_EXPORT std::int32_t LoadModelResource(void* buffer, std::uint32_t* size, const char16_t* modelName,
                                                 std::uint8_t /*flag*/, std::uint32_t /*kind*/) {
  const std::string model = ModelToken(modelName);
  // A name that holds a folder separator (either kind on Windows) or a drive never leaves the folder.
  if (model.empty() || model.find_first_of("/\\:") != std::string::npos) return kErrorFileNotFound;
  std::string document;
  if (OverrideDocument("models/" + model + ".xml", document)) return Serve(document.data(), document.size(), buffer, size);
  for (const EmbeddedDocument& entry : kModelDocuments) {
    if (model == entry.model) return Serve(entry.bytes, entry.size, buffer, size);
  }
  return kErrorFileNotFound;
}
