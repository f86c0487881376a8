# The image codecs, libjpeg and libtiff, behind the one target krv_codecs that everything which
# encodes or decodes images links: Debian's packages on Linux; for Windows the same libraries
# cross-built from Debian's source packages and linked statically (KRV_MINGW_CODECS_DIR holds
# their lib/ and include/), so no DLL of theirs is needed.
add_library(krv_codecs INTERFACE)
if(WIN32)
  set(KRV_MINGW_CODECS_DIR "${PROJECT_SOURCE_DIR}/build/mingw-codecs/prefix" CACHE PATH
      "Where tools/build-mingw-codecs.sh installed libjpeg and libtiff for Windows")
  foreach(lib jpeg tiff)
    if(NOT EXISTS "${KRV_MINGW_CODECS_DIR}/lib/lib${lib}.a")
      message(FATAL_ERROR "lib${lib}.a for Windows is missing in ${KRV_MINGW_CODECS_DIR}; run tools/build-mingw-codecs.sh")
    endif()
    add_library(krv_codec_${lib} STATIC IMPORTED)
    set_target_properties(krv_codec_${lib} PROPERTIES
      IMPORTED_LOCATION "${KRV_MINGW_CODECS_DIR}/lib/lib${lib}.a"
      INTERFACE_INCLUDE_DIRECTORIES "${KRV_MINGW_CODECS_DIR}/include")
  endforeach()
  set_target_properties(krv_codec_tiff PROPERTIES INTERFACE_LINK_LIBRARIES krv_codec_jpeg)
  target_link_libraries(krv_codecs INTERFACE krv_codec_tiff krv_codec_jpeg)
else()
  find_package(JPEG REQUIRED)
  find_package(TIFF REQUIRED)
  target_link_libraries(krv_codecs INTERFACE TIFF::TIFF JPEG::JPEG)
endif()
