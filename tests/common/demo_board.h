// The demo set on the real board, for tests: the set imported once into a
// folder of the test program's own, a fresh board ready to run, and readers
// of what the demo program puts on screen.
#ifndef QMCH_TESTS_COMMON_DEMO_BOARD_H
#define QMCH_TESTS_COMMON_DEMO_BOARD_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/demo/demo_files.h"
#include "headless/headless.h"

namespace demo_board {

// The asset folder of the built demo set, imported on first use into a
// folder of this process's own (ctest runs each test case as a process, in
// parallel, and two imports into one folder would write the same temporary
// files), removed when the process ends.
inline const std::string &asset_folder()
{
    static std::string folder;
    static struct Cleanup {
        ~Cleanup()
        {
            std::error_code ignored;
            if (!folder.empty())
                std::filesystem::remove_all(folder, ignored);
        }
    } cleanup;
    if (folder.empty()) {
        folder = testing::TempDir() + "demo_board_assets_" + std::to_string((long)getpid());
        std::unique_ptr<Machine> m(new Machine());
        char why[1536];
        std::string zip = demo_files::built_dir() + "/qmch.zip";
        if (!headless_prepare(m.get(), folder.c_str(), zip.c_str(), true, why, sizeof why))
            ADD_FAILURE() << "importing the demo set: " << why;
    }
    return folder;
}

// A board loaded with the demo set, its game code compiled (or left to the
// interpreter), with the given DIP switches. Run it once with headless_run.
struct Board {
    std::unique_ptr<Machine> m{new Machine()};
    bool ready = false;
    explicit Board(bool interpret = false, uint16_t dip = BOARD_DEFAULT_DIP)
    {
        char why[1536];
        ready = headless_prepare(m.get(), asset_folder().c_str(), nullptr, interpret, why, sizeof why);
        EXPECT_TRUE(ready) << why;
        m->dip_switches = dip;
    }
};

// Layer A text at (row, col .. col + n - 1), font tiles turned back into
// characters; any other tile reads as '?'.
inline std::string screen_text(const Machine *m, int row, int col, int n)
{
    static const long font = [] {
        std::map<std::string, long> v = demo_files::read_layout(demo_files::built_dir() + "/layout.inc");
        return v.count("TILE_A_FONT") ? v["TILE_A_FONT"] : -1;
    }();
    std::string s;
    for (int i = 0; i < n; ++i) {
        uint32_t at = BOARD_LAYER_A_MAP + row * 256 + (col + i) * 4;
        long tile = (m->mem[at] | m->mem[at + 1] << 8) & 0x1FFF;
        long ch = tile - font + 0x20;
        s += (ch >= 0x20 && ch < 0x60) ? (char)ch : '?';
    }
    return s;
}

// Left screen column of the sprite in `slot` as last handed to the video,
// or -1 while the slot is empty (all zero). Slot 0 is player 1's ship,
// slot 1 player 2's; slots 2-9 hold the shots.
inline int sprite_column(const Machine *m, int slot)
{
    const uint8_t *s = m->video.sprite_buffer + slot * 8;
    if ((s[2] | s[3]) == 0)
        return -1;
    return (s[6] | (s[7] & 3) << 8) - 320;
}

// Player 1's ship (player 2's with player = 2), or -1 while it is not shown
// or blinks.
inline int ship_column(const Machine *m, int player = 1)
{
    return sprite_column(m, player - 1);
}

// Colour bank of the sprite in `slot`.
inline int sprite_colour(const Machine *m, int slot)
{
    return m->video.sprite_buffer[slot * 8 + 4];
}

} // namespace demo_board

#endif
