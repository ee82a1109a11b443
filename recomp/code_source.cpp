/*
 * Chooses the code map the game code is generated from, and keeps the learnt-entry file that
 * carries entry points between runs. recomp_choose_map and recomp_choose_map_with both begin in
 * start_choice, which resets the CodeSource and takes the built-in map when its CRC matches the
 * ROM. Otherwise the learnt entries, read from the file or handed in, go to derive as extra roots
 * of the code-map analysis. After the run, recomp_learnt_save merges what the runtime recorded and
 * rewrites the file only when something is new. recomp_learnt_format writes the text and
 * parse_learnt reads it back; the end line must carry the entry-line count and the CRC-32 of every
 * byte before it.
 */
#include "recomp/code_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "common/memory_map.h"
#include "runtime/v30_host.h"

namespace {

// Written as the first line of every file by recomp_learnt_format; parse_learnt skips it like any
// line starting with '#'.
const char kHeader[] =
    "# Quillmarch: entry points the interpreter met, recompiled from the next start. Safe to delete.\n";

/* A learnt-entry file is small; anything larger is not one of ours. */
const size_t kFileMax = 64 * 1024 + V30_LEARN_MAX * 12;

/* Only an ordinary file of at most kFileMax bytes is read: a pipe or a
 * device in its place would hold up the start. */
bool read_file(const char *path, std::string *text, bool *absent, char *why, size_t capacity)
{
    // The buffer from file_read_limited_utf8 is copied into `text` and freed here; on failure
    // `absent` lets recomp_learnt_read tell a missing file from an unreadable one.
    char *data;
    size_t size;
    if (!file_read_limited_utf8(path, kFileMax, &data, &size, absent, why, capacity))
        return false;
    text->assign(data, size);
    free(data);
    return true;
}

int hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

/* Exactly `width` hexadecimal digits at s (no sign, no blank). */
bool hex_exact(const char *s, size_t len, size_t width, uint32_t *v)
{
    // The length must match exactly, so "2C7" or "002C7" fails for a width of 4; a width of 8
    // fills all 32 bits without overflow.
    if (len != width)
        return false;
    *v = 0;
    for (size_t i = 0; i < width; i++) {
        int d = hex_digit(s[i]);
        if (d < 0)
            return false;
        *v = *v << 4 | (uint32_t)d;
    }
    return true;
}

/* One to nine decimal digits, no sign, no blank. */
bool decimal_exact(const char *s, size_t len, uint32_t *v)
{
    // Nine digits at most keeps the value under 10^9, which a uint32_t holds without overflow;
    // leading zeros such as "007" are accepted.
    if (len == 0 || len > 9)
        return false;
    *v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        *v = *v * 10 + (uint32_t)(s[i] - '0');
    }
    return true;
}

bool starts_with(const std::string &line, const char *prefix)
{
    return line.compare(0, strlen(prefix), prefix) == 0;
}

/* An entry line is "SSSS:OOOO" and nothing else; the reason otherwise. */
const char *entry_problem(const std::string &line, CodemapEntry *e)
{
    uint32_t cs, ip;
    // Length 9 with ':' at index 4 leaves exactly four digits on each side; a line ending in CR is
    // 10 bytes and fails here.
    if (line.size() != 9 || line[4] != ':' || !hex_exact(line.data(), 4, 4, &cs) ||
        !hex_exact(line.data() + 5, 4, 4, &ip))
        return "is not SSSS:OOOO (four hexadecimal digits each)";
    // Real-mode linear address wrapped to 20 bits: 0FFF:02C7 gives 0xFFF0 + 0x2C7 = 0x102B7, the
    // same as 1000:02B7, and FFFF:0010 wraps to 0.
    uint32_t lin = (cs * 16u + ip) & 0xFFFFFu;
    if (lin >= BOARD_ROM_END && lin < BOARD_RESET_AREA)
        return "is not in the program ROM";
    *e = {(uint16_t)cs, (uint16_t)ip};
    return nullptr;
}

