# libFuzzer target for what a peer sends in a network game: the packet
# decoder and the rollback session behind it, built by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer straight from their
# sources. It runs as a test for a minute from the seed corpus in
# tests/core/fuzz_corpus/net (one packet of every type); new inputs go to a
# working corpus in the build tree, findings to fuzz/artifacts/. Optimised
# build only, like the import's fuzzers.
find_program(QMCH_CLANGXX NAMES clang++ clang++-14)
if(QMCH_CLANGXX AND NOT QMCH_SANITIZE)
  set(fuzz_net_sources ${QMCH_ROOT}/core/net_packet.cpp ${QMCH_ROOT}/core/net_session.cpp)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${fuzz_dir}/artifacts ${fuzz_dir}/corpus_net)
  set(exe ${fuzz_dir}/fuzz_net)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${QMCH_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${QMCH_ROOT} ${CMAKE_CURRENT_LIST_DIR}/fuzz_net.cpp ${fuzz_net_sources} -o ${exe}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_net.cpp ${fuzz_net_sources}
            ${QMCH_ROOT}/core/net_packet.h ${QMCH_ROOT}/core/net_session.h
    COMMENT "libFuzzer target fuzz_net")
  add_custom_target(fuzz_net_build ALL DEPENDS ${exe})
  add_test(NAME core_fuzz_net
    COMMAND ${exe} -max_total_time=60 -print_final_stats=1
            -artifact_prefix=${fuzz_dir}/artifacts/net-
            ${fuzz_dir}/corpus_net ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/net)
  set_tests_properties(core_fuzz_net PROPERTIES TIMEOUT 180)
endif()
