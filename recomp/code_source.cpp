#include "recomp/code_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "runtime/v30_host.h"

namespace {

const char kHeader[] =
    "# Quillmarch: entry points the interpreter met, recompiled from the next start. Safe to delete.\n";

/* A learnt-entry file is small; anything larger is not one of ours. */
const size_t kFileMax = 64 * 1024 + V30_LEARN_MAX * 12;

bool read_file(const char *path, std::string *text, bool *absent)
{
    *absent = false;
    FILE *f = fopen_utf8(path, "rb");
    if (!f) {
        *absent = errno == ENOENT;
        return false;
    }
    char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text->size() <= kFileMax)
        text->append(buf, n);
    bool ok = !ferror(f) && text->size() <= kFileMax;
    fclose(f);
    return ok;
}

} // namespace

namespace {

bool read_learnt(const char *path, uint32_t rom_crc, std::vector<CodemapEntry> *out, char *why, size_t capacity)
{
    std::string text;
    bool absent;
    if (!read_file(path, &text, &absent)) {
        if (absent)
            return true;
        snprintf(why, capacity, "it cannot be read or is too large");
        return false;
    }
    /* The end line: its count and the checksum of everything before it. */
    size_t end = text.rfind("end ");
    if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) {
        snprintf(why, capacity, "it is damaged (no end line)");
        return false;
    }
    unsigned count, sum;
    char tail;
    if (sscanf(text.c_str() + end, "end %u crc32=%8x%c", &count, &sum, &tail) != 3 || tail != '\n' ||
        end + strcspn(text.c_str() + end, "\n") + 1 != text.size()) {
        snprintf(why, capacity, "it is damaged (bad end line)");
        return false;
    }
    if (crc32((const uint8_t *)text.data(), end) != sum) {
        snprintf(why, capacity, "it is damaged (checksum mismatch)");
        return false;
    }
    size_t pos = 0, line_no = 0;
    bool format_seen = false, rom_seen = false;
    while (pos < end) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        line_no++;
        if (line.empty() || line[0] == '#')
            continue;
        unsigned a, b;
        if (!format_seen) {
            if (sscanf(line.c_str(), "format %u%c", &a, &tail) != 1) {
                snprintf(why, capacity, "it is damaged (line %zu)", line_no);
                return false;
            }
            if (a != RECOMP_LEARNT_FORMAT) {
                snprintf(why, capacity, "it has format %u, an older or newer one than this program's %d", a,
                         RECOMP_LEARNT_FORMAT);
                return false;
            }
            format_seen = true;
        } else if (!rom_seen) {
            if (sscanf(line.c_str(), "rom crc32=%8x%c", &a, &tail) != 1) {
                snprintf(why, capacity, "it is damaged (line %zu)", line_no);
                return false;
            }
            if (a != rom_crc) {
                snprintf(why, capacity, "it belongs to another program ROM (crc32 %08x, this one %08x)", a,
                         (unsigned)rom_crc);
                return false;
            }
            rom_seen = true;
        } else {
            if (line.size() != 9 || sscanf(line.c_str(), "%4x:%4x%c", &a, &b, &tail) != 2) {
                snprintf(why, capacity, "it is damaged (line %zu)", line_no);
                return false;
            }
            if (out->size() < V30_LEARN_MAX)
                out->push_back({(uint16_t)a, (uint16_t)b});
        }
    }
    if (!rom_seen || count != out->size()) {
        snprintf(why, capacity, "it is damaged (%s)", rom_seen ? "entry count" : "no header");
        return false;
    }
    return true;
}

} // namespace

bool recomp_learnt_read(const char *path, uint32_t rom_crc, std::vector<CodemapEntry> *out, char *why, size_t capacity)
{
    out->clear();
    if (read_learnt(path, rom_crc, out, why, capacity))
        return true;
    out->clear();
    return false;
}

