# The extended-scanner tests make their scanner blocks with the image-library tests' helpers.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging/imaging_support.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging)

# The seed corpus of fuzz/fuzz_scanblock.cpp (fuzz/corpus/scanblock) is written by
# seeds/gen_scanblock_seeds.cpp:
#   cmake --build --preset debug --target krv_gen_scanblock_seeds
#   build/debug/bin/krv_gen_scanblock_seeds fuzz/corpus
add_executable(krv_gen_scanblock_seeds ${CMAKE_CURRENT_SOURCE_DIR}/xscan/seeds/gen_scanblock_seeds.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/xscan/xscan_support.cpp
                                       ${CMAKE_CURRENT_SOURCE_DIR}/imaging/imaging_support.cpp)
target_include_directories(krv_gen_scanblock_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging ${CMAKE_CURRENT_SOURCE_DIR}/xscan)
target_link_libraries(krv_gen_scanblock_seeds PRIVATE krv_test_support)
# The demo's check as the simulated scanner draws and encodes it.
target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/standins/portmgr/sim_check_image.cpp
                                 ${PROJECT_SOURCE_DIR}/standins/portmgr/sim_image_codecs.cpp)
target_link_libraries(${target} PRIVATE krv_codecs)
