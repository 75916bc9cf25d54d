# Cross build for the board: XScale PXA27x, ARMv5TE, soft float (Debian armel).
# The baseline stays plain ARMv5TE; only the library's iWMMXt kernel files ask
# for -mcpu=iwmmxt, because that flag lets the compiler put iWMMXt
# instructions into any code it touches.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mtune=xscale")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mtune=xscale")

# Appended, so a board root given with -DCMAKE_FIND_ROOT_PATH is searched too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# binfmt_misc is not mounted here, so every ARM program starts through qemu.
set(BOARD_QEMU_CPU pxa270 CACHE STRING "qemu-arm CPU model the board tests run on")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu ${BOARD_QEMU_CPU} -L /usr/arm-linux-gnueabi)
