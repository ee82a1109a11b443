// Assembles small V30 programs with nasm into a program ROM image for the
// code map tool and the recompiler tests, with the linear address of every
// label (from nasm's map file).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recomp/codemap_analysis.h"
#include "tests/common/test_paths.h"

struct NasmImage {
    std::vector<uint8_t> mem;                // 1 MB address space
    std::map<std::string, uint32_t> symbols; // label -> linear address in the ROM
    uint32_t at(const std::string &label) const
    {
        auto it = symbols.find(label);
        EXPECT_NE(it, symbols.end()) << "no label " << label;
        return it == symbols.end() ? 0 : it->second;
    }
};

// The source is wrapped in a ROM layout: `section ivt` at linear 0 (vectors),
// `section code0` at 0x400 (CS 0000), `section code1` at 0x10000 (CS 1000),
// `section reset` at 0x7FFF0 (FFFF:0000). Sections the source leaves out
// stay empty; the image is padded to 512 KB.
inline bool nasm_assemble(const std::string &name, const std::string &body, NasmImage *out)
{
    std::string dir = std::string(test_binary_dir) + "/nasm_fixture";
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made)
        return false;
    std::string base = dir + "/" + name;
    {
        std::ofstream src(base + ".asm");
        src << "bits 16\ncpu 186\n[map symbols " << base << ".map]\n"
            << "section ivt start=0 vstart=0\n"
            << "section code0 start=0x400 vstart=0x400\n"
            << "section code1 start=0x10000 vstart=0\n"
            << "section reset start=0x7FFF0 vstart=0\n"
            << "section pad start=0x7FFFF vstart=0\n    db 0xFF\n"
            << body << "\n";
    }
    // Double quotes: the same command line for sh and for Windows' cmd.
    std::string cmd = "nasm -f bin -o \"" + base + ".bin\" \"" + base + ".asm\"";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "nasm failed on " << base << ".asm";
        return false;
    }
    char err[512];
    if (!codemap_load_image((base + ".bin").c_str(), &out->mem, err, sizeof err)) {
        ADD_FAILURE() << err;
        return false;
    }
    std::ifstream map(base + ".map");
    std::string line;
    bool symbols = false;
    while (std::getline(map, line)) {
        if (line.find("-- Symbols") != std::string::npos)
            symbols = true;
        if (!symbols)
            continue;
        std::istringstream ls(line);
        std::string real, virt, label;
        if (ls >> real >> virt >> label && real.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
            out->symbols[label] = (uint32_t)std::stoul(real, nullptr, 16);
    }
    return true;
}
