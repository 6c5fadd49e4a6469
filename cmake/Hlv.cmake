# Helpers shared by the subsystem folders.

# hlv_layer(<folder>
#     SOURCES <files>...
#     [LINKS <targets>...]           the layers (and libraries) this one builds on: its part of the layer table
#     [PRIVATE_LINKS <targets>...]   libraries only this layer's own sources use
#     [SUBDIRS <folders>...]         subfolders holding sources with QML types
#     [QML_URI <uri>] [QML_FILES <files>...] [QML_RESOURCES <files>...] [QML_DEPENDENCIES <uris>...])
#
# Makes the static library hlv_<folder>. Its headers are reached as "<folder>/File.h" through an include root
# that holds this folder alone (a link in the build tree), and a layer gets the include roots of exactly the
# layers it links: an include of a folder it does not build on is not found and the build fails. With
# QML_URI the layer is also a QML module (`import <uri>`), served from qrc:/<uri as a path>/.
function(hlv_layer folder)
    cmake_parse_arguments(L "" "QML_URI"
        "SOURCES;LINKS;PRIVATE_LINKS;SUBDIRS;QML_FILES;QML_RESOURCES;QML_DEPENDENCIES" ${ARGN})
    set(target hlv_${folder})
    add_library(${target} STATIC ${L_SOURCES})
    # Every layer ends up in the shared application library.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    hlv_include_root(root ${folder})
    # The generated QML type registration and moc name headers by their file name: the layer's own folders
    # are include directories of the layer alone.
    set(own "${CMAKE_CURRENT_SOURCE_DIR}")
    foreach(sub ${L_SUBDIRS})
        list(APPEND own "${CMAKE_CURRENT_SOURCE_DIR}/${sub}")
    endforeach()
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>" PRIVATE ${own})
    target_link_libraries(${target} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
    set_property(GLOBAL APPEND PROPERTY HLV_LAYER_TARGETS ${target})

    if(L_QML_URI)
        set(deps "")
        foreach(dep ${L_QML_DEPENDENCIES})
            list(APPEND deps "${dep}")
        endforeach()
        set(files_args "")
        if(L_QML_FILES)
            set(files_args QML_FILES ${L_QML_FILES})
        endif()
        set(resource_args "")
        if(L_QML_RESOURCES)
            set(resource_args RESOURCES ${L_QML_RESOURCES})
        endif()
        set(dependency_args "")
        if(deps)
            set(dependency_args DEPENDENCIES ${deps})
        endif()
        qt_add_qml_module(${target}
            URI ${L_QML_URI}
            VERSION 1.0
            NO_PLUGIN
            ${files_args}
            ${resource_args}
            ${dependency_args})
        set_property(GLOBAL APPEND PROPERTY HLV_QML_MODULES "${L_QML_URI}")
    endif()
endfunction()

# hlv_include_root(<variable> <folder>): sets <variable> to an include directory that holds the calling
# folder alone, under its own name, so that "<folder>/File.h" is found there and nothing else is.
function(hlv_include_root variable folder)
    set(root "${PROJECT_BINARY_DIR}/layers/${folder}")
    file(MAKE_DIRECTORY "${root}")
    if(NOT EXISTS "${root}/${folder}")
        file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
    endif()
    set(${variable} "${root}" PARENT_SCOPE)
endfunction()

# hlv_add_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...] [GUI] [MEDIA])
# Builds one GoogleTest executable with the shared test main and registers its cases with CTest. MEDIA (implied
# by the label player) has the simulator's media made before the cases run. Tests link the shared application
# library (through the test support) and may reach every layer's headers.
function(hlv_add_test name)
    if(NOT HLV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI;MEDIA" "" "SOURCES;LIBS;LABELS" ${ARGN})
    set(fixtures "")
    if(T_MEDIA OR "player" IN_LIST T_LABELS)
        set(fixtures FIXTURES_REQUIRED hlv_sim_media)
    endif()
    add_executable(${name} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/testsupport/TestMain.cpp")
    target_link_libraries(${name} PRIVATE hlv_testsupport ${T_LIBS})
    if(T_GUI)
        target_compile_definitions(${name} PRIVATE HLV_TEST_GUI=1)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${fixtures})
endfunction()

# Renders the SVG drawing `svg` to the PNG `png`, `size` pixels square, at build time (rsvg-convert).
function(hlv_render_svg svg png size)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    get_filename_component(folder "${png}" DIRECTORY)
    add_custom_command(
        OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} "${svg}" -o "${png}"
        DEPENDS "${svg}"
        COMMENT "Rendering ${png}")
endfunction()
