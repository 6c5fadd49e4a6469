# Renders the manual page as man does and checks it: groff has nothing to warn about, the page has the sections of
# a program's manual page, and it names every option that the program's --help lists and every environment
# variable that the program's code reads.
# cmake -DMAN_PAGE=... -DPROGRAM=... -DCODE_DIRS="dir|dir|..." -P CheckManualPage.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 man --warnings -E ascii -l "${MAN_PAGE}"
                RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR warnings)
    message(FATAL_ERROR "man -l ${MAN_PAGE} failed (status ${result}):\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS")
    if(NOT page MATCHES "\n${section}\n")
        message(FATAL_ERROR "the manual page has no ${section} section:\n${page}")
    endif()
endforeach()

# The options, as the program lists them (without a display, which --help does not need).
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "${PROGRAM}" --help
                RESULT_VARIABLE result OUTPUT_VARIABLE help ERROR_VARIABLE help)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (status ${result}):\n${help}")
endif()
string(REGEX MATCHALL "(^|[ \n])--?[a-z][a-z-]*" options "${help}")
list(TRANSFORM options STRIP)
list(REMOVE_DUPLICATES options)
if(NOT "--environment" IN_LIST options)
    message(FATAL_ERROR "no options read from the help text:\n${help}")
endif()

# The environment variables the program's own code reads (its tests and benchmarks left out).
set(variables "")
string(REPLACE "|" ";" code_dirs "${CODE_DIRS}")
foreach(dir ${code_dirs})
    file(GLOB_RECURSE sources "${dir}/*.cpp" "${dir}/*.h")
    list(FILTER sources EXCLUDE REGEX "/(tests|bench)/")
    foreach(source ${sources})
        file(STRINGS "${source}" reads REGEX "(qEnvironmentVariable[A-Za-z]*|qgetenv|getenv)\\(\"[A-Z_][A-Z0-9_]*\"")
        foreach(read ${reads})
            string(REGEX MATCHALL "(qEnvironmentVariable[A-Za-z]*|qgetenv|getenv)\\(\"[A-Z_][A-Z0-9_]*\"" calls "${read}")
            foreach(call ${calls})
                string(REGEX REPLACE ".*\\(\"([A-Z0-9_]+)\"" "\\1" variable "${call}")
                list(APPEND variables "${variable}")
            endforeach()
        endforeach()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES variables)
if(NOT "HLV_ZIZER_ENVIRONMENT" IN_LIST variables)
    message(FATAL_ERROR "no environment variables read from the code in ${CODE_DIRS}")
endif()

foreach(name ${options} ${variables})
    string(FIND "${page}" "${name}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the manual page does not mention ${name}")
    endif()
endforeach()
message(STATUS "${MAN_PAGE}: renders; names ${options} ${variables}")
