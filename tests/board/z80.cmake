# Z80 core: the single-instruction vector harness and the CP/M exerciser
# runner, both plain programs that CTest runs.
add_executable(z80_vectors ${CMAKE_CURRENT_LIST_DIR}/z80_vectors.cpp)
target_link_libraries(z80_vectors PRIVATE qmch_board qmch_test_paths)
qmch_testdata_test(board_z80_vectors z80/sst $<TARGET_FILE:z80_vectors> ${QMCH_TESTDATA_DIR}/z80/sst)
set_tests_properties(board_z80_vectors PROPERTIES TIMEOUT 600)

add_executable(z80_zex ${CMAKE_CURRENT_LIST_DIR}/z80_zex.cpp)
target_link_libraries(z80_zex PRIVATE qmch_board)

# The exerciser runs for tens of billions of T-states: optimised build only,
# and not once more as a Windows program (the unit tests cover the Windows
# build). ZEXALL alone: zex_covers.py shows that it checks everything ZEXDOC
# checks (same records, every ZEXDOC flag mask within ZEXALL's).
if(NOT QMCH_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  qmch_testdata_test(board_z80_zexall z80/zex $<TARGET_FILE:z80_zex> ${QMCH_TESTDATA_DIR}/z80/zex/zexall.com)
  # COST: the longest test starts first, beside the others, instead of
  # running alone at the end.
  set_tests_properties(board_z80_zexall PROPERTIES TIMEOUT 3600 COST 1000)
  qmch_testdata_test(board_z80_zexall_covers_zexdoc z80/zex ${CMAKE_CURRENT_LIST_DIR}/zex_covers.py
                     ${QMCH_TESTDATA_DIR}/z80/zex/zexdoc.com ${QMCH_TESTDATA_DIR}/z80/zex/zexall.com)
endif()
