# Writes the vorn(1) manual page from the program's own long help, so the
# page lists every option the program knows and cannot drift from it.
#   cmake -DVORN=<program> -DTEMPLATE=<vorn.1.in> -DOUTPUT=<vorn.1> -DVERSION=<x.y> -P man_page.cmake
# The template gives the fixed sections; the long help fills the examples
# (its RECOMMENDED part) and the options (everything after OPTIONS:), kept
# line for line, its headings as subsections.

execute_process(COMMAND ${VORN} --longhelp OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${VORN} --longhelp failed (${status})")
endif()

string(FIND "${help}" "\nRECOMMENDED:\n" recommended)
string(FIND "${help}" "\nOPTIONS:\n" options_start)
if(recommended LESS 0 OR options_start LESS recommended)
  message(FATAL_ERROR "the long help has no RECOMMENDED: and OPTIONS: parts")
endif()
math(EXPR examples_start "${recommended} + 14")
math(EXPR examples_length "${options_start} - ${examples_start}")
string(SUBSTRING "${help}" ${examples_start} ${examples_length} examples)
math(EXPR options_start "${options_start} + 10")
string(SUBSTRING "${help}" ${options_start} -1 options)

# Plain text as roff: backslashes and minus signs escaped (an option must
# read --scale, not with typographic hyphens), and no line may start with a
# control character.
function(vorn_roff_text text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(STRIP "${text}" text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

vorn_roff_text("${examples}" VORN_EXAMPLES)
vorn_roff_text("${options}" VORN_OPTIONS)
# "  Input options:" and the like become subsections; the text under them
# stays unfilled, line for line.
string(REGEX REPLACE "(^|\n) ? ?([A-Z][^\n:]*):\n" "\\1.SS \\2\n.nf\n" VORN_OPTIONS "${VORN_OPTIONS}")
set(VORN_VERSION "${VERSION}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
