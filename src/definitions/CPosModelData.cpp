/*
 * Fills the capability tables of one printer model from a parsed document and answers lookups in
 * them. Load hands a ModelDocumentReader to ReadResourceDocument; the reader follows the element
 * nesting and stores numbers as masks, bit pairs, function entries and command entries. A command
 * entry sits under the command, the set of parameter names and a text such as "a=1,b=2".
 * MakeParamKey writes that text while loading and IsCommandSupported writes it again from the
 * caller's numbers, so both must produce it character for character alike.
 */
#include "definitions/CPosModelData.h"

#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/DocumentNumber.h"

#include <cstring>
#include <new>
#include <string_view>

namespace krv {

CPosModelData::~CPosModelData() = default;

// Values go in as the document spells them, while the lookup writes plain decimal: the text "5" is
// found by the number 5, but "05" would form a different key.
std::string CPosModelData::MakeParamKey(const std::map<std::string, std::string>& values) {
  std::string key;
  bool first = true;
  for (const auto& [name, value] : values) {
    if (!first) key += ',';
    first = false;
    key += name;
    key += '=';
    key += value;
  }
  return key;
}

// The pointer stays valid while further entries are added, because std::map does not move its
// nodes. The reader relies on this when it holds a slot until the element's text arrives.
std::uint32_t* CPosModelData::GetValueSlot(const char* key, const std::set<std::string>& names, const char* paramKey) {
  VariantMap& variants = commandTable_[std::string(key != nullptr ? key : "")];
  ValueMap& values = variants[names];
  return &values[std::string(paramKey != nullptr ? paramKey : "")];
}

std::uint32_t CPosModelData::IsFunctionSupported(const char* exportName) const {
  if (exportName == nullptr) return 0;
  auto it = functionTable_.find(std::string_view(exportName));
  return it == functionTable_.end() ? 0 : it->second;
}

namespace {

// A parameter key built on the stack, so that the lookups allocate nothing; a key that outgrows
// the stack buffer goes on in a string, so that keys of any length still match.
class KeyText {
public:
  void Append(std::string_view part) {
    // With 510 bytes held, a part of 5 no longer fits: the 510 move to the string first, and from
    // then on each part goes there, so the order is kept.
    if (!spilled_ && length_ + part.size() <= sizeof text_) {
      std::memcpy(text_ + length_, part.data(), part.size());
      length_ += part.size();
      return;
    }
    if (!spilled_) {
      long_.assign(text_, length_);
      spilled_ = true;
    }
    long_.append(part);
  }
  // Fills the digits from the back: 305 stores 5, 0, 3 and appends "305". Five places hold the
  // largest value, 65535, and the do loop gives 0 its one digit.
  void AppendDecimal(std::uint16_t value) {
    char digits[5];
    std::size_t n = sizeof digits;
    do {
      digits[--n] = static_cast<char>('0' + value % 10);
      value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0);
    Append(std::string_view(digits + n, sizeof digits - n));
  }
  std::string_view View() const { return spilled_ ? std::string_view(long_) : std::string_view(text_, length_); }

private:
  char text_[512];
  std::size_t length_ = 0;
  bool spilled_ = false;
  std::string long_;
};

// The first number parameter of that name, or null.
const VrcCmdParam* FindNumber(const VrcCmdParam* params, std::uint32_t count, const std::string& name) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const VrcCmdParam& p = params[i];
    // The first parameter of the name decides: if it is a byte array the result is null, even when
    // a number of the same name follows.
    if (p.name != nullptr && name[0] == p.name[0] && std::strcmp(name.c_str(), p.name) == 0) return p.IsNumber() ? &p : nullptr;
  }
  return nullptr;
}

} // namespace

std::uint32_t CPosModelData::IsCommandSupported(const char* key, const VrcCmdParam* params, std::uint32_t count) const {
  if (key == nullptr) return 0;
  if (params == nullptr) count = 0;
  auto command = commandTable_.find(std::string_view(key));
  if (command == commandTable_.end()) return 0;
  // Parameters that a name set does not mention are ignored. The empty set sorts first and needs
  // no parameter, so an entry under its empty key answers before the others.
  for (const auto& [names, values] : command->second) {
    KeyText text;
    bool usable = true;
    bool first = true;
    // The set runs in the same ascending order as the map in MakeParamKey; another order would
    // build a key that is never found.
    for (const std::string& name : names) {
      const VrcCmdParam* p = FindNumber(params, count, name);
      if (p == nullptr) {
        usable = false;
        break;
      }
      if (!first) text.Append(",");
      text.Append(name);
      text.Append("=");
      text.AppendDecimal(p->number);
      first = false;
    }
    if (!usable) continue;
    auto value = values.find(text.View());
    // A stored 0 also ends the search, and the caller cannot tell it from no match.
    if (value != values.end()) return value->second;
  }
  return 0;
}

// ---- The model document ---------------------------------------------------------------------

