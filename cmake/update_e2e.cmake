# `vellumo_update_e2e`: the application with an updater configuration for the end-to-end tests - endpoints
# on a loopback server, a throwaway signing key and a throwaway server certificate made here in the build
# folder (update-e2e/). It shares every object file with `vellumo` but the configuration unit, and is never
# installed. The tests read update-e2e/settings.json to serve and sign for it.
find_program(VELLUMO_MINISIGN minisign)
find_program(VELLUMO_OPENSSL openssl)
find_program(VELLUMO_BASE64 base64)
if(NOT VELLUMO_MINISIGN OR NOT VELLUMO_OPENSSL OR NOT VELLUMO_BASE64)
  message(STATUS "minisign, openssl or base64 is missing (scripts/setup installs them): "
                 "the updater's end-to-end application is not built")
  return()
endif()

set(e2e_dir ${CMAKE_BINARY_DIR}/update-e2e)
file(MAKE_DIRECTORY ${e2e_dir})
if(NOT EXISTS ${e2e_dir}/update.pub OR NOT EXISTS ${e2e_dir}/update.key)
  execute_process(COMMAND ${VELLUMO_MINISIGN} -G -W -f -p ${e2e_dir}/update.pub -s ${e2e_dir}/update.key
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test key: ${err}")
  endif()
endif()
if(NOT EXISTS ${e2e_dir}/server.crt OR NOT EXISTS ${e2e_dir}/server.key)
  execute_process(COMMAND ${VELLUMO_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                          -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
                          -keyout ${e2e_dir}/server.key -out ${e2e_dir}/server.crt
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate: ${err}")
  endif()
endif()
execute_process(COMMAND ${VELLUMO_BASE64} -w0 ${e2e_dir}/update.pub OUTPUT_VARIABLE e2e_pubkey
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# A port of its own per build folder, so that builds side by side do not meet; the first endpoint's port has
# no server, so the second one serves.
string(MD5 e2e_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${e2e_hash}" 0 4 e2e_hex)
math(EXPR e2e_port "0x${e2e_hex} % 20000 + 40000")
math(EXPR e2e_refused "${e2e_port} + 1")
set(e2e_endpoints "https://127.0.0.1:${e2e_refused}/vellumo/latest.json;https://127.0.0.1:${e2e_port}/vellumo/latest.json")

vellumo_update_config(e2e_config e2e "${e2e_endpoints}" "${e2e_pubkey}" "${e2e_dir}/server.crt")
add_executable(vellumo_update_e2e ${e2e_config})
target_link_libraries(vellumo_update_e2e PRIVATE vellumo_desktop)

file(GENERATE OUTPUT ${e2e_dir}/settings.json CONTENT "{
  \"binary\": \"$<TARGET_FILE:vellumo_update_e2e>\",
  \"version\": \"${VELLUMO_VERSION}\",
  \"port\": ${e2e_port},
  \"cert\": \"${e2e_dir}/server.crt\",
  \"certKey\": \"${e2e_dir}/server.key\",
  \"secretKey\": \"${e2e_dir}/update.key\"
}
")
