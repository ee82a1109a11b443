# The UTF-8 file test imports the demo set's zip from the build tree.
add_dependencies(common_file_utf8_test demo_set)
