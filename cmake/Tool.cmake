# A board tool is a plain libc program: linked dynamically against libc (so the
# emulated board can be preloaded into it) but carrying its own copy of the C++
# support code, so nothing beyond libc has to be installed on the board.
function(add_board_tool name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
