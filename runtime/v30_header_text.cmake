# Embeds runtime/qmch_v30.h as the string qmch_v30_header_text, with its
# include of common/memory_map.h replaced by that file's text, so that the
# string compiles on its own (libtcc has no include path for it).
#
# Included from runtime/CMakeLists.txt, this file adds a build step that runs
# itself in script mode (cmake -P) whenever the header changes; in script mode
# it writes the header's bytes as a C++ array into the build tree.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${V30_HEADER}" header)
  file(READ "${V30_MEMORY_MAP}" map)
  string(REPLACE "#include \"common/memory_map.h\"\n" "${map}" header "${header}")
  file(WRITE "${V30_OUTPUT}.text" "${header}")
  file(READ "${V30_OUTPUT}.text" hex HEX)
  file(REMOVE "${V30_OUTPUT}.text")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${V30_OUTPUT}.tmp"
    "// Generated at build time from runtime/qmch_v30.h. Do not edit.\n"
    "#include \"runtime/qmch_v30_text.h\"\n\n"
    "const char qmch_v30_header_text[] = {\n    ${bytes}0x00\n};\n")
  # Only touch the output when its text changes, so dependants do not rebuild.
  file(COPY_FILE "${V30_OUTPUT}.tmp" "${V30_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${V30_OUTPUT}.tmp")
  return()
endif()

set(V30_HEADER_TEXT_CPP ${CMAKE_BINARY_DIR}/generated/runtime/qmch_v30_text.cpp)
add_custom_command(
  OUTPUT ${V30_HEADER_TEXT_CPP}
  COMMAND ${CMAKE_COMMAND} -DV30_HEADER=${CMAKE_CURRENT_SOURCE_DIR}/qmch_v30.h
          -DV30_MEMORY_MAP=${QMCH_ROOT}/common/memory_map.h
          -DV30_OUTPUT=${V30_HEADER_TEXT_CPP} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qmch_v30.h ${QMCH_ROOT}/common/memory_map.h ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding runtime/qmch_v30.h"
  VERBATIM)
target_sources(qmch_runtime PRIVATE ${V30_HEADER_TEXT_CPP})
