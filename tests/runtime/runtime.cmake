# The header test compiles generated-style programs with libtcc.
target_link_libraries(runtime_v30_header_test PRIVATE qmch_libtcc)

# Reference vectors recorded on real silicon, run through the interpreter's
# one-instruction step.
add_executable(v30_vectors ${CMAKE_CURRENT_LIST_DIR}/v30_vectors.cpp)
target_link_libraries(v30_vectors PRIVATE qmch_runtime)
qmch_testdata_test(runtime_v30_vectors v30 $<TARGET_FILE:v30_vectors> ${QMCH_TESTDATA_DIR}/v30)

if(QMCH_SANITIZE)
  # Each program is compiled by libtcc and copied around in 1 MB images:
  # keep the sanitizer run short.
  target_compile_definitions(runtime_v30_differential_test PRIVATE QMCH_SHORT_RUN=1)
endif()
