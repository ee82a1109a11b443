# opm_compare: renders each YM2151 register script of the shared reference
# set with our chip and compares it with the reference render. Every script
# but the LFO one comes out identical to its reference sample for sample, and
# is held to that (--max-diff 0): any change in a level, a phase step or an
# envelope clock fails at once instead of hiding under a tolerance. The LFO
# script differs in its waveform steps and pitch curve; its limit is twice the
# distance between two independent emulations of the chip on 50 ms window
# levels (see ../shared/testdata/opm/README.md).
add_executable(opm_compare ${CMAKE_CURRENT_LIST_DIR}/opm_compare.cpp)
target_link_libraries(opm_compare PRIVATE qmch_board)

set(opm_dir ${QMCH_TESTDATA_DIR}/opm)
# script, limits
set(opm_cases
  "sine|--max-diff|0"
  "alg0to3|--max-diff|0"
  "feedback|--max-diff|0"
  "mul_dt2|--max-diff|0"
  "dt1|--max-diff|0"
  "env_rates|--max-diff|0"
  "pan|--max-diff|0"
  "noise|--max-diff|0"
  "lfo_tri_noise|--max-window|3.238"
  "timers|--max-diff|0|--events|${opm_dir}/timers.events.txt")
foreach(case ${opm_cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 script)
  list(REMOVE_AT parts 0)
  add_test(NAME board_opm_compare_${script}
           COMMAND opm_compare ${opm_dir}/${script}.opm ${opm_dir}/${script}.pcm ${parts}
           WORKING_DIRECTORY ${QMCH_ROOT})
  set_tests_properties(board_opm_compare_${script} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
