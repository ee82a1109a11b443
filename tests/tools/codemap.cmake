# The code map tool's tests use its analysis library.
target_link_libraries(tools_codemap_test PRIVATE qmch_recomp)

# The committed code map must be what the tool makes of the demo set's
# program ROM; when it is not, the message names tools/refresh-codemap.sh.
add_test(NAME codemap_matches_demo_set
  COMMAND codemap --entries ${QMCH_ROOT}/recomp/data/codemap_entries.txt
          --check ${QMCH_ROOT}/recomp/data/codemap_data.cpp ${CMAKE_BINARY_DIR}/demo/maincpu_rom.bin)
