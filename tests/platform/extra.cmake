# The version test loads the built library.
add_dependencies(${target} KrvStmApi)

# Two small libraries in a folder of their own, not the programs' folder: the first imports the
# second, which only a search beside the first finds (the library-loading test on Windows).
if(WIN32)
  add_library(krv_beside_imported SHARED ${CMAKE_CURRENT_SOURCE_DIR}/platform/beside/imported.cpp)
  add_library(krv_beside_importer SHARED ${CMAKE_CURRENT_SOURCE_DIR}/platform/beside/importer.cpp)
  target_link_libraries(krv_beside_importer PRIVATE krv_beside_imported)
  foreach(beside krv_beside_imported krv_beside_importer)
    target_link_libraries(${beside} PRIVATE krv_warnings)
    set_target_properties(${beside} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/beside
                          ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/beside)
  endforeach()
  add_dependencies(${target} krv_beside_importer)
endif()
