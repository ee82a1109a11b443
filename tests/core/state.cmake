# The machine state and the rewind history play the demo set on the whole
# board through the headless runner's library.

foreach(t core_state_test core_lz_test core_rewind_test core_recording_test core_snapshot_test)
  target_link_libraries(${t} PRIVATE qmch_headless)
  add_dependencies(${t} demo_set)
endforeach()
