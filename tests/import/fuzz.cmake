# libFuzzer targets for the DEFLATE decoder (against zlib) and the zip
# reader, built by clang with AddressSanitizer and UndefinedBehaviorSanitizer
# straight from the import sources. Each runs as a test for a bounded 30
# seconds from the seed corpus in tests/import/fuzz_corpus; new inputs it
# finds go to a working corpus in the build tree, findings to fuzz_artifacts/.
# They run in the optimised build only, so that ./test.sh runs each once.
find_program(QMCH_CLANGXX NAMES clang++ clang++-14)
if(QMCH_CLANGXX AND NOT QMCH_SANITIZE)
  set(fuzz_import_sources
    ${QMCH_ROOT}/import/inflate.cpp
    ${QMCH_ROOT}/common/crc32.cpp
    ${QMCH_ROOT}/import/zip.cpp
    ${QMCH_ROOT}/common/file_utf8.cpp
    ${QMCH_ROOT}/import/rom_catalogue_data.cpp)
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${fuzz_dir}/artifacts)
  foreach(target inflate zip)
    set(exe ${fuzz_dir}/fuzz_${target})
    set(libs)
    if(target STREQUAL "inflate")
      set(libs -lz)
    endif()
    add_custom_command(OUTPUT ${exe}
      COMMAND ${QMCH_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
              -I${QMCH_ROOT} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp ${fuzz_import_sources}
              ${libs} -o ${exe}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp ${fuzz_import_sources}
              ${QMCH_ROOT}/import/inflate.h ${QMCH_ROOT}/import/zip.h ${QMCH_ROOT}/common/crc32.h
      COMMENT "libFuzzer target fuzz_${target}")
    add_custom_target(fuzz_${target}_build ALL DEPENDS ${exe})
    file(MAKE_DIRECTORY ${fuzz_dir}/corpus_${target})
    add_test(NAME import_fuzz_${target}
      COMMAND ${exe} -max_total_time=30 -print_final_stats=1
              -artifact_prefix=${fuzz_dir}/artifacts/${target}-
              ${fuzz_dir}/corpus_${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/${target})
  endforeach()
endif()