bool parse_learnt(const char *data, size_t size, uint32_t rom_crc, std::vector<CodemapEntry> *out,
                  std::vector<std::string> *dropped, char *why, size_t capacity)
{
    const std::string text(data, size);
    /* The end line: its count and the checksum of everything before it. */
    size_t end = text.rfind("end ");
    // The last "end " must begin a line; an empty text, or one without it, is refused here.
    if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) {
        snprintf(why, capacity, "it is damaged (no end line)");
        return false;
    }
    const size_t end_nl = text.find('\n', end);
    const size_t sum_at = text.find(" crc32=", end + 4);
    uint32_t count, sum;
    // The end line must be the text's final line and end in its newline, with a decimal count
    // between "end " and " crc32=" and exactly eight hex digits after; bytes after it fail.
    if (end_nl != text.size() - 1 || sum_at == std::string::npos || sum_at > end_nl ||
        !decimal_exact(text.data() + end + 4, sum_at - end - 4, &count) ||
        !hex_exact(text.data() + sum_at + 7, end_nl - sum_at - 7, 8, &sum)) {
        snprintf(why, capacity, "it is damaged (bad end line)");
        return false;
    }
    // The checksum covers every byte before the end line, comments included, which is exactly what
    // recomp_learnt_format hashes.
    if (crc32((const uint8_t *)text.data(), end) != sum) {
        snprintf(why, capacity, "it is damaged (checksum mismatch)");
        return false;
    }
    std::unordered_set<uint32_t> have;
    size_t pos = 0, line_no = 0;
    uint32_t entry_lines = 0;
    bool format_seen = false, rom_seen = false;
    // When `end` is above 0 the byte before it is '\n', so each find below stops before `end` and
    // never returns npos.
    while (pos < end) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        line_no++;
        // Blank and '#' lines are skipped anywhere, even before the format line, and are not
        // counted as entry lines.
        if (line.empty() || line[0] == '#')
            continue;
        uint32_t v;
        if (!format_seen) {
            if (!starts_with(line, "format ") || !decimal_exact(line.data() + 7, line.size() - 7, &v)) {
                snprintf(why, capacity, "it is damaged (line %zu)", line_no);
                return false;
            }
            if (v != RECOMP_LEARNT_FORMAT) {
                snprintf(why, capacity, "it has format %u, an older or newer one than this program's %d", (unsigned)v,
                         RECOMP_LEARNT_FORMAT);
                return false;
            }
            format_seen = true;
        } else if (!rom_seen) {
            if (!starts_with(line, "rom crc32=") || !hex_exact(line.data() + 10, line.size() - 10, 8, &v)) {
                snprintf(why, capacity, "it is damaged (line %zu)", line_no);
                return false;
            }
            if (v != rom_crc) {
                snprintf(why, capacity, "it belongs to another program ROM (crc32 %08x, this one %08x)", (unsigned)v,
                         (unsigned)rom_crc);
                return false;
            }
            rom_seen = true;
        } else {
            // Counted before the entry is checked, so the end line's count covers dropped lines
            // too, as the writer counts every line it wrote.
            entry_lines++;
            CodemapEntry e;
            const char *problem = entry_problem(line, &e);
            // The key packs cs into the high half and ip into the low half, so 0FFF:02C7 and
            // 1000:02B7 stay distinct although they name the same linear byte.
            if (!problem && !have.insert((uint32_t)e.cs << 16 | e.ip).second)
                problem = "repeats an earlier entry";
            // Only kept entries count toward the cap, so the first V30_LEARN_MAX clean ones stay
            // and any later ones are dropped.
            if (!problem && out->size() >= V30_LEARN_MAX)
                problem = "is one entry too many";
            if (problem) {
                if (dropped) {
                    char msg[160];
                    // The shown text is cut to 40 bytes, and control or non-ASCII bytes become '?'
                    // so raw bytes of the line never reach the terminal.
                    std::string shown = line.substr(0, 40);
                    for (char &ch : shown)
                        if ((unsigned char)ch < 0x20 || (unsigned char)ch >= 0x7F)
                            ch = '?';
                    snprintf(msg, sizeof msg, "line %zu \"%s%s\" %s", line_no, shown.c_str(),
                             line.size() > 40 ? "..." : "", problem);
                    dropped->push_back(msg);
                }
                continue;
            }
            out->push_back(e);
        }
    }
    // A format line without a ROM line reports "no header"; a count differing from the entry lines
    // seen reports "entry count".
    if (!rom_seen || count != entry_lines) {
        snprintf(why, capacity, "it is damaged (%s)", rom_seen ? "entry count" : "no header");
        return false;
    }
    return true;
}

} // namespace

