/*
 * Serves documents from memory to the command and model loaders and turns the resulting command
 * table into text for comparison. SetUp saves the global fetch pointers, points them at the memory
 * functions and resets the document and the table; TearDown reverses this. A load helper stores
 * the bytes in the one shared document and calls the loader, which fetches them back through
 * Serve. Since document, pointers and table are all process-wide, tests using them cannot run in
 * parallel within a process.
 */
#include "definitions_fixture.h"

#include <cstdio>
#include <cstring>

namespace krv::test {

// The static object is built on first use and lives until the process ends, so its contents carry
// over between tests unless SetUp replaces them.
MemoryDocument& ServedDocument() {
  static MemoryDocument document;
  return document;
}

namespace {

// A null buffer asks for the size and a second call with a buffer fetches the bytes. An override
// of 0 means no override, so a reported size of 0 can only come from an empty document.
std::int32_t Serve(void* buffer, std::uint32_t* size) {
  MemoryDocument& d = ServedDocument();
  ++d.calls;
  if (buffer == nullptr) {
    *size = d.firstSizeOverride != 0 ? d.firstSizeOverride : static_cast<std::uint32_t>(d.bytes.size());
    return 0;
  }
  // A forced failure leaves both the buffer and the size untouched, but the call has already been
  // counted.
  if (d.secondResult != 0) return d.secondResult;
  // On entry the size holds the buffer's capacity. With 10 bytes served and a capacity of 4, 4
  // bytes are copied and 4 is reported, so a short buffer is not overrun.
  const std::size_t n = d.bytes.size() < *size ? d.bytes.size() : *size;
  std::memcpy(buffer, d.bytes.data(), n);
  *size = d.secondSizeOverride != 0 ? d.secondSizeOverride : static_cast<std::uint32_t>(n);
  return 0;
}

} // namespace

std::int32_t MemoryLoadVrcResource(void* buffer, std::uint32_t* size) { return Serve(buffer, size); }

std::int32_t MemoryLoadModelResource(void* buffer, std::uint32_t* size, const WChar* model, std::uint8_t flag,
                                     std::uint32_t kind) {
  MemoryDocument& d = ServedDocument();
  d.lastModel.clear();
  // Characters are converted one by one because WChar need not be the same type as char16_t. A
  // null model leaves the recorded name empty.
  for (std::size_t i = 0; model != nullptr && model[i] != 0; ++i) d.lastModel += static_cast<char16_t>(model[i]);
  d.lastFlag = flag;
  d.lastKind = kind;
  return Serve(buffer, size);
}

void ClearCommandTable() {
  CVrcCmdFactory::UnloadCommands();
  // A failed load leaves entries behind with the flag at 0, so the map and the flag are reset here
  // directly and do not depend on what the unload did.
  g_VrcCommandMap.clear();
  g_VrcCommandsLoaded = 0;
}

void MemoryResourceTest::SetUp() {
  // The current values must be saved before the pointers are replaced, or TearDown would restore
  // the memory functions.
  savedModule_ = g_hResourceLibrary;
  savedVrc_ = g_pfnLoadVrcResource;
  savedModel_ = g_pfnLoadModelResource;
  g_pfnLoadVrcResource = &MemoryLoadVrcResource;
  g_pfnLoadModelResource = &MemoryLoadModelResource;
  ServedDocument() = MemoryDocument{};
  ClearCommandTable();
}

void MemoryResourceTest::TearDown() {
  ClearCommandTable();
  g_hResourceLibrary = savedModule_;
  g_pfnLoadVrcResource = savedVrc_;
  g_pfnLoadModelResource = savedModel_;
}

// Only the bytes change here. Overrides set earlier stay in force, and a table already marked as
// loaded is not cleared first.
std::uint32_t MemoryResourceTest::LoadCommandDocument(const std::string& document) {
  ServedDocument().bytes = document;
  return CVrcCmdFactory::LoadCommands();
}

std::uint32_t MemoryResourceTest::LoadModelDocument(const std::string& document, CPosModelData& model) {
  ServedDocument().bytes = document;
  return model.Load(KRV_W("RP-TEST"), 0, 0);
}

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += pair;
  }
  return out;
}

std::string DumpCommandTable() {
  std::string out;
  char number[32];
  // The shared buffer is copied into a string before returning, so two calls within one expression
  // do not overwrite each other's result.
  auto num = [&](std::uint32_t v) {
    std::snprintf(number, sizeof number, "%u", v);
    return std::string(number);
  };
  for (const auto& [key, prototypes] : g_VrcCommandMap) {
    if (prototypes.empty()) out += key + ": (none)\n";
    for (const auto& p : prototypes) {
      out += key + ":";
      for (const auto& [name, range] : p->Constraints()) out += " " + name + "=" + num(range.min) + "-" + num(range.max);
      out += " send(";
      bool first = true;
      for (const VrcSendItem& item : p->SendList()) {
        if (!first) out += ' ';
        first = false;
        switch (item.kind) {
        case VrcSendItem::Literal: out += Hex(&item.literal, 1); break;
        case VrcSendItem::Length: out += "LEN"; break;
        default:
          out += 'k';
          out += num(item.kind);
          out += ':';
          out += item.name;
          // Comparing with kNone rather than 0 keeps a size of 0, printed as "/0", distinct from a
          // missing size.
          if (item.size != VrcSendItem::kNone) {
            out += '/';
            out += num(item.size);
          }
          break;
        }
      }
      std::snprintf(number, sizeof number, "%X", p->ReplyKind());
      out += ") kind=" + std::string(number);
      if (!p->RecvFields().empty()) {
        out += " recv(";
        first = true;
        for (const auto& [name, field] : p->RecvFields()) {
          if (!first) out += ' ';
          first = false;
          out += name + "@" + (field.index == VrcSendItem::kNone ? std::string("-") : num(field.index)) + "." +
                 (field.bitIndex == VrcSendItem::kNone ? std::string("-") : num(field.bitIndex));
        }
        out += ")";
      }
      out += "\n";
    }
  }
  return out;
}

} // namespace krv::test
