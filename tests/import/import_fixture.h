/* What the import tests share: scratch folders, whole-file access,
 * running the archive tools, and a ROM set whose members match the
 * catalogue. */
#ifndef QMCH_TESTS_IMPORT_FIXTURE_H
#define QMCH_TESTS_IMPORT_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "import/rom_catalogue.h"
#include "tests/common/files.h"
#include "tests/common/test_paths.h"
#include "tests/common/xorshift.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

/* A folder under /tmp that is removed with everything in it at scope end. */
struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/qmch_import_XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~TempDir()
    {
        if (!path.empty())
            nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
    {
        remove(p);
        return 0;
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline bool write_file(const std::string &path, const Bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

inline bool write_text(const std::string &path, const std::string &text)
{
    return write_file(path, Bytes(text.begin(), text.end()));
}

using ::read_file;

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* Runs a shell command; its exit status, or -1. */
inline int run(const std::string &cmd)
{
    int status = system(cmd.c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

inline std::string fixture_script()
{
    return std::string(test_root_dir) + "/tests/import/make_fixtures.py";
}

/* Sets the last four bytes of `data` so that its CRC-32 becomes `target`.
 * The CRC is affine in the message bits, and the effect of the last 32 bits
 * does not depend on what precedes them, so the 32 x 32 system is solved once
 * on four-byte messages. */
inline void forge_crc(Bytes &data, uint32_t target)
{
    size_t n = data.size();
    uint8_t zero[4] = {0, 0, 0, 0};
    uint32_t base = crc32(zero, 4);
    /* column[b]: CRC change caused by flipping bit b of the last four bytes */
    uint32_t column[32];
    for (int b = 0; b < 32; b++) {
        uint8_t e[4] = {0, 0, 0, 0};
        e[b / 8] = (uint8_t)(1u << (b % 8));
        column[b] = crc32(e, 4) ^ base;
    }
    /* Gaussian elimination over GF(2); combo[b] records which flips make up row b. */
    uint32_t combo[32];
    for (int b = 0; b < 32; b++)
        combo[b] = 1u << b;
    for (int bit = 31, row = 0; bit >= 0; bit--, row++) {
        int pivot = row;
        while (pivot < 32 && !((column[pivot] >> bit) & 1))
            pivot++;
        if (pivot == 32)
            abort(); /* cannot happen: CRC-32 catches every 32-bit burst */
        std::swap(column[row], column[pivot]);
        std::swap(combo[row], combo[pivot]);
        for (int r = 0; r < 32; r++)
            if (r != row && ((column[r] >> bit) & 1)) {
                column[r] ^= column[row];
                combo[r] ^= combo[row];
            }
    }
    uint32_t delta = crc32(data.data(), n) ^ target;
    uint32_t flips = 0;
    for (int row = 0, bit = 31; row < 32; row++, bit--)
        if ((delta >> bit) & 1)
            flips ^= combo[row];
    for (int b = 0; b < 32; b++)
        if ((flips >> b) & 1)
            data[n - 4 + b / 8] ^= (uint8_t)(1u << (b % 8));
}

/* Member `row` of a test ROM set: a pattern of its own (noise mixed with
 * runs, so that it compresses somewhat), with the catalogue's size and, when
 * the catalogue gives one, its CRC-32. */
inline Bytes rom_member(int row)
{
    const RomCatalogueEntry &e = rom_catalogue[row];
    Bytes d(e.size);
    XorShift32 next{0x9E3779B9u * (uint32_t)(row + 1)};
    for (size_t k = 0; k < d.size(); k++)
        d[k] = (k >> 6) % 3 == 0 ? (uint8_t)(row * 16 + 1) : (uint8_t)(next() >> 24);
    if (e.crc32 != 0)
        forge_crc(d, e.crc32);
    return d;
}

/* Writes the eighteen members into `folder` under their catalogue names. */
inline bool write_rom_members(const std::string &folder)
{
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++)
        if (!write_file(folder + "/" + rom_catalogue[r].name, rom_member(r)))
            return false;
    return true;
}

/* A complete, valid ROM set zip made by Info-ZIP at `zip_path`. */
inline bool make_rom_zip(const std::string &zip_path)
{
    TempDir members;
    if (!write_rom_members(members.path))
        return false;
    return run("cd '" + members.path + "' && zip -q -9 '" + zip_path + "' *.rom") == 0;
}

} // namespace fixture

#endif
