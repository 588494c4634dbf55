# What an installed Vellumo consists of besides its executables: the desktop entry, AppStream metainfo,
# icons, man pages, file-manager actions and the copyright file. The desktop entry's MimeType line and the
# actions' types are filled in from the format table at build time (tools/fill_formats.cpp), so they offer
# exactly the files a folder listing shows. scripts/package makes the Debian package from `cmake --install`.
include(GNUInstallDirs)

add_executable(fill_formats tools/fill_formats.cpp)
target_link_libraries(fill_formats PRIVATE vellumo_imaging)

set(VELLUMO_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# The release date of the metainfo: the build's date, or SOURCE_DATE_EPOCH's for a reproducible build.
string(TIMESTAMP VELLUMO_RELEASE_DATE "%Y-%m-%d" UTC)

# Copies `template` (after @VAR@ substitution of CMake's values) to `output` with the format placeholders
# filled in; the result is part of the `packaging_files` target.
set(VELLUMO_PACKAGING_FILES "")
function(vellumo_fill_formats template output)
  get_filename_component(name ${output} NAME)
  set(configured ${VELLUMO_PACKAGING_OUT}/configured/${name})
  set(RELEASE_DATE ${VELLUMO_RELEASE_DATE})
  configure_file(${template} ${configured} @ONLY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND fill_formats ${configured} ${output}
    DEPENDS fill_formats ${configured}
    COMMENT "Filling in the listed formats: ${name}"
    VERBATIM)
  set(VELLUMO_PACKAGING_FILES ${VELLUMO_PACKAGING_FILES} ${output} PARENT_SCOPE)
endfunction()

set(VELLUMO_DESKTOP_FILE ${VELLUMO_PACKAGING_OUT}/app.vellumo.Vellumo.desktop)
set(VELLUMO_METAINFO_FILE ${VELLUMO_PACKAGING_OUT}/app.vellumo.Vellumo.metainfo.xml)
vellumo_fill_formats(${CMAKE_SOURCE_DIR}/packaging/app.vellumo.Vellumo.desktop.in ${VELLUMO_DESKTOP_FILE})
vellumo_fill_formats(${CMAKE_SOURCE_DIR}/packaging/app.vellumo.Vellumo.metainfo.xml.in ${VELLUMO_METAINFO_FILE})
set(VELLUMO_NEMO_ACTIONS "")
foreach(tab crop watermark reduce)
  set(action ${VELLUMO_PACKAGING_OUT}/nemo/vellumo-${tab}.nemo_action)
  vellumo_fill_formats(${CMAKE_SOURCE_DIR}/packaging/nemo/vellumo-${tab}.nemo_action.in ${action})
  list(APPEND VELLUMO_NEMO_ACTIONS ${action})
endforeach()

# Man pages go in compressed, as Debian's policy asks (gzip -9n: no name or time stamp inside).
set(VELLUMO_MAN_PAGES "")
foreach(page vellumo.1 vellumo-cmd.1)
  if(EXISTS ${CMAKE_SOURCE_DIR}/man/${page})
    set(gz ${VELLUMO_PACKAGING_OUT}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUMO_PACKAGING_OUT}/man
      COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/man/${page} ${gz}
      DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
      COMMENT "Compressing man/${page}"
      VERBATIM)
    list(APPEND VELLUMO_PACKAGING_FILES ${gz})
    list(APPEND VELLUMO_MAN_PAGES ${gz})
  endif()
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${VELLUMO_PACKAGING_FILES})

install(TARGETS vellumo-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELLUMO_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELLUMO_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VELLUMO_NEMO_ACTIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
install(FILES ${VELLUMO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# bash-completion loads a command's file by the command's name when it is first completed.
install(FILES ${CMAKE_SOURCE_DIR}/completions/vellumo-cmd.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vellumo-cmd)
# Every hicolor size drawn (icons/make-icons.sh), and the scalable drawing.
foreach(size 32x32 128x128 128x128@2 256x256 512x512)
  set(png ${CMAKE_SOURCE_DIR}/icons/${size}.png)
  if(size STREQUAL "128x128@2")
    set(png ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
  endif()
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME app.vellumo.Vellumo.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/app.vellumo.Vellumo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The package as a whole: scripts/package from this build, then lintian, the desktop entry's and metainfo's
# validators and the MimeType coverage (packaging/check-package). Reuses the build; no compiling.
if(VELLUMO_TESTS AND CMAKE_BINARY_DIR STREQUAL "${CMAKE_SOURCE_DIR}/build")
  add_test(NAME package
           COMMAND sh -c "deb=$(\"$0\" --no-build | tail -1) && \"$1\" \"$deb\" \"$2\""
                   ${CMAKE_SOURCE_DIR}/scripts/package ${CMAKE_SOURCE_DIR}/packaging/check-package
                   $<TARGET_FILE:fill_formats>)
  set_tests_properties(package PROPERTIES TIMEOUT 600)
endif()
