/* code_source.h - which code map the game code is built from, and what
 * earlier runs learnt about the program ROM.
 *
 * The built-in map (recomp/data/) describes the demo set's program ROM and
 * records its CRC-32. When the loaded ROM has that CRC the built-in map is
 * used as it is; for any other ROM a map is derived from the ROM bytes with
 * the code map analysis (recomp/codemap_analysis.h), the same one that made
 * the built-in map.
 *
 * Learning. The analysis cannot see code that is reached only through jump
 * tables or computed calls; that code runs on the interpreter. While a
 * derived map is in use the runtime records every program-ROM address where
 * dispatch found no recompiled entry (v30_learn_enable), and at the end of
 * the run recomp_learnt_save merges them into the learnt-entry file of the
 * asset folder. The next start reads the file and hands its entries to the
 * analysis as extra roots, so code that ran once runs recompiled from then
 * on. Each entry keeps its segment: 0FFF:02C7 gives a function compiled
 * for CS = 0FFF, beside the one of the same bytes under 1000:02B7.
 *
 * The file is untrusted (a hand edit, a copy from another machine, a
 * peer's list). A file written for another program ROM, in an older format
 * or damaged (its header, end line or checksum) is ignored with one line on
 * standard error. A bad entry line in a sound file (anything but exactly
 * SSSS:OOOO, an address outside the program ROM, a repeat, more than
 * V30_LEARN_MAX entries) is dropped with one line on standard error (20 at
 * most, then a count), and the file is rewritten without it. The analysis
 * takes an entry only where it finds clean code that adds at most
 * CODEMAP_LEARNT_ADD_MAX instructions (recomp/codemap_analysis.h); entries
 * passed over stay in the file, so they are not learnt again every run,
 * and cost a bounded time at each start (one line says how many).
 *
 * Learnt-entry file (text, replaced only through "<file>.tmp"):
 *   # Quillmarch: entry points the interpreter met ... (comment line)
 *   format 1                          decimal, no sign
 *   rom crc32=<8 hex digits>          the program ROM the entries belong to
 *   SSSS:OOOO                         one entry per line: exactly four hex
 *                                     digits, a colon, four hex digits
 *   end <entries> crc32=<8 hex>       count of entry lines, and the CRC-32
 *                                     of every byte before this line
 *
 * Functions, in the order a start uses them:
 *   recomp_choose_map      built-in or derived map for the loaded ROM
 *   recomp_map_line        the "code map: ..." line for standard error
 *   (compile, run; v30_learn_enable(source.derived) before the run)
 *   recomp_learnt_save     merge what the run met into the file
 * and the entries on their own, as a list of (segment, offset) for any
 * caller (a file, or text exchanged with a peer):
 *   recomp_learnt_parse / recomp_learnt_format   text <-> entries
 *   recomp_learnt_read / recomp_learnt_write     file <-> entries
 *
 * Usage:
 *   static CodeSource src; char why[512], line[160];
 *   if (!recomp_choose_map(m->mem, &recomp_code_map, folder, &src, why, sizeof why)) fail(why);
 *   recomp_map_line(&src, line, sizeof line); fprintf(stderr, "%s\n", line);
 *   ... generate from &src.map, compile, v30_learn_enable(src.derived), run ...
 *   recomp_learnt_save(&src);
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/codemap_analysis.h"

/* Name of the learnt-entry file inside the asset folder. */
#define RECOMP_LEARNT_FILE "learnt.txt"

enum { RECOMP_LEARNT_FORMAT = 1, RECOMP_LEARNT_PATH_SIZE = 1100 };

struct CodeSource {
    CodeMap map;                               /* the map to generate the program from */
    bool derived;                              /* true: derived from the loaded ROM; false: the built-in map */
    uint32_t rom_crc;                          /* CRC-32 of the loaded 512 KB program ROM */
    uint32_t learnt_used;                      /* learnt entries the analysis took as roots */
    uint32_t learnt_refused;                   /* learnt entries it passed over (no clean code, or too much) */
    std::vector<CodemapEntry> learnt;          /* entries read from the file, kept for its rewrite */
    CodemapResult tables;                      /* the derived map's tables (empty for the built-in map) */
    char learnt_path[RECOMP_LEARNT_PATH_SIZE]; /* "<asset folder>/learnt.txt", or "" for none */
};

/* Chooses the map for the ROM in `mem` (1 MB address space): `builtin`
 * when its rom_crc matches, else a map derived with the entries of the
 * learnt-entry file in `asset_folder` (null: no file) as extra roots. False
 * only when the analysis fails, with the reason in `error`. */
bool recomp_choose_map(const uint8_t *mem, const CodeMap *builtin, const char *asset_folder, CodeSource *out,
                       char *error, size_t capacity);

/* The same with the learnt entries given (a replayed recording's) instead of
 * read from a file; nothing is kept at the end of the run. */
bool recomp_choose_map_with(const uint8_t *mem, const CodeMap *builtin, const std::vector<CodemapEntry> *learnt,
                            CodeSource *out, char *error, size_t capacity);

/* "code map: built in (N functions, M instructions)" or "code map: derived
 * from the program ROM (N functions, M instructions, K learnt entries)". */
void recomp_map_line(const CodeSource *src, char *out, size_t capacity);

/* Reads learnt entries from the text of a learnt-entry file. True with the
 * entries, in file order, when the text is usable; each bad entry line is
 * left out and, when `dropped` is given, described there ("line 7
 * \"+100:0000\" is not SSSS:OOOO ..."). False with the reason (another
 * program ROM, an older format, damaged) and no entries when the whole
 * text must be ignored. */
bool recomp_learnt_parse(const char *text, size_t size, uint32_t rom_crc, std::vector<CodemapEntry> *out,
                         std::vector<std::string> *dropped, char *why, size_t capacity);

/* The text of a learnt-entry file holding `entries` (what
 * recomp_learnt_write stores and recomp_learnt_parse reads back). */
std::string recomp_learnt_format(uint32_t rom_crc, const std::vector<CodemapEntry> &entries);

/* Reads the file as recomp_learnt_parse reads text; true with none when
 * there is no file. */
bool recomp_learnt_read(const char *path, uint32_t rom_crc, std::vector<CodemapEntry> *out, char *why, size_t capacity,
                        std::vector<std::string> *dropped = nullptr);

/* Writes the file through "<path>.tmp"; false with the reason. */
bool recomp_learnt_write(const char *path, uint32_t rom_crc, const std::vector<CodemapEntry> &entries, char *why,
                         size_t capacity);

/* With a derived map: adds what the runtime recorded (v30_learnt_*) to the
 * entries read at start and rewrites the file when anything is new. A
 * failure is one line on standard error. Nothing for the built-in map. */
void recomp_learnt_save(const CodeSource *src);
