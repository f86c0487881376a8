# KRV_SANITIZE is applied to everything the build makes, the stand-ins included, so that a
# fault that crosses a library border is still caught.
if(KRV_SANITIZE)
  add_compile_options(-fsanitize=${KRV_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KRV_SANITIZE})
  if(KRV_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
