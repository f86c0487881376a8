target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(${target} KrvStmApi)
