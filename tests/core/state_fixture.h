// Shared by the state and rewind tests: a replayed demo game that touches
// every chip, and a filler that turns every byte of a machine that is not
// wiring into garbage.
#ifndef QMCH_TESTS_CORE_STATE_FIXTURE_H
#define QMCH_TESTS_CORE_STATE_FIXTURE_H

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "board/ym.h"
#include "tests/common/demo_board.h"
#include "tests/common/xorshift.h"
#include "headless/replay.h"

namespace state_fixture {

// Coin, start, then flying and firing both lasers (FM and sampled) in turns,
// so that notes, samples, 8751 commands and kills happen all along.
inline std::string replay_script()
{
    std::string path = testing::TempDir() + "state_game_" + std::to_string((long)getpid()) + ".txt";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "";
    fputs("10 coin1\n14\n20 start1\n24\n41 right\n", f);
    for (int frame = 50; frame < 2000; frame += 16)
        fprintf(f, "%d %s\n%d right\n", frame, (frame / 16) % 2 ? "right a" : "left b", frame + 5);
    fclose(f);
    return path;
}

// Fills every byte of the machine that a state must set with a pattern:
// the record, its RAM and the FM engine. Left alone: what ties the machine
// to its ROMs, its host and its callbacks.
// With `constant` from 0 to 255 every such byte gets that value instead.
inline void garble(Machine *m, uint8_t seed, int constant = -1)
{
    std::unique_ptr<Machine> keep(new Machine(*m));
    Ym *ym = m->sound.ym;
    std::vector<uint8_t> ym_keep((uint8_t *)ym, (uint8_t *)ym + sizeof(Ym));
    XorShift32 next{0x9E3779B9u * (seed + 1)};
    auto fill = [&](void *p, size_t n) {
        uint8_t *b = (uint8_t *)p;
        for (size_t i = 0; i < n; i++) {
            uint8_t noise = (uint8_t)next();
            b[i] = constant >= 0 ? (uint8_t)constant : noise;
        }
    };
    fill(m, sizeof *m);
    fill(keep->mem + BOARD_ROM_END, BOARD_RESET_AREA - BOARD_ROM_END);
    fill(ym, sizeof(Ym));

    V30 &c = m->cpu;
    c.mem = keep->cpu.mem;
    c.host = keep->cpu.host;
    c.io_in = keep->cpu.io_in;
    c.io_out = keep->cpu.io_out;
    c.mem_hook = keep->cpu.mem_hook;
    c.sync = keep->cpu.sync;
    c.irq_ack = keep->cpu.irq_ack;
    c.trace = keep->cpu.trace;
    c.stop_jump = nullptr;
    Mcu8751 &u = m->mcu;
    u.program = keep->mcu.program;
    u.program_mask = keep->mcu.program_mask;
    u.host = keep->mcu.host;
    u.movx_read = keep->mcu.movx_read;
    u.movx_write = keep->mcu.movx_write;
    u.port_read = keep->mcu.port_read;
    u.port_write = keep->mcu.port_write;
    m->mem = keep->mem;
    memcpy(m->mcu_rom, keep->mcu_rom, sizeof m->mcu_rom);
    memcpy(m->sample_rom, keep->sample_rom, sizeof m->sample_rom);
    memcpy(m->load_error, keep->load_error, sizeof m->load_error);
    memcpy(m->asset_crc, keep->asset_crc, sizeof m->asset_crc);
    m->on_frame = keep->on_frame;
    m->hidden = keep->hidden;
    m->video.gfx_a = keep->video.gfx_a;
    m->video.gfx_b = keep->video.gfx_b;
    m->video.gfx_sprites = keep->video.gfx_sprites;
    m->video.tables = keep->video.tables;
    SoundBoard &s = m->sound;
    s.z80.read_byte = keep->sound.z80.read_byte;
    s.z80.write_byte = keep->sound.z80.write_byte;
    s.z80.port_in = keep->sound.z80.port_in;
    s.z80.port_out = keep->sound.z80.port_out;
    s.z80.userdata = keep->sound.z80.userdata;
    s.ym = keep->sound.ym;
    s.z80_mem = keep->sound.z80_mem;
    s.mcu = keep->sound.mcu;
    s.dac_source = keep->sound.dac_source;
    // The FM bridge's own wiring: both virtual tables and the two pointers
    // that bind the chip and its interface to each other.
    auto restore = [&](const void *field, size_t n) {
        size_t at = (const uint8_t *)field - (const uint8_t *)ym;
        memcpy((uint8_t *)ym + at, ym_keep.data() + at, n);
    };
    restore(ym, sizeof(void *));
    restore(&ym->engine, sizeof ym->engine);
    restore(&ym->chip, sizeof(void *));
    restore(&ym->chip.intf, sizeof ym->chip.intf);
    restore(&ym->write_log, sizeof ym->write_log);
    restore(&ym->write_log_context, sizeof ym->write_log_context);
}

// What a run showed and played, frame by frame.
struct Recording {
    std::vector<uint64_t> hashes;            // picture hash of frame i + 1
    std::vector<std::vector<int16_t>> sound; // samples taken after frame i + 1
};

inline void record(Machine *m, Recording *r)
{
    r->hashes.resize(m->frames);
    r->sound.resize(m->frames);
    r->hashes[m->frames - 1] = headless_picture_hash(&m->video.frame);
    std::vector<int16_t> &s = r->sound[m->frames - 1];
    s.clear();
    int16_t buf[4096];
    uint32_t n;
    while ((n = audio_ring_read(&m->sound, buf, 4096)) > 0)
        s.insert(s.end(), buf, buf + n);
}

} // namespace state_fixture

#endif
