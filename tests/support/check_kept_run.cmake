# A failing tool test keeps the folder of the run it failed on, removes the
# others, and prints a command that repeats the run.
#   -DPROGRAM=<deliberate_failure> -DWORK_DIR=<scratch>
#   -DRUNNER=<boardsim> -DTOOL_DIR=<bin folder of the tools>
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK_DIR}/tmp BOARDSIM_RUNNER=${RUNNER}
                        BOARDSIM_TOOL_DIR=${TOOL_DIR} BOARDSIM_ON_BOARD=0 ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the deliberate failure passed:\n${out}${err}")
endif()
if(NOT err MATCHES "tool run kept in ([^;\n]+); to run it again:\n  ([^\n]+)\n")
  message(FATAL_ERROR "no kept run reported:\n${out}${err}")
endif()
set(kept ${CMAKE_MATCH_1})
set(command ${CMAKE_MATCH_2})

file(GLOB left LIST_DIRECTORIES true ${WORK_DIR}/tmp/*)
if(NOT left STREQUAL kept)
  message(FATAL_ERROR "left behind: ${left}; reported: ${kept}")
endif()
if(NOT EXISTS ${kept}/trace.jsonl OR NOT IS_DIRECTORY ${kept}/root)
  message(FATAL_ERROR "the kept folder has no trace or root: ${kept}")
endif()
file(READ ${kept}/trace.jsonl first_trace)

# The same run again, from the printed command.
file(REMOVE ${kept}/trace.jsonl)
execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(READ ${kept}/trace.jsonl trace)
# Times, process ids and descriptor numbers (the shell may hold one more) aside.
foreach(var trace first_trace)
  string(REGEX REPLACE "\"(t|pid|fd|ret)\":[0-9.e+-]+" "" ${var} "${${var}}")
endforeach()
if(NOT status EQUAL 1 OR NOT out MATCHES "wirepeek" OR NOT trace STREQUAL first_trace)
  message(FATAL_ERROR "rerun of ${command}\nexit status ${status}\n${out}${err}\n"
                      "trace:\n${trace}\nfirst trace:\n${first_trace}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
