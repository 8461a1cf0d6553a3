# Shared build helpers: warnings, sanitizers, tests, guest checks and fuzzers.

set(TESMAR_WARNINGS -Wall -Wextra -Werror)
# GCC 12 reports overlapping copies inside std::string concatenation at -O3 that cannot happen
# (GCC bug 105329); with -Werror that would stop every Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TESMAR_WARNINGS -Wno-restrict)
endif()

# Debug information is kept but compressed: every test program links the whole runtime, and
# uncompressed a build folder takes several times the space.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -gz)
set(CMAKE_REQUIRED_LINK_OPTIONS -gz)
check_cxx_source_compiles("int main() { return 0; }" TESMAR_HAVE_COMPRESSED_DEBUG)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(TESMAR_HAVE_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

# Link with lld where it is installed: every test program links the whole runtime with its debug
# information, which takes GNU ld several times longer and holds more memory while several
# programs link side by side.
if(NOT DEFINED TESMAR_USE_LLD)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
  check_cxx_source_compiles("int main() { return 0; }" TESMAR_HAVE_LLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(TESMAR_USE_LLD ${TESMAR_HAVE_LLD})
endif()
if(TESMAR_USE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Undefined behaviour stops the program (and so fails its test) instead of printing a line. The
# sanitizers' instrumentation makes GCC guess at uninitialized values inside the standard library
# (std::function in <regex>); those guesses stay warnings.
if(TESMAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-error=maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# tesmar_library(NAME SOURCES... [DEPS libs...])
# A static library rooted at its layout root (runtime/ or tools/), so that headers are
# included as "core/json/json.hpp" or "shell/store/observation_store.hpp". Every module folder
# is one library; DEPS names the libraries it builds on (scripts/check-layers holds it to them).
function(tesmar_library name)
  cmake_parse_arguments(ARG "" "ROOT" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_ROOT)
    # The layout root is the top folder of the module's path (runtime/ or tools/).
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" top "${rel}")
    set(ARG_ROOT ${PROJECT_SOURCE_DIR}/${top})
  endif()
  target_include_directories(${name} PUBLIC ${ARG_ROOT})
  target_compile_options(${name} PRIVATE ${TESMAR_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Test programs are linked without their debug information unless TESMAR_TEST_DEBUG_INFO is on
# or the build is for the sanitizers (whose reports name files and lines): each test program links
# the whole runtime, and with debug information a build folder holds gigabytes of copies of it.
option(TESMAR_TEST_DEBUG_INFO "Keep debug information in test programs" OFF)

# tesmar_test(NAME SOURCES... DEPS libs...)
# A GoogleTest program registered with CTest, linked with the shared test helpers
# (runtime/test_support). Discovery runs when the tests run, not at build time. Every test runs in
# the build folder of its CMakeLists.txt, never in the source tree: fixtures are found through the
# paths the test's compile definitions give.
function(tesmar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESMAR_WARNINGS})
  if(NOT TESMAR_TEST_DEBUG_INFO AND NOT TESMAR_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tesmar_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# tesmar_guest_check(NAME SOURCES... [INCLUDES dirs...])
# Compiles the given portable sources once more with exceptions and RTTI off, as the
# WebAssembly guest will, so that a throw or a typeid in them breaks the build.
function(tesmar_guest_check name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${TESMAR_WARNINGS} -fno-exceptions -fno-rtti)
endfunction()

# tesmar_wasm_check(NAME SOURCES...)
# Where the WebAssembly toolchain is installed, also checks that the portable sources compile for
# the guest's target and standard library (libc++ lacks pieces that libstdc++ has). Includes are
# resolved from the parent of the calling folder.
function(tesmar_wasm_check name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  find_program(TESMAR_WASM_CLANGXX NAMES clang++-19)
  if(NOT TESMAR_WASM_CLANGXX OR NOT EXISTS /usr/include/wasm32-wasi/c++/v1)
    return()
  endif()
  set(_stamps)
  foreach(src ${ARG_SOURCES})
    get_filename_component(_name ${src} NAME_WE)
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/wasm_check/${_name}.stamp)
    add_custom_command(OUTPUT ${_stamp}
      COMMAND ${TESMAR_WASM_CLANGXX} --target=wasm32-wasi --sysroot=/usr -std=c++23 -fno-exceptions -fno-rtti
              -Wall -Wextra -Werror -fsyntax-only -MD -MF ${_stamp}.d -MT ${_stamp}
              -I${CMAKE_CURRENT_SOURCE_DIR}/.. ${src}
      COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
      DEPENDS ${src}
      DEPFILE ${_stamp}.d
      COMMENT "Checking ${_name} for the WebAssembly guest"
      VERBATIM)
    list(APPEND _stamps ${_stamp})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${_stamps})
endfunction()

# tesmar_fuzzer(NAME SOURCES... DEPS libs...)
# A libFuzzer program, built only with -DTESMAR_FUZZ=ON and clang (see `make fuzz-build`).
function(tesmar_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TESMAR_FUZZ)
    # Not built, but its includes are still checked against what it links.
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL APPEND_STRING PROPERTY TESMAR_UNBUILT_PROGRAMS
      "program\t${name}\t${CMAKE_CURRENT_SOURCE_DIR}\t${ARG_DEPS}\t${ARG_SOURCES}\n")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

if(TESMAR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# tesmar_write_layers(FILE)
# Writes every library and program of the build with its folder, the targets it links and its
# sources (one tab-separated line each), for scripts/check-layers, which proves from it that no
# module includes a module it does not build on and that the modules form no cycle. Call it last.
function(_tesmar_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _tesmar_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tesmar_write_layers file)
  _tesmar_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set(kind library)
      get_target_property(deps ${t} LINK_LIBRARIES)
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      set(kind group)
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    elseif(type STREQUAL "EXECUTABLE")
      set(kind program)
      get_target_property(deps ${t} LINK_LIBRARIES)
    else()
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    if(NOT deps)
      set(deps "")
    endif()
    if(NOT sources)
      set(sources "")
    endif()
    string(APPEND text "${kind}\t${t}\t${dir}\t${deps}\t${sources}\n")
  endforeach()
  get_property(unbuilt GLOBAL PROPERTY TESMAR_UNBUILT_PROGRAMS)
  string(APPEND text "${unbuilt}")
  file(WRITE ${file} "${text}")
endfunction()
