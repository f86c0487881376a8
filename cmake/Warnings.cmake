# Warnings are errors on every target of the project.
add_library(krv_warnings INTERFACE)
if(MSVC)
  target_compile_options(krv_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(krv_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
endif()
