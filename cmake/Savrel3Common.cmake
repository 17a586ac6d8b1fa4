# Warnings and Qt strictness shared by every target of the project.
add_library(savrel3_options INTERFACE)
target_compile_options(savrel3_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual)
if(SAVREL3_WERROR)
    target_compile_options(savrel3_options INTERFACE -Werror)
endif()
target_compile_definitions(savrel3_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_USE_QSTRINGBUILDER
    $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

# savrel3_add_test(NAME name SOURCES ... [LIBS ...] [GUI]) adds a Qt Test suite under CTest,
# labelled unit or gui. Every suite links the library and the test support; its main
# (testsupport/testmain.h) pins the locale and the offscreen platform itself, so CTest's
# environment below only repeats what a suite started by hand gets anyway.
function(savrel3_add_test)
    cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test savrel3_options savrel3testsupport
        savrel3lib ${T_LIBS})
    if(T_GUI)
        target_compile_definitions(${T_NAME} PRIVATE SAVREL3_TEST_GUI)
        target_link_libraries(${T_NAME} PRIVATE Qt6::Widgets)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(T_GUI)
        set(label gui)
    else()
        set(label unit)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${label}
        ENVIRONMENT "LC_ALL=C;LANG=C;QT_QPA_PLATFORM=offscreen")
endfunction()
