# The Shift_JIS table of the parser is generated from the C library's converters by
# tools/gen_sjis_table.cpp and checked in; this test regenerates it and compares.
# Linux only: the generator needs the C library's iconv converters, which Windows lacks.
if(WIN32)
  return()
endif()
add_executable(krv_gen_sjis_table ${PROJECT_SOURCE_DIR}/tools/gen_sjis_table.cpp)
add_dependencies(${target} krv_gen_sjis_table)
target_link_libraries(krv_gen_sjis_table PRIVATE krv_warnings)
add_test(NAME XmlSjisTableMatchesItsGenerator
         COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:krv_gen_sjis_table>
                 -DEXPECTED=${PROJECT_SOURCE_DIR}/src/xml/PXP_SjisTable.inc
                 -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/PXP_SjisTable.generated.inc
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/xml/compare_generated.cmake)