bool recomp_learnt_parse(const char *text, size_t size, uint32_t rom_crc, std::vector<CodemapEntry> *out,
                         std::vector<std::string> *dropped, char *why, size_t capacity)
{
    out->clear();
    if (dropped)
        dropped->clear();
    if (parse_learnt(text, size, rom_crc, out, dropped, why, capacity))
        return true;
    // Cleared again on failure, so no partial entries or drop messages reach the caller.
    out->clear();
    if (dropped)
        dropped->clear();
    return false;
}

std::string recomp_learnt_format(uint32_t rom_crc, const std::vector<CodemapEntry> &entries)
{
    std::string text = kHeader;
    char line[64];
    snprintf(line, sizeof line, "format %d\nrom crc32=%08x\n", RECOMP_LEARNT_FORMAT, (unsigned)rom_crc);
    text += line;
    for (const CodemapEntry &e : entries) {
        // Uppercase, four digits each, the form entry_problem accepts; the entries are not checked
        // here, so a repeat written now is dropped on the next read.
        snprintf(line, sizeof line, "%04X:%04X\n", e.cs, e.ip);
        text += line;
    }
    // The CRC is taken over the text built so far, the same bytes parse_learnt hashes before "end
    // ".
    snprintf(line, sizeof line, "end %zu crc32=%08x\n", entries.size(),
             (unsigned)crc32((const uint8_t *)text.data(), text.size()));
    return text + line;
}

bool recomp_learnt_read(const char *path, uint32_t rom_crc, std::vector<CodemapEntry> *out, char *why, size_t capacity,
                        std::vector<std::string> *dropped)
{
    out->clear();
    if (dropped)
        dropped->clear();
    std::string text;
    bool absent;
    // A missing file gives true with no entries; any other read failure gives false with `why`
    // from read_file.
    if (!read_file(path, &text, &absent, why, capacity))
        return absent;
    return recomp_learnt_parse(text.data(), text.size(), rom_crc, out, dropped, why, capacity);
}

bool recomp_learnt_write(const char *path, uint32_t rom_crc, const std::vector<CodemapEntry> &entries, char *why,
                         size_t capacity)
{
    const std::string text = recomp_learnt_format(rom_crc, entries);
    return file_replace_utf8(path, text.data(), text.size(), FILE_OUT_SYNC, why, capacity);
}

namespace {

/* The start both choices share: true when the built-in map fits the ROM
 * (then taken), else `out` is ready for a derived map. */
bool start_choice(const uint8_t *mem, const CodeMap *builtin, CodeSource *out)
{
    // Every field is reset, learnt_path included, so nothing from an earlier start survives; an
    // empty path later makes recomp_learnt_save do nothing.
    out->rom_crc = codemap_rom_crc(mem);
    out->learnt_used = 0;
    out->learnt_refused = 0;
    out->learnt.clear();
    out->tables = CodemapResult{};
    out->learnt_path[0] = '\0';
    // A null `builtin` and a CRC mismatch both lead to derivation.
    out->derived = !(builtin && builtin->rom_crc == out->rom_crc);
    if (!out->derived)
        out->map = *builtin;
    return !out->derived;
}

/* The derived map from the ROM with out->learnt as extra roots. */
bool derive(const uint8_t *mem, CodeSource *out, char *error, size_t capacity)
{
    // out->learnt goes in as extra roots; the analysis' counts of taken and refused entries are
    // copied out for recomp_map_line and the start-up warning.
    if (!codemap_analyze(mem, {}, &out->tables, error, capacity, &out->learnt))
        return false;
    out->learnt_used = out->tables.learnt_used;
    out->learnt_refused = out->tables.learnt_refused;
    out->map = out->tables.map();
    return true;
}

} // namespace

