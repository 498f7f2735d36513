# SPDX-License-Identifier: MIT
# cmake -DREADELF=readelf -DFILES="a;b" -P check-runpath.cmake: fails when the RUNPATH or
# RPATH of one of the files has an empty entry, which makes the loader search the current
# directory.
foreach(file IN LISTS FILES)
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} -d ${file} failed")
    endif()
    string(REGEX MATCHALL "(RUNPATH|RPATH)[^\n]*\\[[^]\n]*\\]" paths "${dynamic}")
    foreach(entry IN LISTS paths)
        string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" path "${entry}")
        if(path STREQUAL "" OR path MATCHES "^:|::|:$")
            message(FATAL_ERROR "${file}: empty entry in its search path [${path}]")
        endif()
        message(STATUS "${file}: [${path}]")
    endforeach()
endforeach()
