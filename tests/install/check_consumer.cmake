# Installs a build into a scratch root file system as a board's /usr and
# checks it from outside: exactly the expected files, the library's SONAME,
# and a C program built against it with pkg-config and with find_package,
# run (under qemu-arm for the board).
#   -DBUILD_DIR=<build to install> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<consumer project>
#   -DC_COMPILER=<cc> -DTOOLCHAIN_FILE=<file or empty> -DEMULATOR="<command or empty>"
#   -DREADELF=<readelf> -DVERSION=<x.y.z> -DEXPECTED_FILES=<list, relative to the root>
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(root ${WORK_DIR}/root)
set(libdir ${root}/usr/lib)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run("install" ${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr)

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT installed)
list(SORT EXPECTED_FILES)
if(NOT installed STREQUAL EXPECTED_FILES)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " EXPECTED_FILES "${EXPECTED_FILES}")
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${EXPECTED_FILES}")
endif()

run("readelf" ${READELF} -d ${libdir}/libimageprim.so.${VERSION})
if(NOT out MATCHES "\\(SONAME\\)[^\n]*\\[libimageprim\\.so\\.${major}\\]")
  message(FATAL_ERROR "libimageprim.so.${VERSION} has no SONAME libimageprim.so.${major}:\n${out}")
endif()

# Runs a consumer program and checks it loads (or not) the shared library.
function(check_consumer program needs_shared)
  run("readelf" ${READELF} -d ${program})
  string(FIND "${out}" "[libimageprim.so.${major}]" needed)
  if(needs_shared AND needed EQUAL -1)
    message(FATAL_ERROR "${program} does not load libimageprim.so.${major}:\n${out}")
  elseif(NOT needs_shared AND NOT needed EQUAL -1)
    message(FATAL_ERROR "${program} loads the shared library, not the static one:\n${out}")
  endif()
  run("${program}" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${emulator} ${program})
  if(NOT out STREQUAL "imageprim works\n")
    message(FATAL_ERROR "${program} printed:\n${out}")
  endif()
endfunction()

# pkg-config, the way a cross build finds a library in a board's root.
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${root}
    PKG_CONFIG_LIBDIR=${libdir}/pkgconfig pkg-config)
run("pkg-config" ${pkg_config} --modversion imageprim)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config says version ${out}, the project is ${VERSION}")
endif()
run("pkg-config" ${pkg_config} --cflags --libs imageprim)
separate_arguments(flags UNIX_COMMAND "${out}")
run("cc with pkg-config" ${C_COMPILER} ${CONSUMER_DIR}/consumer.c ${flags}
    -o ${WORK_DIR}/consumer_pkg_config)
check_consumer(${WORK_DIR}/consumer_pkg_config TRUE)

# find_package, with the root as the cross build's find root.
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
run("consumer configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${toolchain}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_FIND_ROOT_PATH=${root} -DCMAKE_PREFIX_PATH=/usr
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DIMAGEPRIM_VERSION=${VERSION})
run("consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
check_consumer(${WORK_DIR}/build/consumer_shared TRUE)
check_consumer(${WORK_DIR}/build/consumer_static FALSE)

file(REMOVE_RECURSE ${WORK_DIR})
