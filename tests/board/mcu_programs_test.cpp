/* 8751 programs assembled with as31 (sources in tests/board/mcu_programs/)
 * run to their final "SJMP to itself" loop; their "; expect NAME=VALUE"
 * comment lines give the end state. NAME is a register (A, B, PSW, SP,
 * DPTR, R0-R7 of the current bank, CY, or an SFR by name), [XX] for the
 * internal RAM byte at hex XX, or serving for the in-service bits. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/board/mcu_test_rig.h"
#include "tests/common/test_paths.h"

namespace {

const std::map<std::string, uint8_t> kSfrNames = {
    {"A", MCU_ACC},     {"B", MCU_B},     {"SP", MCU_SP},   {"DPL", MCU_DPL}, {"DPH", MCU_DPH}, {"TCON", MCU_TCON},
    {"TMOD", MCU_TMOD}, {"TL0", MCU_TL0}, {"TH0", MCU_TH0}, {"TL1", MCU_TL1}, {"TH1", MCU_TH1}, {"IE", MCU_IE},
    {"IP", MCU_IP},     {"P0", MCU_P0},   {"P1", MCU_P1},   {"P2", MCU_P2},   {"P3", MCU_P3}};

/* The value NAME has in the rig, or -1 when NAME is unknown. */
long observe(McuRig &rig, const std::string &name)
{
    if (name.size() == 4 && name[0] == '[' && name[3] == ']')
        return rig.m.iram[strtol(name.substr(1, 2).c_str(), nullptr, 16)];
    if (name == "PSW")
        return rig.psw();
    if (name == "CY")
        return rig.psw() >> 7;
    if (name == "DPTR")
        return rig.sfr(MCU_DPH) << 8 | rig.sfr(MCU_DPL);
    if (name == "serving")
        return rig.m.in_service;
    if (name.size() == 2 && name[0] == 'R' && name[1] >= '0' && name[1] <= '7')
        return rig.m.iram[(rig.psw() & MCU_PSW_RS) + (name[1] - '0')];
    auto it = kSfrNames.find(name);
    return it == kSfrNames.end() ? -1 : rig.sfr(it->second);
}

class McuPrograms : public testing::TestWithParam<const char *> {};

TEST_P(McuPrograms, EndState)
{
    std::string name = GetParam();
    std::string src = std::string(test_root_dir) + "/tests/board/mcu_programs/" + name + ".asm";
    std::string hex = std::string(test_binary_dir) + "/mcu_programs/" + name + ".hex";
    McuRig rig;
    std::string why;
    ASSERT_TRUE(mcu_load_hex(hex, rig.rom, why)) << why;

    /* Run to the first SJMP that jumps to itself. */
    const long kLimit = 1000000;
    long steps = 0;
    while (steps < kLimit && !(rig.rom[rig.m.pc & 0xFFF] == 0x80 && rig.rom[(rig.m.pc + 1) & 0xFFF] == 0xFE)) {
        mcu_step(&rig.m);
        steps++;
    }
    ASSERT_LT(steps, kLimit) << name << " never reached its final loop; pc " << std::hex << rig.m.pc;

    std::ifstream in(src);
    ASSERT_TRUE(in) << src;
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.rfind("; expect ", 0) != 0)
            continue;
        std::istringstream words(line.substr(9));
        std::string word;
        while (words >> word) {
            size_t eq = word.find('=');
            ASSERT_NE(eq, std::string::npos) << "bad expectation " << word;
            std::string key = word.substr(0, eq);
            long want = strtol(word.substr(eq + 1).c_str(), nullptr, 0);
            long got = observe(rig, key);
            ASSERT_GE(got, 0) << "unknown name " << key << " in " << src;
            EXPECT_EQ(got, want) << name << ": " << key << std::hex << " expected 0x" << want << ", got 0x" << got;
            checked++;
        }
    }
    EXPECT_GT(checked, 0) << src << " states no expectations";
}

INSTANTIATE_TEST_SUITE_P(Programs, McuPrograms,
                         testing::Values("arith", "bits", "jumps", "stack", "interrupts", "timers"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
