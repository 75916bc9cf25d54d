# Our own code builds warning-free.  The flags live on an interface target
# that every target of the project links (see boardtools_link_warnings), so
# third-party code built alongside (googletest) keeps its own flags.
add_library(boardtools_warnings INTERFACE)
target_compile_options(boardtools_warnings INTERFACE -Wall -Wextra -Werror)

if(BOARDTOOLS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Links boardtools_warnings into every compiled target defined under DIR and
# its subfolders, skipping folders outside the project's source tree.  Build
# interface only: installed and exported targets do not carry it.
function(boardtools_link_warnings dir)
  get_directory_property(source_dir DIRECTORY ${dir} SOURCE_DIR)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" NORMALIZE inside)
  if(NOT inside)
    return()
  endif()
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:boardtools_warnings>)
    endif()
  endforeach()
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    boardtools_link_warnings(${subdir})
  endforeach()
endfunction()
