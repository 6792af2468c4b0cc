# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DSOURCE_DIR=<tree> -P ConverterRooms.cmake
#
# The converter's rooms stand on floors, and an include points down only: a room includes its
# own files and the rooms of the floors below it, never a room beside it or above it, so no
# two rooms can come to need each other. The command line hands documents to the workers and
# speaks the converter's vocabulary, but never reaches LibreOffice (office/) or the
# converter's face (engine/). Every include inside the converter names its folder. Fails with
# every include that breaks this.
cmake_minimum_required(VERSION 3.22)

# From the top floor down; main.cpp stands above them all.
set(floors
    "engine"
    "office"
    "checks workers"
    "fonts process"
    "os"
    "common")
set(cli_never office engine)

list(LENGTH floors rank)
set(rooms "")
foreach(floor IN LISTS floors)
    string(REPLACE " " ";" floor_rooms "${floor}")
    foreach(room IN LISTS floor_rooms)
        set(rank_${room} ${rank})
        list(APPEND rooms ${room})
    endforeach()
    math(EXPR rank "${rank} - 1")
endforeach()

set(problems "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/converter/*.cpp ${SOURCE_DIR}/converter/*.h ${SOURCE_DIR}/converter/*.in
    ${SOURCE_DIR}/cli/*.cpp ${SOURCE_DIR}/cli/*.h)
foreach(file IN LISTS files)
    string(REPLACE "/" ";" parts "${file}")
    list(GET parts 0 side)
    set(own "")
    set(own_rank 100) # main.cpp
    if(side STREQUAL "converter")
        list(LENGTH parts depth)
        if(depth GREATER 2)
            list(GET parts 1 own)
            if(NOT own IN_LIST rooms)
                list(APPEND problems "${file}: converter/${own}/ is no room of the converter")
                continue()
            endif()
            set(own_rank ${rank_${own}})
        endif()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
        string(FIND "${included}" "/" slash)
        if(slash EQUAL -1)
            if(side STREQUAL "converter" AND NOT included STREQUAL "quenlet_api.h")
                list(APPEND problems "${file}: \"${included}\" names no folder")
            endif()
            continue()
        endif()
        string(SUBSTRING "${included}" 0 ${slash} room)
        if(NOT room IN_LIST rooms OR room STREQUAL own)
            continue()
        endif()
        if(side STREQUAL "cli")
            if(room IN_LIST cli_never)
                list(APPEND problems "${file}: the command line reaches ${room}/ (\"${included}\")")
            endif()
        elseif(NOT rank_${room} LESS own_rank)
            list(APPEND problems "${file}: \"${included}\" runs up or sideways from ${own}/ to ${room}/")
        endif()
    endforeach()
endforeach()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The converter's includes must point down only:\n  ${text}")
endif()
