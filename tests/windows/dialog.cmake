# The Windows game's first-run setup through the open-file dialog, under Wine.
add_test(NAME windows_setup_dialog_under_wine
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/dialog_test.sh $<TARGET_FILE:qmch>
                 ${QMCH_WIN_DEPS}/sdl2/bin/SDL2.dll ${CMAKE_BINARY_DIR}/demo/qmch.zip
                 ${QMCH_ROOT}/tools/windows/wine-run.sh)
set_tests_properties(windows_setup_dialog_under_wine PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT "QMCH_WIN_DEPS=${QMCH_WIN_DEPS};QMCH_WINEPREFIX=${QMCH_WIN_DEPS}/../wine")
