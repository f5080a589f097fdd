# The usage block in the README is vandrel-render's --help output, character
# for character: the first fenced block after the line "### Usage".
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DREADME=.../README.md -DWORK_DIR=... -P readme_usage_check.cmake
# On a difference it prints a unified diff (README first) and fails.

set(heading "\n### Usage\n")

file(READ "${README}" readme)
string(FIND "${readme}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no heading \"### Usage\"")
endif()
string(LENGTH "${heading}" heading_length)
math(EXPR at "${at} + ${heading_length}")
string(SUBSTRING "${readme}" ${at} -1 rest)

# The block opens with a line of three backquotes (a language name after
# them is allowed) and closes with the next line that starts with them.
string(FIND "${rest}" "```" open)
if(open EQUAL -1)
  message(FATAL_ERROR "no fenced block under \"### Usage\" in ${README}")
endif()
string(SUBSTRING "${rest}" ${open} -1 rest)
string(FIND "${rest}" "\n" line_end)
math(EXPR line_end "${line_end} + 1")
string(SUBSTRING "${rest}" ${line_end} -1 rest)
string(FIND "${rest}" "\n```" close)
if(close EQUAL -1)
  message(FATAL_ERROR "the block under \"### Usage\" in ${README} is not closed")
endif()
# The block keeps the newline that ends its last line, as --help prints one.
math(EXPR close "${close} + 1")
string(SUBSTRING "${rest}" 0 ${close} documented)

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --help
                OUTPUT_VARIABLE printed
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()

if(NOT documented STREQUAL printed)
  file(MAKE_DIRECTORY "${WORK_DIR}")
  file(WRITE "${WORK_DIR}/readme-usage.txt" "${documented}")
  file(WRITE "${WORK_DIR}/help-output.txt" "${printed}")
  execute_process(COMMAND diff -u "${WORK_DIR}/readme-usage.txt" "${WORK_DIR}/help-output.txt")
  message(FATAL_ERROR "the usage block under \"### Usage\" in ${README} differs from "
                      "`vandrel-render --help` (diff above: README first)")
endif()
