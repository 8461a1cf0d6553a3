# Embeds files into the program as byte arrays, so that no asset is read from disk at run time.
#
# tesmar_embed_files(TARGET OUTPUT <file.cpp> NAMESPACE <ns> FILES <name>=<path>...)
# generates, at build time, a source file defining for each entry
#   extern const unsigned char <name>[];  extern const std::size_t <name>_size;
# (a terminating zero follows the bytes, so text files can be read as C strings) and adds it to
# TARGET.
#
# Run with -P, the same file writes one source: -DOUTPUT= -DNAMESPACE= -DENTRIES=name=path|...
if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
  set(text "// Generated from asset files at build time; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
  foreach(entry ${ENTRIES})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND text "extern const unsigned char ${name}[] = {\n${bytes}0x00};\nextern const std::size_t ${name}_size = ${size};\n")
  endforeach()
  string(APPEND text "}  // namespace ${NAMESPACE}\n")
  file(WRITE "${OUTPUT}.tmp" "${text}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(TESMAR_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tesmar_embed_files target)
  cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE" "FILES" ${ARGN})
  set(paths)
  foreach(entry ${ARG_FILES})
    string(FIND "${entry}" "=" eq)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    list(APPEND paths ${path})
  endforeach()
  string(REPLACE ";" "|" entries "${ARG_FILES}")
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE} "-DENTRIES=${entries}"
            -P ${TESMAR_EMBED_SCRIPT}
    DEPENDS ${paths} ${TESMAR_EMBED_SCRIPT}
    COMMENT "Embedding assets into ${ARG_OUTPUT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()
