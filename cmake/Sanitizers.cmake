# KRV_SANITIZE is applied to everything the build makes, the stand-ins included, so that a
# fault that crosses a library border is still caught.
if(KRV_SANITIZE)
  add_compile_options(-fsanitize=${KRV_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KRV_SANITIZE})
  if(KRV_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Shared libraries are linked with every symbol of their own resolved (KRV_NO_UNDEFINED), except
# under clang's sanitizers and coverage: clang links their runtime into programs only, so the
# references a shared library makes to it are resolved by the program that loads it.
set(KRV_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (KRV_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize"))
  set(KRV_NO_UNDEFINED "")
endif()
