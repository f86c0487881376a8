// Helpers of the definitions tests: documents served from memory in place of the resource
// library, and the shipped documents through the resource-library stand-in loaded by name.
#pragma once

#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/CPosModelData.h"
#include "definitions/CVrcCmdFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

// The document the memory fetch functions below serve, and how they misbehave when asked to.
struct MemoryDocument {
  std::string bytes;
  std::int32_t secondResult = 0;         // result of the call with a buffer
  std::uint32_t firstSizeOverride = 0;   // nonzero: reported by the size query instead
  std::uint32_t secondSizeOverride = 0;  // nonzero: reported by the call with a buffer
  int calls = 0;
  std::u16string lastModel;
  std::uint8_t lastFlag = 0;
  std::uint32_t lastKind = 0;
};
MemoryDocument& ServedDocument();

std::int32_t MemoryLoadVrcResource(void* buffer, std::uint32_t* size);
std::int32_t MemoryLoadModelResource(void* buffer, std::uint32_t* size, const WChar* model, std::uint8_t flag,
                                     std::uint32_t kind);

// Installs the memory fetch functions for one test and restores the resource library's
// pointers and an empty command table afterwards.
class MemoryResourceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Loads `document` as the command-definition document; the loader's result.
  std::uint32_t LoadCommandDocument(const std::string& document);
  // Loads `document` as a model document into `model`; the loader's result.
  std::uint32_t LoadModelDocument(const std::string& document, CPosModelData& model);

private:
  platform::ModuleHandle savedModule_ = nullptr;
  LoadVrcResourceProc savedVrc_ = nullptr;
  LoadModelResourceProc savedModel_ = nullptr;
};

// Empties the command table, also after a load that failed half-way.
void ClearCommandTable();

// The command table as text, one line per prototype:
//   KEY: [name=min-max ...] send(items) kind=0x... recv(name@index.bit ...)
std::string DumpCommandTable();

// Bytes as upper-case hexadecimal pairs separated by blanks ("1D 49 02").
std::string Hex(const std::uint8_t* bytes, std::size_t length);

} // namespace krv::test
