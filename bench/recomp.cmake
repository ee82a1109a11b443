# A plain program for tools/callgrind-turn.sh: one run of the benchmark loop.
add_executable(recomp_turns ${CMAKE_CURRENT_LIST_DIR}/recomp_turns.cpp)
target_link_libraries(recomp_turns PRIVATE qmch_shell)