bool recomp_choose_map(const uint8_t *mem, const CodeMap *builtin, const char *asset_folder, CodeSource *out,
                       char *error, size_t capacity, const std::vector<CodemapEntry> *extra)
{
    if (start_choice(mem, builtin, out))
        return true;
    if (asset_folder) {
        snprintf(out->learnt_path, sizeof out->learnt_path, "%s/%s", asset_folder, RECOMP_LEARNT_FILE);
        char why[256];
        std::vector<std::string> dropped;
        // A refused file is reported and then ignored: parse left out->learnt empty, so derivation
        // goes on with no learnt roots.
        if (!recomp_learnt_read(out->learnt_path, out->rom_crc, &out->learnt, why, sizeof why, &dropped))
            fprintf(stderr, "code map: %s ignored: %s\n", out->learnt_path, why);
        const size_t shown = 20; /* a file of bad lines must not flood the terminal */
        for (size_t i = 0; i < dropped.size() && i < shown; i++)
            fprintf(stderr, "code map: %s: %s: dropped\n", out->learnt_path, dropped[i].c_str());
        if (dropped.size() > shown)
            fprintf(stderr, "code map: %s: %zu more bad lines dropped\n", out->learnt_path, dropped.size() - shown);
        /* The file keeps only what was read from it. */
        char err[RECOMP_LEARNT_PATH_SIZE + 128];
        // Rewritten only when lines were dropped; a refused file has no drop list and stays as it
        // is. The `extra` entries are added after this write, so only recomp_learnt_save can put
        // them in the file.
        if (!dropped.empty() && !recomp_learnt_write(out->learnt_path, out->rom_crc, out->learnt, err, sizeof err))
            fprintf(stderr, "code map: learnt entries not kept: %s\n", err);
    }
    // Each extra entry is compared only with the `own` entries read from the file, and none is
    // added once the list holds V30_LEARN_MAX.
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
    if (!derive(mem, out, error, capacity))
        return false;
    // Passed-over entries stay in out->learnt, so recomp_learnt_save writes them back instead of
    // learning them again on every run.
    if (out->learnt_refused)
        fprintf(stderr,
                "code map: %u learnt entries passed over (no clean code there, or more than %d new instructions "
                "each)\n",
                (unsigned)out->learnt_refused, (int)CODEMAP_LEARNT_ADD_MAX);
    return true;
}

bool recomp_choose_map_with(const uint8_t *mem, const CodeMap *builtin, const std::vector<CodemapEntry> *learnt,
                            CodeSource *out, char *error, size_t capacity)
{
    if (start_choice(mem, builtin, out))
        return true;
    // learnt_path stays empty from start_choice, so recomp_learnt_save keeps nothing for this
    // choice.
    out->learnt = *learnt;
    return derive(mem, out, error, capacity);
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
    std::unordered_set<uint32_t> known;
    for (const CodemapEntry &e : all)
        known.insert((uint32_t)e.cs << 16 | e.ip);
    unsigned n = v30_learnt_count();
    for (unsigned i = 0; i < n && all.size() < V30_LEARN_MAX; i++) {
        // The runtime packs each address as cs << 16 | ip, the same key as `known`; 0x0FFF02C7,
        // for example, unpacks to 0FFF:02C7.
        uint32_t at = v30_learnt_at(i);
        if (known.insert(at).second)
            all.push_back({(uint16_t)(at >> 16), (uint16_t)at});
    }
    // No new address means no write, so a run that met nothing leaves the file untouched.
    if (all.size() == before)
        return;
    char why[RECOMP_LEARNT_PATH_SIZE + 128];
    if (!recomp_learnt_write(src->learnt_path, src->rom_crc, all, why, sizeof why))
        fprintf(stderr, "code map: learnt entries not kept: %s\n", why);
}
