# The desktop application: GTK 3 + WebKitGTK 4.1 host, the page embedded with Brotli, and `vellumo`.
pkg_check_modules(HOST REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(Threads REQUIRED)

# The host's logic that needs no display (lookup rules, URL forms, store, queue); unit-tested on its own.
add_library(vellumo_host_core STATIC
  src/host/assets.cpp src/host/url_codec.cpp src/host/local_files.cpp src/host/command_queue.cpp
  src/host/store.cpp src/host/drop_paths.cpp src/host/dialog_filter.cpp src/host/relaunch.cpp
  src/host/call_args.cpp src/host/worker_priority.cpp src/host/command_runner.cpp src/host/text_files.cpp
  src/host/launch_args.cpp src/host/stream_slots.cpp src/host/answer_text.cpp)
target_include_directories(vellumo_host_core PUBLIC src)
target_link_libraries(vellumo_host_core PUBLIC vellumo_app nlohmann_json::nlohmann_json PkgConfig::BROTLI
  Threads::Threads)

# Build step: ui/dist -> a C++ source of Brotli-compressed files.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(VELLUMO_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
if(NOT EXISTS ${VELLUMO_UI_DIST}/index.html)
  message(WARNING "ui/dist is missing: `vellumo` will not build until the page is built "
                  "(cd ui && npm ci && npm run build; scripts/run does it).")
endif()
file(GLOB_RECURSE VELLUMO_UI_FILES CONFIGURE_DEPENDS ${VELLUMO_UI_DIST}/*)
set(VELLUMO_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VELLUMO_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${VELLUMO_UI_DIST} ${VELLUMO_ASSETS_CPP}
  DEPENDS embed_assets ${VELLUMO_UI_FILES}
  COMMENT "Embedding the built page (ui/dist)"
  VERBATIM)

if(TARGET vellumo_app)
  # Everything of the application but its updater configuration, compiled once for every executable below.
  add_library(vellumo_desktop OBJECT
    src/main.cpp
    src/host/host.cpp src/host/app_scheme.cpp src/host/file_scheme.cpp src/host/ipc.cpp src/host/windows.cpp
    src/host/events.cpp src/host/store_calls.cpp src/host/process.cpp src/host/dialog.cpp src/host/explorer.cpp
    src/host/drops.cpp src/host/batches.cpp src/host/single_instance.cpp src/host/launch.cpp src/host/updater.cpp
    ${VELLUMO_ASSETS_CPP})
  target_link_libraries(vellumo_desktop PUBLIC vellumo_app vellumo_host_core vellumo_update PkgConfig::HOST)
  # The web inspector exists only in debug builds.
  target_compile_definitions(vellumo_desktop PRIVATE $<$<CONFIG:Debug>:VELLUMO_DEVTOOLS>)

  add_executable(vellumo $<TARGET_OBJECTS:vellumo_update_config>)
  target_link_libraries(vellumo PRIVATE vellumo_desktop)

  # The same application updating from a loopback server, for the end-to-end tests only.
  if(VELLUMO_TESTS)
    include(cmake/update_e2e.cmake)
  endif()

  include(GNUInstallDirs)
  install(TARGETS vellumo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(cmake/package.cmake)
else()
  message(WARNING "vellumo_app (src/app/*.cpp) is missing: the `vellumo` executable is not defined")
endif()

# The host's unit tests (tests/host_*_test.cpp) need the core library; vellumo_tests is defined after this file
# is read, so link it once the directory is done.
function(vellumo_link_host_tests)
  if(TARGET vellumo_tests)
    target_link_libraries(vellumo_tests PRIVATE vellumo_host_core)
    target_compile_definitions(vellumo_tests PRIVATE VELLUMO_HOST_CORE=1)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vellumo_link_host_tests)
