# Fails the build when a folder includes a header of a folder above it, or its QML imports the module of a
# layer above it. The folders form layers: each may use its own headers and modules and those of the folders
# listed for it, never the other way round, so the subsystems stay a directed graph with the composition root
# (app/) and the program (host/) on top. The build enforces the same table for C++ by itself (a layer sees only
# the include roots of the layers it links, see cmake/Hlv.cmake); this check also covers the QML imports and
# the sources of the host.
#
# Run as: cmake -DSOURCE_DIR=<project root> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

set(allowed_core    core)
set(allowed_net     core net)
set(allowed_auth    core net auth)
set(allowed_catalog core net auth catalog)
set(allowed_player  core net auth catalog player)
set(allowed_update  core net update)
set(allowed_support core support)
set(allowed_shell   core net auth catalog player update support shell)
set(allowed_screens core net auth catalog player update support shell screens)
set(allowed_app     core net auth catalog player update support shell screens app)
set(allowed_host    core app host)
set(project_folders core net auth catalog player update support shell screens app host testsupport tools)

set(violations "")
foreach(folder core net auth catalog player update support shell screens app host)
    if(NOT EXISTS "${SOURCE_DIR}/${folder}")
        continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
        "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source ${sources})
        # Tests may reach the test support and the real components they exercise.
        if(source MATCHES "/tests/|/bench/")
            continue()
        endif()
        file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z]+)/.*" "\\1" target "${line}")
            if(NOT target IN_LIST project_folders)
                continue()
            endif()
            if(NOT target IN_LIST allowed_${folder})
                string(APPEND violations "  ${source}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# QML: "import HLVZizer.<Layer>" names the module of the folder <layer>.
foreach(folder core net auth catalog player update support shell screens app host)
    if(NOT EXISTS "${SOURCE_DIR}/${folder}")
        continue()
    endif()
    file(GLOB_RECURSE qml_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.qml")
    foreach(source ${qml_files})
        file(STRINGS "${SOURCE_DIR}/${source}" imports REGEX "^[ \t]*import[ \t]+HLVZizer")
        foreach(line ${imports})
            if(NOT line MATCHES "^[ \t]*import[ \t]+HLVZizer\\.([A-Za-z]+)")
                string(APPEND violations "  ${source}: ${line} (a layer's module is HLVZizer.<Layer>)\n")
                continue()
            endif()
            string(TOLOWER "${CMAKE_MATCH_1}" target)
            if(NOT target IN_LIST allowed_${folder})
                string(APPEND violations "  ${source}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Includes or imports against the layer order (see docs/ARCHITECTURE.md, Layers):\n${violations}")
endif()
