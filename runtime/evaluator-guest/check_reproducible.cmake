# Checks that the evaluator module's bytes depend on its sources and flags only (see the
# CMakeLists next to this file). Run with -DPARAMS=<the configured parameter file>; works in a
# fresh folder of its own under the current directory and removes it.
cmake_minimum_required(VERSION 3.25)
include(${PARAMS})

string(RANDOM LENGTH 8 tag)
set(work ${CMAKE_CURRENT_BINARY_DIR}/guest-recheck-${tag})
file(MAKE_DIRECTORY ${work}/build/objects)

function(fail message)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR ${message})
endfunction()

# 1. No absolute path of this checkout or build in the module.
file(STRINGS ${module} texts)
foreach(dir ${source_dir} ${binary_dir})
  foreach(text IN LISTS texts)
    string(FIND "${text}" "${dir}" at)
    if(NOT at EQUAL -1)
      fail("the module holds the path ${dir}: ${text}")
    endif()
  endforeach()
endforeach()

# 2. Translation units compiled again, through a link that spells the source folder differently,
#    into another build folder: the same object bytes.
file(CREATE_LINK ${source_dir} ${work}/src SYMBOLIC)
foreach(src ${recheck_sources})
  file(RELATIVE_PATH rel ${source_dir} ${src})
  string(REPLACE "/" "__" obj_name ${rel})
  set(obj ${work}/build/objects/${obj_name}.o)
  execute_process(
    COMMAND ${clangxx} ${code_flags} -ffile-prefix-map=${work}/src/= -ffile-prefix-map=${work}/build/=
            -I${work}/src/runtime -c ${work}/src/${rel} -o ${obj}
    WORKING_DIRECTORY ${work}/build RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("compiling ${rel} again failed: ${err}")
  endif()
  file(SHA256 ${obj} again)
  file(SHA256 ${binary_dir}/runtime/evaluator-guest/objects/${obj_name}.o first)
  if(NOT again STREQUAL first)
    fail("${rel} compiled again in another folder gives other bytes")
  endif()
endforeach()

# 3. The module's objects, copied elsewhere and linked again: the same module.
set(copies "")
foreach(obj ${objects})
  get_filename_component(name ${obj} NAME)
  file(COPY_FILE ${obj} ${work}/build/${name})
  list(APPEND copies ${work}/build/${name})
endforeach()
execute_process(COMMAND ${clangxx} ${link_flags} ${copies} -o ${work}/build/module.wasm
  WORKING_DIRECTORY ${work}/build RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("linking the module again failed: ${err}")
endif()
file(SHA256 ${work}/build/module.wasm again)
file(SHA256 ${module} first)
if(NOT again STREQUAL first)
  fail("the module linked again in another folder gives other bytes")
endif()

file(REMOVE_RECURSE ${work})
message(STATUS "evaluator module ${first}: reproducible")
