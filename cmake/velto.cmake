# Small helpers shared by every component.

function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELTO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(VELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The hardening that Debian builds its own packages with (dpkg-buildflags, hardening=+all), so that
# the .deb is built as a distribution's would be and lintian finds nothing to say. Fortified
# functions need the optimiser, so a Debug build goes without them; the sanitizers bring checks
# of their own and do not mix with fortified functions.
if(VELTO_HARDENING AND NOT VELTO_SANITIZE)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # With CMAKE_POSITION_INDEPENDENT_CODE, executables are then linked with -pie as well.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endif()

# clang 14 (Debian 12's, whose libFuzzer the fuzz targets use) cannot use libstdc++ 12's
# std::expected and std::source_location; such a build gets stand-ins for the part the program
# uses.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The access table is resolved at compile time, which takes more steps than clang allows by
  # default (g++ has no such limit).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fconstexpr-steps=100000000>)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <expected>
int main() { std::expected<int, int> e{1}; return *e - 1; }" VELTO_HAVE_STD_EXPECTED)
  if(NOT VELTO_HAVE_STD_EXPECTED)
    add_compile_options("SHELL:$<$<COMPILE_LANGUAGE:CXX>:-include ${PROJECT_SOURCE_DIR}/fuzz/std_compat.h>")
  endif()
endif()

# velto_library(NAME SOURCES a.cpp b.cpp DEPS velto::base ... [PUBLIC_DEPS ...])
# One static library per component, always linked through its velto:: alias.
function(velto_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velto_${name} STATIC ${ARG_SOURCES})
  add_library(velto::${name} ALIAS velto_${name})
  target_include_directories(velto_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(velto_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velto_warnings(velto_${name})
endfunction()

# velto_test(NAME SOURCES ... DEPS ... [LABELS gui] [TIMEOUT s])
# One test program per component, its cases discovered by ctest.
function(velto_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELTO_TEST_DATA_DIR="${VELTO_TEST_DATA_DIR}"
    VELTO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  velto_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(VELTO_SANITIZE)
    list(APPEND props ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/ubsan.supp")
  endif()
  gtest_discover_tests(${name} EXTRA_ARGS ${ARG_ARGS} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()

# Page scripts are .js files compiled in by the asset embedder.
include(${PROJECT_SOURCE_DIR}/tools/embed_assets/embed_scripts.cmake)

# velto_links_no_toolkit(TARGET)
# The portable core and its tests never link GTK or WebKit. A test reads the NEEDED entries of the
# executable as built. The linker drops a shared library that nothing uses (--as-needed, Debian's
# default), which would hide a toolkit library that is linked and only happens to be unused; this
# executable keeps every library it is linked with, so that the test sees them all.
set(VELTO_TOOLKIT_LIBRARY_RE "^lib(gtk-4|webkitgtk-6\\.0|javascriptcoregtk-6\\.0)[.]")
find_program(VELTO_READELF NAMES readelf REQUIRED)

function(velto_links_no_toolkit target)
  target_link_options(${target} PRIVATE LINKER:--no-as-needed)
  add_test(NAME links_no_toolkit:${target}
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DREADELF=${VELTO_READELF}
      "-DFORBIDDEN=${VELTO_TOOLKIT_LIBRARY_RE}"
      -P ${PROJECT_SOURCE_DIR}/cmake/check_links_no_toolkit.cmake)
endfunction()
