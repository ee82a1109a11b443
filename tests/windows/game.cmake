# The Windows game under Wine: set-up from a folder with a non-ASCII name,
# the attract screen in its window.
add_test(NAME windows_game_under_wine
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/game_test.sh ${CMAKE_BINARY_DIR}/quillmarch-win64.zip
                 ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT}/tools/windows/wine-run.sh)
set_tests_properties(windows_game_under_wine PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT "QMCH_WINEPREFIX=${QMCH_WINEPREFIX}")
