// Model documents of a test's own, which the resource stand-in serves from a folder named by
// KRTAPIDATA_DIR in place of the shipped ones.
#pragma once

#include <string>

namespace krv::test {

// Writes <folder>/models/<model>.xml: a model with all status bits, no ink status and the open
// export, then `body` (more exports and command tables).
void WriteModelDocument(const std::string& folder, const std::string& model, const std::string& body = {});

} // namespace krv::test
