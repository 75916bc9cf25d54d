# Builds the Debian packages of a build with cpack and checks what dpkg-deb
# shows: names, version, architecture, dependencies and contents.
#   -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DVERSION=<x.y.z> -DARCH=<Debian architecture>
#   -DTOOLS=<list of tool names>
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run("cpack" cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})

# check_package(NAME DEPENDS_REGEX FILES...): the package's control fields
# and exactly these files (paths as dpkg-deb -c shows them).
function(check_package name depends)
  set(deb ${WORK_DIR}/${name}_${VERSION}_${ARCH}.deb)
  if(NOT EXISTS ${deb})
    file(GLOB made ${WORK_DIR}/*.deb)
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
  endif()
  foreach(field Package Version Architecture)
    run("dpkg-deb -f" dpkg-deb -f ${deb} ${field})
    set(${field} "${out}")
  endforeach()
  if(NOT Package STREQUAL "${name}\n" OR NOT Version STREQUAL "${VERSION}\n"
     OR NOT Architecture STREQUAL "${ARCH}\n")
    message(FATAL_ERROR "${deb}: Package ${Package}Version ${Version}Architecture ${Architecture}")
  endif()
  run("dpkg-deb -f" dpkg-deb -f ${deb} Depends)
  if(NOT out MATCHES "^${depends}\n$")
    message(FATAL_ERROR "${deb}: Depends: ${out}expected: ${depends}")
  endif()
  run("dpkg-deb -c" dpkg-deb -c ${deb})
  string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" lines "${out}")
  set(files "")
  foreach(line ${lines})
    string(REGEX REPLACE " -> .*" "" line "${line}")
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^\\./" "" line "${line}")
    list(APPEND files ${line})
  endforeach()
  # dpkg-deb lists folders too; only files and links count here.
  list(FILTER files EXCLUDE REGEX "/$")
  set(expected ${ARGN})
  list(SORT files)
  list(SORT expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${deb} holds:\n${out}expected:\n${expected}")
  endif()
  set(control "${out}" PARENT_SCOPE)
endfunction()

set(libc_depends "libc6 \\(>= 2(\\.[0-9]+)+\\)")
list(TRANSFORM TOOLS PREPEND usr/bin/ OUTPUT_VARIABLE tool_files)
check_package(boardtools "${libc_depends}" ${tool_files})
check_package(libimageprim${major} "${libc_depends}"
              usr/lib/libimageprim.so.${major} usr/lib/libimageprim.so.${VERSION})
run("dpkg-deb -I" dpkg-deb -I ${WORK_DIR}/libimageprim${major}_${VERSION}_${ARCH}.deb shlibs)
if(NOT out STREQUAL "libimageprim ${major} libimageprim${major} (>= ${VERSION})\n")
  message(FATAL_ERROR "libimageprim${major} shlibs: ${out}")
endif()
string(REPLACE "." "\\." version_regex "${VERSION}")
check_package(libimageprim-dev "libimageprim${major} \\(= ${version_regex}\\)"
              usr/include/imageprim.h usr/lib/libimageprim.so usr/lib/libimageprim.a
              usr/lib/pkgconfig/imageprim.pc
              usr/lib/cmake/imageprim/imageprimConfig.cmake
              usr/lib/cmake/imageprim/imageprimConfigVersion.cmake
              usr/lib/cmake/imageprim/imageprimTargets.cmake
              usr/lib/cmake/imageprim/imageprimTargets-release.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
