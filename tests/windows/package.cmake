# The Windows package itself: contents, DLLs, resources, licences, and the
# same bytes when packed again.
add_test(NAME windows_package_contents
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/package_test.sh ${CMAKE_BINARY_DIR}/quillmarch-win64.zip
                 ${QMCH_ROOT}/tools/windows/pack.sh $<TARGET_FILE:qmch> ${QMCH_WIN_DEPS}
                 ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT})
