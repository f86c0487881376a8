add_dependencies(${target} KrvStmApi krv_watcher_probe)
target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})

# A copy of the shared library, linked from the same objects in the same order, with a probe
# that starts a thread in the spooler watcher's place (module/probe/watcher_probe.cpp).
add_library(krv_watcher_probe SHARED ${PROJECT_SOURCE_DIR}/src/entry/module_entry.cpp $<TARGET_OBJECTS:krv_objects>
            ${CMAKE_CURRENT_SOURCE_DIR}/module/probe/watcher_probe.cpp)
target_link_libraries(krv_watcher_probe PRIVATE krv_objects)
set_target_properties(krv_watcher_probe PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                      BUILD_RPATH "\$ORIGIN")
target_compile_options(krv_watcher_probe PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
target_link_options(krv_watcher_probe PRIVATE ${KRV_NO_UNDEFINED})
