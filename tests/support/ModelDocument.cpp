// Writing a test's own model document.
#include "support/ModelDocument.h"

#include "support/TestSystem.h"

#include <filesystem>
#include <fstream>

namespace krv::test {

// Puts body unescaped between a fixed head and the closing tag, so it must be well-formed
// elements; the temporary stream closes within the statement, leaving the file complete on return.
void WriteModelDocument(const std::string& folder, const std::string& model, const std::string& body) {
  const std::filesystem::path models = FilePath(folder) / "models";
  std::filesystem::create_directories(models);
  std::ofstream(models / (model + ".xml"))
      << "<?xml version=\"1.0\"?><MODEL_INF><MASK_ASB>-1</MASK_ASB><MASK_INK_ASB>0</MASK_INK_ASB>"
         "<ASB_BIT_CUSTOM_ON>0</ASB_BIT_CUSTOM_ON><BiOpenMonPrinter>1</BiOpenMonPrinter>"
      << body << "</MODEL_INF>";
}

} // namespace krv::test
