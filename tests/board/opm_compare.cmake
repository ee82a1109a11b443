# opm_compare: renders each YM2151 register script of the shared reference
# set with our chip and compares it with the reference render. Limits: twice
# the distance between two independent emulations of the chip, or 0.1 % of
# full scale where that is larger (see ../shared/testdata/opm/README.md).
# Where noise or pitch modulation make samples incomparable, the limits are on
# 50 ms window levels and the zero-crossing rate; our noise generator runs in
# step with the reference's, so the noise script is held to 0.1 % as well.
add_executable(opm_compare ${CMAKE_CURRENT_LIST_DIR}/opm_compare.cpp)
target_link_libraries(opm_compare PRIVATE qmch_board)

set(opm_dir ${QMCH_TESTDATA_DIR}/opm)
# script, limits
set(opm_cases
  "sine|--max-rms|0.1"
  "alg0to3|--max-rms|0.4"
  "feedback|--max-rms|8.586"
  "mul_dt2|--max-rms|1.078"
  "dt1|--max-rms|0.1"
  "env_rates|--max-rms|0.1"
  "pan|--max-rms|0.236"
  "noise|--max-window|0.1|--max-zcr|5|--max-rms|0.1"
  "lfo_tri_noise|--max-window|3.238"
  "timers|--events|${opm_dir}/timers.events.txt")
foreach(case ${opm_cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 script)
  list(REMOVE_AT parts 0)
  qmch_testdata_test(board_opm_compare_${script} opm
                     $<TARGET_FILE:opm_compare> ${opm_dir}/${script}.opm ${opm_dir}/${script}.pcm ${parts})
endforeach()
