# Runs maskdemo (under the emulator when cross compiling) and checks its
# whole standard output and exit status, with a return key on standard
# input, and at the end of input with no key at all.
#   -DTOOL=<maskdemo> -DEMULATOR="<command line or empty>" -DEXPECTED=<file>
#   -DWORK_DIR=<scratch folder>
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
file(READ ${EXPECTED} expected)
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/return_key.txt "\n")
file(WRITE ${WORK_DIR}/no_newline.txt "q")
file(WRITE ${WORK_DIR}/empty.txt "")

foreach(input return_key no_newline empty)
  execute_process(COMMAND ${emulator} ${TOOL}
                  INPUT_FILE ${WORK_DIR}/${input}.txt
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "maskdemo with ${input} input: exit status '${status}'\n${err}")
  endif()
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "maskdemo with ${input} input printed:\n${out}\nexpected:\n${expected}")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "maskdemo with ${input} input wrote to standard error:\n${err}")
  endif()
endforeach()
