# The updater (src/update): versions, manifests, minisign signatures, the install step and the libcurl
# transport. Its deployment data comes from these cache variables, compiled into one small generated
# translation unit per executable; nothing at run time replaces them.
set(VELLUMO_VERSION "0.1.0" CACHE STRING
    "The program's version (a semantic version): what app info reports and the update check compares against")
set(VELLUMO_UPDATE_ENDPOINTS
    "https://cdn.vellumo.example/vellumo/latest.json;https://updates.vellumo.example/vellumo/latest.json"
    CACHE STRING "HTTPS addresses of the update manifest, asked in order (a ;-list)")
# The public half of the project's release key; its secret half is not in the repository.
set(VELLUMO_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTlBNjc5RTNEMkExQzQyClJXUkNIQ285bm1lYUJWeUlrdmVEZG5RWnlNWE9abVZuVmFxamlnM3JWdWpDaEs1bFBoK2ZWeVNTCg=="
    CACHE STRING "Base64 text of the whole minisign public-key file that update packages are verified against")
set(VELLUMO_UPDATE_CA_FILE "" CACHE STRING
    "A PEM file of certificate authorities trusted by the updater in addition to the system's (empty: none)")

if(NOT VELLUMO_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "VELLUMO_VERSION \"${VELLUMO_VERSION}\" is not a semantic version")
endif()

pkg_check_modules(UPDATE_DEPS REQUIRED IMPORTED_TARGET libcurl libsodium)

add_library(vellumo_update STATIC
  src/update/version.cpp src/update/minisign.cpp src/update/manifest.cpp src/update/transport.cpp
  src/update/install.cpp src/update/updater.cpp)
target_include_directories(vellumo_update PUBLIC src)
target_link_libraries(vellumo_update PUBLIC vellumo_imaging nlohmann_json::nlohmann_json PkgConfig::UPDATE_DEPS)

# Writes the configuration translation unit `name` and answers its path in `out`. Every value is checked
# here, so that a wrong one fails the build instead of the first update check.
function(vellumo_update_config out name endpoints pubkey ca_file)
  set(cxx "")
  list(LENGTH endpoints count)
  if(count EQUAL 0)
    message(FATAL_ERROR "VELLUMO_UPDATE_ENDPOINTS is empty")
  endif()
  foreach(url IN LISTS endpoints)
    if(NOT url MATCHES "^https://[^\"\\\\ ]+$")
      message(FATAL_ERROR "Update endpoint \"${url}\" is not an HTTPS address")
    endif()
    string(APPEND cxx "\"${url}\", ")
  endforeach()
  if(NOT pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "VELLUMO_UPDATE_PUBKEY is not Base64 text")
  endif()
  if(NOT ca_file STREQUAL "" AND (ca_file MATCHES "[\"\\\\]" OR NOT EXISTS "${ca_file}"))
    message(FATAL_ERROR "VELLUMO_UPDATE_CA_FILE \"${ca_file}\" is not a readable file")
  endif()
  set(VELLUMO_UPDATE_CONFIG_NAME ${name})
  set(VELLUMO_UPDATE_ENDPOINTS_CXX "${cxx}")
  set(VELLUMO_UPDATE_PUBKEY "${pubkey}")
  set(VELLUMO_UPDATE_CA_FILE "${ca_file}")
  set(file ${CMAKE_BINARY_DIR}/generated/update_config_${name}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/src/update/build_config.cpp.in ${file} @ONLY)
  set(${out} ${file} PARENT_SCOPE)
endfunction()

vellumo_update_config(release_config release "${VELLUMO_UPDATE_ENDPOINTS}" "${VELLUMO_UPDATE_PUBKEY}"
                      "${VELLUMO_UPDATE_CA_FILE}")
add_library(vellumo_update_config OBJECT ${release_config})
target_include_directories(vellumo_update_config PUBLIC src)
