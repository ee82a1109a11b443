# The code map tool: writes recomp/data/codemap_data.cpp with the analysis
# of recomp/codemap_analysis.h (the same library the game derives maps with).
add_executable(codemap ${QMCH_ROOT}/tools/codemap/codemap_main.cpp)
target_link_libraries(codemap PRIVATE qmch_recomp)
