# The demo ROM set: demo/build.py assembles the V30, Z80 and 8751 programs,
# makes the graphics and samples, and writes qmch.zip plus the flat program
# image maincpu_rom.bin (the code map tool's input) into build/demo/, and the
# same set with its V30 code 0x100 bytes further on (other program chips, an
# unknown set to the catalogue) into build/demo/moved/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QMCH_NASM nasm REQUIRED)

set(QMCH_DEMO_OUT ${CMAKE_BINARY_DIR}/demo)
file(GLOB_RECURSE QMCH_DEMO_SOURCES CONFIGURE_DEPENDS ${QMCH_ROOT}/demo/*)
list(FILTER QMCH_DEMO_SOURCES EXCLUDE REGEX "/__pycache__/")

add_custom_command(
  OUTPUT ${QMCH_DEMO_OUT}/qmch.zip ${QMCH_DEMO_OUT}/maincpu_rom.bin
  COMMAND ${Python3_EXECUTABLE} -B ${QMCH_ROOT}/demo/build.py ${QMCH_DEMO_OUT}
  DEPENDS ${QMCH_DEMO_SOURCES}
  WORKING_DIRECTORY ${QMCH_ROOT}
  COMMENT "Building the demo ROM set"
  VERBATIM)
add_custom_command(
  OUTPUT ${QMCH_DEMO_OUT}/moved/qmch.zip ${QMCH_DEMO_OUT}/moved/maincpu_rom.bin
  COMMAND ${Python3_EXECUTABLE} -B ${QMCH_ROOT}/demo/build.py --code-shift 0x100 ${QMCH_DEMO_OUT}/moved
  DEPENDS ${QMCH_DEMO_SOURCES}
  WORKING_DIRECTORY ${QMCH_ROOT}
  COMMENT "Building the demo ROM set with its code moved"
  VERBATIM)
add_custom_target(demo_set ALL
  DEPENDS ${QMCH_DEMO_OUT}/qmch.zip ${QMCH_DEMO_OUT}/maincpu_rom.bin
          ${QMCH_DEMO_OUT}/moved/qmch.zip ${QMCH_DEMO_OUT}/moved/maincpu_rom.bin)
