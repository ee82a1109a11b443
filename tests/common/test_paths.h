/* test_paths.h - where the tests and benchmarks find their files.
 *
 * The paths belong to one checkout and one build tree, so they live in one
 * object compiled per build tree (test_paths.cpp.in, made by CMake) rather
 * than in every test's compile line: another checkout of the same sources
 * then builds every other object to the same bytes, and the compiler cache
 * serves it.
 *
 *   test_root_dir      the source checkout
 *   test_binary_dir    the build tree
 *   test_testdata_dir  the shared reference data (absent on some machines)
 *   test_headless      the headless runner program
 *
 * Usage:
 *   std::string zip = std::string(test_binary_dir) + "/demo/qmch.zip";
 */
#ifndef QMCH_TESTS_TEST_PATHS_H
#define QMCH_TESTS_TEST_PATHS_H

extern const char test_root_dir[];
extern const char test_binary_dir[];
extern const char test_testdata_dir[];
extern const char test_headless[];

#endif
