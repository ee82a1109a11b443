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

#include <string>

#include "recomp/decoder.h"

// The translator writes memory and stack accesses out in full (the runtime
// header's macros, expanded); the differential tests run them. For tests of
// the text around them, the expansions read back as short names again:
// RD8(seg, off), RD16(seg, off), WR8(seg, value), WR16(seg, value) (offset
// ea), PUSH16(value) and POP16.
inline std::string contract_memory(std::string s)
{
    auto replace_all = [&s](const std::string &from, const std::string &to) {
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
            s.replace(p, from.size(), to);
    };
    char text[RECOMP_STMT_MAX];
    for (const char *off : {"ea", "(uint16_t)(ea + 2)", "(uint16_t)(c->r[3] + c->b[0])"})
        for (int size = 1; size <= 2; size++)
            for (int seg = 0; seg < 4; seg++) {
                mem_read_text(size, seg, off, text);
                replace_all(text, "RD" + std::to_string(size * 8) + "(" + std::to_string(seg) + ", " + off + ")");
            }
    pop_text(text);
    replace_all(text, "POP16");
    // Statements with a value inside: the text before and after the value.
    auto contract_around = [&s](const std::string &with_marker, const std::string &name) {
        const size_t m = with_marker.find('@');
        const std::string head = with_marker.substr(0, m), tail = with_marker.substr(m + 1);
        for (size_t p = s.find(head); p != std::string::npos; p = s.find(head, p + 1)) {
            size_t q = s.find(tail, p + head.size());
            if (q == std::string::npos)
                break;
            std::string value = s.substr(p + head.size(), q - p - head.size());
            s.replace(p, q + tail.size() - p, name + (name.back() == ',' ? " " : "(") + value + ")");
        }
    };
    for (int size = 1; size <= 2; size++)
        for (int seg = 0; seg < 4; seg++) {
            mem_write_text(size, seg, "ea", "@", text);
            contract_around(text, "WR" + std::to_string(size * 8) + "(" + std::to_string(seg) + ",");
        }
    push_text("@", text);
    contract_around(text, "PUSH16");
    return s;
}
