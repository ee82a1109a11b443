# The headless runner: the game's board, asset loader and recompiler without
# SDL. Its start-up and frame loop, and the replay script reader, form a
# library that the end-to-end tests use too.
find_path(STB_INCLUDE_DIR stb/stb_image_write.h REQUIRED)
add_library(qmch_headless STATIC
  ${QMCH_ROOT}/tools/headless/headless.cpp
  ${QMCH_ROOT}/tools/headless/replay.cpp)
target_include_directories(qmch_headless PUBLIC ${QMCH_ROOT})
target_link_libraries(qmch_headless PUBLIC qmch_core qmch_recomp qmch_import qmch_board qmch_runtime qmch_libtcc)

add_executable(qmch-headless ${QMCH_ROOT}/tools/headless/headless_main.cpp)
target_include_directories(qmch-headless PRIVATE ${STB_INCLUDE_DIR})
target_link_libraries(qmch-headless PRIVATE qmch_headless)
