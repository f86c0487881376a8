# The Windows build. Every program and library links the compiler's runtime statically, so
# that none needs a runtime DLL that Windows does not ship. Cross-built on Linux, the programs
# run under Wine, each run of the tests in a Wine prefix of its own below the build tree.
if(MINGW)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(CMAKE_CROSSCOMPILING)
  set(KRV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine.sh run ${KRV_WINE_PREFIX})
  endif()
endif()
