# The stage table of test.sh and .ci/run: every stage runs, failures are
# reported at the end and in the exit code.
add_test(NAME tools_stages COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/stages_test.sh ${QMCH_ROOT}/tools/stages.sh)
