# The extended-scanner tests make their scanner blocks with the image-library tests' helpers.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging/imaging_support.cpp)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/imaging)
