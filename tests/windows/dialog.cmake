# The Windows package's first-run setup through the open-file dialog, under
# Wine; its DLLs are the package's own (no path to the build's dependencies).
add_test(NAME windows_setup_dialog_under_wine
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/dialog_test.sh ${CMAKE_BINARY_DIR}/quillmarch-win64.zip
                 ${QMCH_ROOT}/tools/windows/wine-run.sh)
set_tests_properties(windows_setup_dialog_under_wine PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT "QMCH_WINEPREFIX=${QMCH_WINEPREFIX}")
