# Debian packages (`cpack` in a build folder, `./run package` for the board):
#   boardtools        the six tools
#   libimageprim1     the shared library (named after its SONAME)
#   libimageprim-dev  header, static library, development link, package files
# The emulator is not packaged: it is a host program for testing.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME boardtools)
set(CPACK_PACKAGE_VENDOR "boardtools")
set(CPACK_PACKAGE_CONTACT "boardtools maintainers <boardtools@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# A shlibs file for the library's package (and ldconfig on install), so
# packages built against it depend on it by SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# dpkg would name the machine packing, not the one the build is for.
set(boardtools_deb_arch_of_x86_64-linux-gnu amd64)
set(boardtools_deb_arch_of_arm-linux-gnueabi armel)
set(boardtools_deb_arch_of_arm-linux-gnueabihf armhf)
set(boardtools_deb_arch_of_aarch64-linux-gnu arm64)
if(DEFINED boardtools_deb_arch_of_${CMAKE_LIBRARY_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${boardtools_deb_arch_of_${CMAKE_LIBRARY_ARCHITECTURE}})
endif()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME boardtools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# Each description's first line is the package's summary.
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "test tools for bringing up XScale PXA27x boards
wirepeek (I2C/SMBus), pixtake (V4L2 camera), maskdemo (image primitives),
tickwatch and sweeptone (timer outputs and GPIO) and panelpoke (frame
buffer). Each needs only the C library.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libimageprim${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "8-bit image primitives (shared library)
Saturating scaled add and subtract and row and column filters on 8-bit
images, using the widest vector unit the processor has.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libimageprim-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libimageprim${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "8-bit image primitives (development files)
Header, static library, pkg-config and CMake package files for imageprim.")

# The C library version the packaged programs need is read from their symbol
# versions when cpack runs, after the build.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cpack/LibcDepends.cmake CONTENT "
set(libc_depends_objdump \"${CMAKE_OBJDUMP}\")
set(libc_depends_tools
    $<TARGET_FILE:wirepeek> $<TARGET_FILE:maskdemo> $<TARGET_FILE:pixtake>
    $<TARGET_FILE:tickwatch> $<TARGET_FILE:sweeptone> $<TARGET_FILE:panelpoke>)
set(libc_depends_runtime $<TARGET_FILE:imageprim_shared>)
include(\"${CMAKE_CURRENT_LIST_DIR}/LibcDepends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack/LibcDepends.cmake)

include(CPack)