bool recomp_learnt_write(const char *path, uint32_t rom_crc, const std::vector<CodemapEntry> &entries, char *why,
                         size_t capacity)
{
    std::string text = kHeader;
    char line[64];
    snprintf(line, sizeof line, "format %d\nrom crc32=%08x\n", RECOMP_LEARNT_FORMAT, (unsigned)rom_crc);
    text += line;
    for (const CodemapEntry &e : entries) {
        snprintf(line, sizeof line, "%04X:%04X\n", e.cs, e.ip);
        text += line;
    }
    snprintf(line, sizeof line, "end %zu crc32=%08x\n", entries.size(),
             (unsigned)crc32((const uint8_t *)text.data(), text.size()));
    text += line;

    bool ok = file_replace_utf8(path, text.data(), text.size());
    if (!ok)
        snprintf(why, capacity, "cannot write %s: %s", path, strerror(errno));
    return ok;
}

bool recomp_choose_map(const uint8_t *mem, const CodeMap *builtin, const char *asset_folder, CodeSource *out,
                       char *error, size_t capacity, const std::vector<CodemapEntry> *extra)
{
    out->rom_crc = codemap_rom_crc(mem);
    out->learnt_used = 0;
    out->learnt.clear();
    out->tables = CodemapResult{};
    out->learnt_path[0] = '\0';
    if (builtin && builtin->rom_crc == out->rom_crc) {
        out->map = *builtin;
        out->derived = false;
        return true;
    }
    out->derived = true;
    if (asset_folder) {
        snprintf(out->learnt_path, sizeof out->learnt_path, "%s/%s", asset_folder, RECOMP_LEARNT_FILE);
        char why[256];
        if (!recomp_learnt_read(out->learnt_path, out->rom_crc, &out->learnt, why, sizeof why))
            fprintf(stderr, "code map: %s ignored: %s\n", out->learnt_path, why);
    }
    if (extra) {
        size_t own = out->learnt.size();
        for (const CodemapEntry &e : *extra) {
            bool known = false;
            for (size_t k = 0; k < own && !known; k++)
                known = out->learnt[k].cs == e.cs && out->learnt[k].ip == e.ip;
            if (!known && out->learnt.size() < V30_LEARN_MAX)
                out->learnt.push_back(e);
        }
    }
    if (!codemap_analyze(mem, {}, &out->tables, error, capacity, &out->learnt))
        return false;
    out->learnt_used = out->tables.learnt_used;
    out->map = out->tables.map();
    return true;
}

void recomp_map_line(const CodeSource *src, char *out, size_t capacity)
{
    if (!src->derived)
        snprintf(out, capacity, "code map: built in (%u functions, %u instructions)", (unsigned)src->map.func_count,
                 (unsigned)src->map.insn_count);
    else
        snprintf(out, capacity,
                 "code map: derived from the program ROM (%u functions, %u instructions, %u learnt entries)",
                 (unsigned)src->map.func_count, (unsigned)src->map.insn_count, (unsigned)src->learnt_used);
}

void recomp_learnt_save(const CodeSource *src)
{
    if (!src->derived || !src->learnt_path[0])
        return;
    std::vector<CodemapEntry> all = src->learnt;
    size_t before = all.size();
    unsigned n = v30_learnt_count();
    for (unsigned i = 0; i < n && all.size() < V30_LEARN_MAX; i++) {
        uint32_t at = v30_learnt_at(i);
        CodemapEntry e = {(uint16_t)(at >> 16), (uint16_t)at};
        bool known = false;
        for (size_t k = 0; k < before && !known; k++)
            known = all[k].cs == e.cs && all[k].ip == e.ip;
        if (!known)
            all.push_back(e);
    }
    if (all.size() == before)
        return;
    char why[RECOMP_LEARNT_PATH_SIZE + 128];
    if (!recomp_learnt_write(src->learnt_path, src->rom_crc, all, why, sizeof why))
        fprintf(stderr, "code map: learnt entries not kept: %s\n", why);
}
