# libFuzzer targets of the state loader, built only with QMCH_FUZZ (a build
# tree of their own, clang; see the top CMakeLists.txt): fuzz_state_decode
# (bytes -> state_decode) and fuzz_state_run (state_decode, then a few frames
# of the demo machine). Their seed corpus, made at build time in
# fuzz/seed_states/: states of a played demo game saved by the headless
# runner. tools/fuzz-states.sh runs them.
# (the tests' folder snippets include it too: nothing to do there)
include_guard(GLOBAL)
if(NOT QMCH_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QMCH_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
foreach(target decode run)
  add_executable(fuzz_state_${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_${target}.cpp)
  target_link_libraries(fuzz_state_${target} PRIVATE qmch_headless)
  target_link_options(fuzz_state_${target} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(fuzz_state_${target} PRIVATE QMCH_FUZZ_DEMO_ZIP="${CMAKE_BINARY_DIR}/demo/qmch.zip")
  add_dependencies(fuzz_state_${target} demo_set)
  set_target_properties(fuzz_state_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fuzz_dir})
endforeach()

# Seeds: the start, the attract mode, a game with notes, samples and 8751
# commands under way.
set(seed_dir ${fuzz_dir}/seed_states)
set(seed_frames 1 90 400 700 1000)
set(seed_files)
set(seed_args)
foreach(n ${seed_frames})
  list(APPEND seed_files ${seed_dir}/demo-${n}.state)
  list(APPEND seed_args --save-state ${n}:${seed_dir}/demo-${n}.state)
endforeach()
add_custom_command(OUTPUT ${seed_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${seed_dir}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:qmch-headless> --assets ${fuzz_dir}/seed_assets --setup ${CMAKE_BINARY_DIR}/demo/qmch.zip
          --frames 1000 --input ${QMCH_ROOT}/bench/game_input.txt ${seed_args}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${fuzz_dir}/seed_assets
  DEPENDS qmch-headless demo_set ${QMCH_ROOT}/bench/game_input.txt
  COMMENT "Seed states for the state fuzzers")
add_custom_target(fuzz_state_seeds ALL DEPENDS ${seed_files})
