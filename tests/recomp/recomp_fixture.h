// Small hand-made code maps and ROM images for the recompiler tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "recomp/codemap.h"

struct MapBuilder {
    std::vector<CodeMapInsn> insns;
    std::vector<CodeMapFunc> funcs;
    CodeMap map;

    // A function of segment cs whose records are at the given offsets
    // (sorted by the caller); `labels` lists which of them are labelled
    // besides the first. The function is named after its first record
    // unless `lin` says otherwise.
    void func(uint16_t cs, std::initializer_list<uint16_t> ips, std::initializer_list<uint16_t> labels = {},
              int64_t lin = -1, bool cs_in_name = false)
    {
        CodeMapFunc f;
        f.cs = cs;
        f.cs_in_name = cs_in_name;
        f.first = (uint32_t)insns.size();
        f.count = (uint32_t)ips.size();
        for (uint16_t ip : ips) {
            bool label = insns.size() == f.first;
            for (uint16_t l : labels)
                label |= l == ip;
            insns.push_back({recomp_map_addr(cs, ip), cs, ip, (uint8_t)label});
        }
        f.lin = lin >= 0 ? (uint32_t)lin : recomp_map_addr(cs, *ips.begin());
        funcs.push_back(f);
    }
    const CodeMap *get()
    {
        map = {insns.data(), (uint32_t)insns.size(), funcs.data(), (uint32_t)funcs.size(), 0};
        return &map;
    }
};

struct Rom {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000, 0);
    void put(uint16_t cs, uint16_t ip, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            mem[(cs * 16u + ip++) & 0xFFFFF] = b;
    }
};
