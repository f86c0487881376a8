// The capability data of one printer model: which exports it supports, which command variants
// it understands and how its status words are masked. The device agent loads it from the model
// document when a printer is opened; afterwards it is only read, from any thread, without a
// lock.
#pragma once

#include "definitions/VrcCommand.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace krv {

struct AsbBitCustomPair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// The most custom bit pairs kept: the pairs are never read, and the document's count alone
// must not decide how much memory an open takes.
inline constexpr std::uint32_t kMaxCustomBitPairs = 64;

class CPosModelData {
public:
  // Parameter key -> value.
  using ValueMap = std::map<std::string, std::uint32_t, std::less<>>;
  // Set of parameter names -> its values; sets in ascending order, element by element.
  using VariantMap = std::map<std::set<std::string>, ValueMap>;
  using CommandTable = std::map<std::string, VariantMap, std::less<>>;
  using FunctionTable = std::map<std::string, std::uint32_t, std::less<>>;

  CPosModelData() = default;
  virtual ~CPosModelData();
  CPosModelData(const CPosModelData&) = delete;
  CPosModelData& operator=(const CPosModelData&) = delete;

  // Reads the model document of the model: 0, 1168 without the resource library or its
  // "LoadModelResource", that export's own nonzero result, 13 when the document fails to parse,
  // 8 when memory runs out. Called once, right after construction.
  std::uint32_t Load(const WChar* modelName, std::uint8_t flag, std::uint32_t kind);

  // The function table's value for exactly that export name; 0 when absent.
  std::uint32_t IsFunctionSupported(const char* exportName) const;
  // The value of the first command-table entry that the parameters match; 0 when none does.
  // Byte-array parameters take no part in the match.
  std::uint32_t IsCommandSupported(const char* key, const VrcCmdParam* params, std::uint32_t count) const;

  // "name=value" for every entry in ascending name order, separated by ",".
  static std::string MakeParamKey(const std::map<std::string, std::string>& values);
  // The value slot of key -> names -> parameter key, made (0) when missing.
  std::uint32_t* GetValueSlot(const char* key, const std::set<std::string>& names, const char* paramKey);

  std::uint32_t StatusMask() const { return statusMask_; }
  std::uint32_t InkStatusMask() const { return inkStatusMask_; }
  std::uint32_t CustomBitCount() const { return customBitCount_; }
  const std::vector<AsbBitCustomPair>& CustomBitPairs() const { return customPairs_; }
  const CommandTable& Commands() const { return commandTable_; }
  const FunctionTable& Functions() const { return functionTable_; }

private:
  friend class ModelDocumentReader;

  std::uint32_t statusMask_ = 0;
  std::uint32_t inkStatusMask_ = 0;
  std::uint32_t customBitCount_ = 0;
  bool customPairsMade_ = false;
  std::vector<AsbBitCustomPair> customPairs_;
  CommandTable commandTable_;
  FunctionTable functionTable_;
};

} // namespace krv
