# The demo set tests rebuild the set with Python and read the zip with
# Info-ZIP's unzip, so they need both programs and the demo_set target built.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QMCH_UNZIP unzip REQUIRED)
target_compile_definitions(demo_demo_set_test PRIVATE
  QMCH_PYTHON="${Python3_EXECUTABLE}"
  QMCH_UNZIP="${QMCH_UNZIP}")
add_dependencies(demo_demo_set_test demo_set)
add_dependencies(demo_demo_program_test demo_set)
target_link_libraries(demo_demo_program_test PRIVATE qmch_headless)