class ModelDocumentReader : public ResourceDocumentHandler {
public:
  explicit ModelDocumentReader(CPosModelData& data) : data_(data) {}

  void OnEvent(const PXP_Parser& parser, int event) override {
    switch (event) {
    case PXP_EVENT_START_ELEMENT: StartElement(parser); break;
    case PXP_EVENT_END_ELEMENT: EndElement(parser); break;
    case PXP_EVENT_TEXT: Text(parser); break;
    default: break;
    }
  }

private:
  static bool IsRegion(const char* name) { return name != nullptr && std::strcmp(name, "MODEL_INF") == 0; }

  void StartElement(const PXP_Parser& parser) {
    const char* name = parser.GetName();
    if (name == nullptr) return;
    // The region element itself is not pushed, so the bottom of the stack is the element directly
    // inside it, which serves as the command key.
    if (IsRegion(name)) {
      inside_ = true;
      return;
    }
    if (!inside_) return;
    if (std::strcmp(name, "param") == 0) {
      std::map<std::string, std::string> values;
      std::set<std::string> names;
      const int count = parser.GetAttributeCount();
      for (int i = 0; i < count; ++i) {
        const char* attribute = parser.GetAttributeName(i);
        const char* value = parser.GetAttributeValue(i);
        if (attribute == nullptr) continue;
        values.emplace(attribute, value != nullptr ? value : "");
        names.insert(attribute);
      }
      // Dropped first, so that the text of a param without an enclosing command cannot land in the
      // slot of an earlier one.
      pending_ = nullptr;
      if (!stack_.empty()) {
        const std::string key = CPosModelData::MakeParamKey(values);
        // The slot exists with 0 from here on; a param element without text therefore reads as not
        // supported.
        pending_ = data_.GetValueSlot(stack_.front().c_str(), names, key.c_str());
      }
    }
    stack_.emplace_back(name);
  }

  void EndElement(const PXP_Parser& parser) {
    if (IsRegion(parser.GetName())) {
      inside_ = false;
      return;
    }
    if (!inside_ || stack_.empty()) return;
    stack_.pop_back();
  }

  void Text(const PXP_Parser& parser) {
    if (!inside_ || stack_.empty() || parser.IsWhitespace()) return;
    const char* text = parser.GetText();
    if (text == nullptr) return;
    const std::uint32_t value = ReadDocumentNumber(text);
    const std::string& element = stack_.back();
    if (element == "MASK_ASB") {
      data_.statusMask_ = value;
    } else if (element == "MASK_INK_ASB") {
      data_.inkStatusMask_ = value;
    } else if (element == "ASB_BIT_CUSTOM_ON") {
      data_.customBitCount_ = value;
      if (!data_.customPairsMade_ && value != 0) {
        // The count is kept in full but the storage is capped: a count of 100 leaves
        // customBitCount_ at 100 with 64 pairs. Later count elements change only customBitCount_.
        data_.customPairs_.assign(value < kMaxCustomBitPairs ? value : kMaxCustomBitPairs, AsbBitCustomPair{});
        data_.customPairsMade_ = true;
        pairIndex_ = 0;
      }
    } else if (element == "BIT_CUSTOM_FIRST") {
      if (PairAvailable()) data_.customPairs_[pairIndex_].first = value;
    } else if (element == "BIT_CUSTOM_SECOND") {
      if (PairAvailable()) {
        data_.customPairs_[pairIndex_].second = value;
        // Only the second half moves on to the next pair, so the first half has to come before it
        // in the document.
        ++pairIndex_;
      }
    } else if (element.size() >= 2 && element[0] == 'B' && element[1] == 'i') {
      // The element name is the export name; emplace keeps the first value when a name repeats.
      data_.functionTable_.emplace(element, value);
    } else if (element == "param") {
      if (pending_ != nullptr) {
        *pending_ = value;
        // One slot takes one text; further text in the same element is ignored.
        pending_ = nullptr;
      }
    }
  }

  bool PairAvailable() const {
    // Both limits matter, since the count can exceed the capped vector and a later count element
    // can lower it.
    return data_.customPairsMade_ && pairIndex_ < data_.customBitCount_ && pairIndex_ < data_.customPairs_.size();
  }

  CPosModelData& data_;
  bool inside_ = false;
  std::vector<std::string> stack_;
  std::uint32_t* pending_ = nullptr;
  std::uint32_t pairIndex_ = 0;
};

// Nothing is rolled back on failure: values stored before the error stay in the object.
std::uint32_t CPosModelData::Load(const WChar* modelName, std::uint8_t flag, std::uint32_t kind) {
  try {
    ModelDocumentReader reader(*this);
    ResourceRequest request;
    request.model = true;
    request.modelName = modelName;
    request.flag = flag;
    request.kind = kind;
    return ReadResourceDocument(request, reader);
  } catch (const std::bad_alloc&) {
    return kResultNoMemory;
  }
}

} // namespace krv
