# The Windows headless runner against the Linux build's (build/ beside this
# tree, made first by ./test.sh): the same picture hashes and sound.
add_test(NAME windows_headless_same_as_linux
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/headless_test.sh $<TARGET_FILE:qmch-headless>
                 ${QMCH_ROOT}/build/qmch-headless ${CMAKE_BINARY_DIR}/demo/qmch.zip
                 ${QMCH_ROOT}/tools/windows/wine-run.sh)
set_tests_properties(windows_headless_same_as_linux PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  ENVIRONMENT "QMCH_WIN_DEPS=${QMCH_WIN_DEPS};QMCH_WINEPREFIX=${QMCH_WINEPREFIX}")
