# The seed corpora of the image-library fuzz targets (fuzz/corpus/{pnm,bmp,jpeg,tiff,format})
# are written by seeds/gen_imaging_seeds.cpp with the tests' own image helpers:
#   cmake --build --preset debug --target krv_gen_imaging_seeds
#   build/debug/bin/krv_gen_imaging_seeds fuzz/corpus
add_executable(krv_gen_imaging_seeds ${CMAKE_CURRENT_SOURCE_DIR}/imaging/seeds/gen_imaging_seeds.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/imaging/imaging_support.cpp)
target_include_directories(krv_gen_imaging_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging)
target_link_libraries(krv_gen_imaging_seeds PRIVATE krv_test_support)
