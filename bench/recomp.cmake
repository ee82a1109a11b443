# The recompiler benchmark analyses its programs with the code map tool. The
# benchmark targets are made after the snippets run, hence the deferred call.
cmake_language(DEFER CALL target_link_libraries recomp_bench PRIVATE qmch_codemap)
# A plain program for tools/callgrind-turn.sh: one run of the benchmark loop.
add_executable(recomp_turns ${CMAKE_CURRENT_LIST_DIR}/recomp_turns.cpp)
target_link_libraries(recomp_turns PRIVATE qmch_shell qmch_codemap)
