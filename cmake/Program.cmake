# The programs of the package. Each has one help text: --help prints it and its manual page is
# made from it, so the two cannot drift apart.
include(GNUInstallDirs)

set(DRAVENSIL_PROGRAMS dravensil dravensil-table dravensil-host dravensil-selftype fieldsim)

# Turns a help text into the header a program prints (ProgramHelp.h) and its manual page.
add_executable(dravensil-helpdoc ${PROJECT_SOURCE_DIR}/tools/helpdoc/helpdoc.cpp)
target_link_libraries(dravensil-helpdoc PRIVATE dravensil_warnings)

# dravensil_program(TARGET HELP help.txt [COMPLETION completion.bash])
# Gives the program its help text and version (namespace dravensil::program in ProgramHelp.h)
# and installs it with its gzipped manual page and its bash completion.
function(dravensil_program target)
    cmake_parse_arguments(P "" "HELP;COMPLETION" "" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-help)
    set(header ${dir}/ProgramHelp.h)
    set(man ${PROJECT_BINARY_DIR}/man/${target}.1)
    set(others ${DRAVENSIL_PROGRAMS})
    list(REMOVE_ITEM others ${target})
    list(JOIN others "," see_also)
    add_custom_command(
        OUTPUT ${header} ${man} ${man}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${PROJECT_BINARY_DIR}/man
        COMMAND dravensil-helpdoc --name ${target} --version ${PROJECT_VERSION}
                --source ${P_HELP} --header ${header} --man ${man} --see-also ${see_also}
        COMMAND gzip -9nkf ${man}
        DEPENDS dravensil-helpdoc ${P_HELP}
        COMMENT "Help text and manual page of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${header})
    target_include_directories(${target} PRIVATE ${dir})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(P_COMPLETION)
        install(FILES ${P_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
                RENAME ${target})
    endif()
endfunction()
