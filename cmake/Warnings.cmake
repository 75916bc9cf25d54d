# Every target of the project builds warning-free.
add_compile_options(-Wall -Wextra -Werror)

if(BOARDTOOLS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
