# Build settings: the values that the compiled-in configuration leaves to the builder. They are
# checked here so that a malformed value fails the configure step, never the running program.

set(VELTO_WEB_APP_ORIGIN "https://app.velto.io" CACHE STRING "Origin of the hosted web application")
set(VELTO_STAGING_ORIGIN "https://staging.velto.io" CACHE STRING "Origin of the staging deployment")
set(VELTO_UPDATE_HOST "updates.velto.io" CACHE STRING "Host that serves the update manifest")
file(READ ${PROJECT_SOURCE_DIR}/keys/release.pub.b64 velto_release_pubkey)
string(STRIP "${velto_release_pubkey}" velto_release_pubkey)
set(VELTO_UPDATE_PUBKEY "${velto_release_pubkey}" CACHE STRING
    "Update signing public key: base64 of the minisign public key file (152 characters)")
option(VELTO_TEST_BUILD
  "Test build: allows loopback origins with ports and trusts the test certificate authority" OFF)
set(VELTO_TEST_CA_FILE "" CACHE FILEPATH
  "Test build only: PEM file of the certificate authority that the test servers use; the tests
  create it when they start, so it need not exist when the build is configured")
option(VELTO_DEV_ORIGINS
  "Development build: pages of local servers (http://localhost:*, http://127.0.0.1:*) may call
  native commands and receive sign-in hand-overs; never in a release build" OFF)
# Public conformance data the tests and benchmarks read, kept in the repository with its licences.
set(VELTO_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

if(VELTO_TEST_BUILD AND CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "VELTO_TEST_BUILD cannot be combined with a Release build")
endif()

# Any local user can serve a page on a loopback port: only a build made for developing the web
# application against the client may treat such a page as the application's.
if(VELTO_DEV_ORIGINS AND CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "VELTO_DEV_ORIGINS cannot be combined with a Release build")
endif()

if(VELTO_TEST_BUILD)
  set(velto_host_re "([a-z0-9-]+\\.)*[a-z0-9-]+(:[0-9]+)?")
else()
  set(velto_host_re "([a-z0-9-]+\\.)*[a-z0-9-]+")
endif()

foreach(setting VELTO_WEB_APP_ORIGIN VELTO_STAGING_ORIGIN)
  if(NOT "${${setting}}" MATCHES "^https://${velto_host_re}$")
    message(FATAL_ERROR "${setting} must be an origin of the form https://host (lower case, "
      "no path, no trailing slash); got '${${setting}}'")
  endif()
endforeach()
if(NOT "${VELTO_UPDATE_HOST}" MATCHES "^${velto_host_re}$")
  message(FATAL_ERROR "VELTO_UPDATE_HOST must be a host name (no scheme, no path); got '${VELTO_UPDATE_HOST}'")
endif()
if(NOT VELTO_TEST_BUILD AND VELTO_TEST_CA_FILE)
  message(FATAL_ERROR "VELTO_TEST_CA_FILE needs VELTO_TEST_BUILD=ON")
endif()

# The key setting is the second line of a minisign .pub file: base64 of "Ed" + 8-byte key id +
# 32-byte Ed25519 key, which is 56 characters; the whole .pub file in base64 is 152 characters.
# Accept the 152-character form the configuration carries, and check what it decodes to.
if(NOT "${VELTO_UPDATE_PUBKEY}" MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VELTO_UPDATE_PUBKEY is not base64")
endif()
string(LENGTH "${VELTO_UPDATE_PUBKEY}" velto_key_len)
if(NOT velto_key_len EQUAL 152)
  message(FATAL_ERROR "VELTO_UPDATE_PUBKEY must be 152 base64 characters; got ${velto_key_len}")
endif()
execute_process(
  COMMAND sh -c "printf '%s' \"$1\" | base64 -d" sh "${VELTO_UPDATE_PUBKEY}"
  OUTPUT_VARIABLE velto_key_text RESULT_VARIABLE velto_key_rc ERROR_QUIET)
if(NOT velto_key_rc EQUAL 0 OR NOT velto_key_text MATCHES
   "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+=*\n?$")
  message(FATAL_ERROR "VELTO_UPDATE_PUBKEY does not carry a minisign public key")
endif()
string(REGEX MATCH "\nRW[A-Za-z0-9+/]+=*" velto_key_line "${velto_key_text}")
string(STRIP "${velto_key_line}" velto_key_line)
string(LENGTH "${velto_key_line}" velto_key_line_len)
if(NOT velto_key_line_len EQUAL 56)
  message(FATAL_ERROR "VELTO_UPDATE_PUBKEY does not carry a minisign public key")
endif()

# Keys made for tests live in tests/keys; a build that is not a test build must never trust one.
if(NOT VELTO_TEST_BUILD)
  file(GLOB velto_test_keys ${PROJECT_SOURCE_DIR}/tests/keys/*.pub)
  foreach(key_file IN LISTS velto_test_keys)
    file(STRINGS ${key_file} key_lines REGEX "^RW")
    if(key_lines STREQUAL velto_key_line)
      message(FATAL_ERROR "VELTO_UPDATE_PUBKEY is a test key (${key_file}); only test builds may use it")
    endif()
  endforeach()
endif()

string(REGEX REPLACE "^https://" "" VELTO_WEB_APP_HOST_PORT "${VELTO_WEB_APP_ORIGIN}")
string(REGEX REPLACE "^https://" "" VELTO_STAGING_HOST_PORT "${VELTO_STAGING_ORIGIN}")
