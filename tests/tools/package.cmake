# The Debian package made by CPack from this build, unpacked into a scratch
# root and played by an ordinary user on a virtual display.
add_test(NAME package_deb_install_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_deb_install_under_xvfb PROPERTIES TIMEOUT 300 RESOURCE_LOCK game_window)
