# cmake -DPROGRAM=<fontvane-batch> -DTEMPLATE=<.bash.in> -DOUTPUT=<file> [-DEXTRA_OPTIONS=...]
#       [-DKNOWN_VALUES=...] -P FontvaneCompletion.cmake
# Writes the bash completion of PROGRAM from its --help, so that it offers
# exactly the options the program lists. An option's argument is completed by
# its placeholder: a|b|c its values, DIR folders, FILE files, the font families
# for --font, nothing for the rest (numbers, patterns, suffixes).
# EXTRA_OPTIONS (option names) are offered even when --help does not list them;
# KNOWN_VALUES ("--option=a b c" items) give values that --help does not spell out.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

set(options ${EXTRA_OPTIONS})
set(values_of "")
set(folders "")
set(files "")
set(quiet "")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
foreach(line IN LISTS lines)
    # "  -j, --jobs N   text", "      --scope a|b  text", "      --in-place   text"
    if(NOT line MATCHES "^ +(-[A-Za-z0-9], )?(--[A-Za-z0-9][A-Za-z0-9-]*)([ =]([^ ]+))?")
        continue()
    endif()
    set(short "")
    if(CMAKE_MATCH_1)
        string(SUBSTRING "${CMAKE_MATCH_1}" 0 2 short)
    endif()
    set(long "${CMAKE_MATCH_2}")
    set(argument "${CMAKE_MATCH_4}")
    list(APPEND options ${long})
    if(argument STREQUAL "")
        continue()
    endif()
    set(names ${long} ${short})
    string(REPLACE ";" "|" pattern "${names}")
    if(argument MATCHES "^[a-z0-9-]+(\\|[a-z0-9-]+)+$")
        string(REPLACE "|" " " words "${argument}")
        string(APPEND values_of "        ${pattern})\n            COMPREPLY=($(compgen -W '${words}' -- \"$cur\"))\n"
               "            return\n            ;;\n")
    elseif(argument STREQUAL "DIR")
        list(APPEND folders ${names})
    elseif(argument STREQUAL "FILE")
        list(APPEND files ${names})
    elseif(NOT long STREQUAL "--font")
        list(APPEND quiet ${names})
    endif()
endforeach()
if(NOT options)
    message(FATAL_ERROR "${PROGRAM} --help lists no options")
endif()

set(cases "${values_of}")
foreach(item IN LISTS KNOWN_VALUES)
    string(REGEX MATCH "^([^=]+)=(.*)$" ignored "${item}")
    string(APPEND cases "        ${CMAKE_MATCH_1})\n            COMPREPLY=($(compgen -W '${CMAKE_MATCH_2}' -- \"$cur\"))\n"
           "            return\n            ;;\n")
endforeach()
# Font families, one word each, escaped for the command line.
string(APPEND cases "        --font)\n"
       "            local IFS=$'\\n'\n"
       "            COMPREPLY=($(compgen -W \"$(fc-list : family 2>/dev/null | tr , '\\n' | sort -u)\" -- \"$(dequote \"$cur\")\"))\n"
       "            ((\${#COMPREPLY[@]})) && COMPREPLY=($(printf '%q\\n' \"\${COMPREPLY[@]}\"))\n"
       "            return\n            ;;\n")
foreach(kind folders files quiet)
    if(NOT ${kind})
        continue()
    endif()
    string(REPLACE ";" "|" pattern "${${kind}}")
    if(kind STREQUAL "folders")
        set(action "            _filedir -d\n            return\n")
    elseif(kind STREQUAL "files")
        set(action "            _filedir\n            return\n")
    else()
        set(action "            return\n")
    endif()
    string(APPEND cases "        ${pattern})\n${action}            ;;\n")
endforeach()
string(REGEX REPLACE "\n$" "" FONTVANE_ARGUMENT_CASES "${cases}")

list(REMOVE_DUPLICATES options)
list(SORT options)
string(REPLACE ";" " " FONTVANE_OPTIONS "${options}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
