# Writes a C++ source that holds the resource documents as byte arrays:
#   cmake -DOUTPUT=<file> -DCOMMANDS=<commands.xml> -DMODELS_DIR=<folder of <model>.xml> -P embed_documents.cmake
function(append_bytes out_var name file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes so the generated file stays readable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n  " bytes "${bytes}")
  math(EXPR byte_count "${hex_length} / 2")
  set(${out_var} "${${out_var}}const unsigned char ${name}[${byte_count} + 1] = {\n  ${bytes}0};\n" PARENT_SCOPE)
endfunction()

set(text "// Generated from the resource documents of the source tree; do not edit.\n")
append_bytes(text kCommandDocument "${COMMANDS}")
string(APPEND text "const std::size_t kCommandDocumentSize = sizeof kCommandDocument - 1;\n\n")

file(GLOB models "${MODELS_DIR}/*.xml")
list(SORT models)
set(index 0)
set(table "")
foreach(model IN LISTS models)
  get_filename_component(model_name "${model}" NAME_WE)
  append_bytes(text kModelDocument${index} "${model}")
  string(APPEND table "  {\"${model_name}\", kModelDocument${index}, sizeof kModelDocument${index} - 1},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\nconst EmbeddedDocument kModelDocuments[] = {\n${table}};\n")

# Rewrite only when the content changed, so that the stand-in is not rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
