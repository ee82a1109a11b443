// The built-in code map against the demo set's program ROM: it keeps every
// rule, and the program made from it compiles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "recomp/codemap_analysis.h"
#include "tests/common/test_paths.h"

namespace {

std::vector<uint8_t> demo_rom()
{
    std::vector<uint8_t> mem;
    char err[512];
    EXPECT_TRUE(
        codemap_load_image((std::string(test_binary_dir) + "/demo/maincpu_rom.bin").c_str(), &mem, err, sizeof err))
        << err;
    return mem;
}

TEST(BuiltinMap, KeepsEveryRuleAndCompiles)
{
    std::vector<uint8_t> mem = demo_rom();
    ASSERT_EQ(mem.size(), 0x100000u);
    ASSERT_GT(recomp_code_map.func_count, 0u);
    char err[512];
    EXPECT_TRUE(codemap_verify(&recomp_code_map, mem.data(), err, sizeof err)) << err;

    size_t len = 0;
    char *text = recomp_generate_program(mem.data(), &recomp_code_map, &len);
    ASSERT_NE(text, nullptr);
    char cerr[4096];
    EXPECT_EQ(recomp_compile_program(text, nullptr, cerr, sizeof cerr), 1) << cerr;
    free(text);
}

} // namespace
