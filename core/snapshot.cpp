/*
 * Copies the machine's state into a Snapshot and back, and hashes a snapshot part by part.
 * snapshot_take copies the RAM, the V30, the 8751, the board registers and the video fields, plus
 * the FM chip with its bridge's timers. It copies the sound board as two byte ranges around its
 * ring, with only the ring's unread samples in between. snapshot_restore copies the same data
 * back, then puts back the machine's pointers and callbacks that the whole-struct copies
 * overwrote. Each part goes through its own Hasher, seeded with the part's index; snapshot_hash
 * combines the part hashes, and snapshot_same compares them to name the first part that differs.
 */
#include "core/snapshot.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <type_traits>

// The sound board is copied with memcpy over offsetof ranges, and the language defines offsetof
// only for standard-layout types.
static_assert(std::is_standard_layout<SoundBoard>::value, "the sound board is copied in byte ranges");

namespace {

/* The sound board around its ring: everything before it and after it. */
constexpr size_t kRingAt = offsetof(SoundBoard, ring);
// The bytes from kRingAt up to kAfterRing are the ring. Take and restore skip them and let
// copy_unread fill that range.
constexpr size_t kAfterRing = kRingAt + sizeof(AudioRing);

/* A field added to the FM engine goes into SnapshotFm, into the copies
 * below and, when a state file carries it, into the hash. */
static_assert(sizeof(Opm) == 0x888, "the FM engine changed: see SnapshotFm");

// One template serves both directions, Opm into SnapshotFm and back, because the two types share
// these field names. Copying by name leaves the chip's binding to the bridge alone.
template <class A, class B> void copy_fm(A &to, const B &from)
{
    memcpy(to.regs, from.regs, sizeof to.regs);
    to.address = from.address;
    to.status = from.status;
    to.irq = from.irq;
    to.csm_keyed = from.csm_keyed;
    to.lfo_wave = from.lfo_wave;
    memcpy(to.op, from.op, sizeof to.op);
    memcpy(to.ch, from.ch, sizeof to.ch);
    to.samples = from.samples;
    to.env_counter = from.env_counter;
    to.env_divider = from.env_divider;
    to.lfo_phase = from.lfo_phase;
    to.lfo_lfsr = from.lfo_lfsr;
    to.noise_lfsr = from.noise_lfsr;
    to.noise_counter = from.noise_counter;
    to.noise_out = from.noise_out;
    to.lfo_am = from.lfo_am;
    to.lfo_pm = from.lfo_pm;
    memcpy(to.env_due, from.env_due, sizeof to.env_due);
    to.env_sustain = from.env_sustain;
    to.lfo_step = from.lfo_step;
    to.live_channels = from.live_channels;
    to.dirty_channels = from.dirty_channels;
    to.noise_period = from.noise_period;
    to.lfo_stale = from.lfo_stale;
}

/* The ring's unread samples, in their slots, oldest first. */
void copy_unread(AudioRing *to, const AudioRing *from)
{
    to->write_count = from->write_count;
    to->read_count = from->read_count;
    // The counts run freely, and the unsigned difference stays right across their wrap:
    // write_count 5 after read_count 0xFFFFFFFE gives 7.
    uint32_t unread = from->write_count - from->read_count;
    if (unread > AUDIO_RING_SIZE)
        unread = AUDIO_RING_SIZE;
    uint32_t first = from->read_count % AUDIO_RING_SIZE;
    // Unread samples may wrap past the ring's end. With 8 slots, read slot 6 and 5 unread, run is
    // 2 (slots 6 and 7) and the other 3 come from slot 0. Slots that hold no unread sample keep
    // what the destination had.
    uint32_t run = unread < AUDIO_RING_SIZE - first ? unread : AUDIO_RING_SIZE - first;
    memcpy(to->samples + first, from->samples + first, run * sizeof(int16_t));
    memcpy(to->samples, from->samples, (unread - run) * sizeof(int16_t));
}

// take_board and restore_board copy the same fields in the same order, so a field added to
// SnapshotBoard belongs in both and in hash_board.
void take_board(const Machine *m, SnapshotBoard *b)
{
    b->input01 = m->input01;
    b->input23 = m->input23;
    b->dip_switches = m->dip_switches;
    b->pic_init_step = m->pic_init_step;
    b->pic_need_icw4 = m->pic_need_icw4;
    b->pic_vector_base = m->pic_vector_base;
    b->pic_mask = m->pic_mask;
    b->pic_request = m->pic_request;
    b->scanline = m->scanline;
    b->line_cycles = m->line_cycles;
    b->raster_compare = m->raster_compare;
    memcpy(b->scroll, m->scroll, sizeof b->scroll);
    b->video_control = m->video_control;
    b->dac_level = m->dac_level;
    b->sample_addr = m->sample_addr;
    b->mcu_cycle_debt = m->mcu_cycle_debt;
    b->mcu_park_limit = m->mcu_park_limit;
    b->cycle_grant = m->cycle_grant;
    b->frames = m->frames;
    b->diag_budget = m->diag_budget;
}

void restore_board(Machine *m, const SnapshotBoard *b)
{
    m->input01 = b->input01;
    m->input23 = b->input23;
    m->dip_switches = b->dip_switches;
    m->pic_init_step = b->pic_init_step;
    m->pic_need_icw4 = b->pic_need_icw4;
    m->pic_vector_base = b->pic_vector_base;
    m->pic_mask = b->pic_mask;
    m->pic_request = b->pic_request;
    m->scanline = b->scanline;
    m->line_cycles = b->line_cycles;
    m->raster_compare = b->raster_compare;
    memcpy(m->scroll, b->scroll, sizeof m->scroll);
    m->video_control = b->video_control;
    m->dac_level = b->dac_level;
    m->sample_addr = b->sample_addr;
    m->mcu_cycle_debt = b->mcu_cycle_debt;
    m->mcu_park_limit = b->mcu_park_limit;
    m->cycle_grant = b->cycle_grant;
    m->frames = b->frames;
    m->diag_budget = b->diag_budget;
}

/* ---- the hash -------------------------------------------------------------
 * Every value goes in as the number it is (zero-extended to 64 bits), in
 * the order of the state file's parts; byte arrays go in eight bytes at a
 * time as little-endian words, in four lanes so the multiplications of a
 * large array overlap. */

inline uint64_t rotl(uint64_t x, int r)
{
    // r must lie in 1 to 63, since a shift by 64 is undefined; every call here passes 31.
    return x << r | x >> (64 - r);
}

inline uint64_t mix(uint64_t h, uint64_t v)
{
    return rotl(h ^ (v * 0x9E3779B97F4A7C15ull), 31) * 0xBF58476D1CE4E5B9ull;
}

// Reads eight bytes with no alignment requirement and byte-swaps them on big-endian hosts, so a
// byte array gives the same words on every host.
inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

struct Hasher {
    uint64_t h = 0x51A75A0D0C0FFEEull;

    // Integers go in through the unsigned type of their own width, so an int8_t of -1 enters as
    // 0xFF rather than as 64 set bits.
    template <class T> void f(T x)
    {
        static_assert(std::is_integral<T>::value, "numbers only");
        h = mix(h, (uint64_t)(typename std::make_unsigned<T>::type)x);
    }
    // A float goes in as its bit pattern, so 0.0 and -0.0 hash differently.
    void f(float x)
    {
        uint32_t b;
        memcpy(&b, &x, 4);
        f(b);
    }
    template <class T, size_t N> void a(const T (&x)[N])
    {
        for (size_t i = 0; i < N; i++)
            f(x[i]);
    }
    // Each 32-byte block feeds one little-endian word to each of four lanes, seeded from h with
    // different low bits. The lanes are then folded into h in order, the leftover bytes go in one
    // at a time, and the length goes in last. For 70 bytes that is two blocks, then 6 single
    // bytes, then 70.
    void bytes(const uint8_t *p, size_t n)
    {
        uint64_t lane[4] = {h, h ^ 1, h ^ 2, h ^ 3};
        size_t i = 0;
        for (; i + 32 <= n; i += 32)
            for (int k = 0; k < 4; k++)
                lane[k] = mix(lane[k], load_le64(p + i + 8 * k));
        for (int k = 0; k < 4; k++)
            h = mix(h, lane[k]);
        for (; i < n; i++)
            f(p[i]);
        f((uint64_t)n);
    }
    uint64_t final_value() const
    {
        uint64_t z = h;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void hash_cpu(Hasher &x, const V30 &c)
{
    x.a(c.r);
    x.a(c.sreg);
    x.f(c.ip);
    // The flags are gathered into one byte array so each enters as its own value, in a fixed
    // order.
    const uint8_t flags[] = {c.cf, c.pf, c.af, c.zf, c.sf, c.of, c.df, c.ifl, c.tf, c.halted};
    x.a(flags);
    x.f(c.cycles);
    x.f(c.total_cycles);
    x.f((uint8_t)c.irq_pending);
}

void hash_board(Hasher &x, const SnapshotBoard &b)
{
    x.f(b.input01);
    x.f(b.input23);
    x.f(b.dip_switches);
    x.f(b.pic_init_step);
    x.f(b.pic_need_icw4);
    x.f(b.pic_vector_base);
    x.f(b.pic_mask);
    x.f(b.pic_request);
    x.f(b.scanline);
    x.f(b.line_cycles);
    x.f(b.raster_compare);
    x.a(b.scroll);
    x.f(b.video_control);
    x.f(b.dac_level);
    x.f(b.sample_addr);
    x.f(b.mcu_cycle_debt);
    x.f(b.cycle_grant);
    x.f(b.frames);
    x.f(b.diag_budget);
}

void hash_mcu(Hasher &x, const Mcu8751 &u)
{
    x.bytes(u.iram, sizeof u.iram);
    x.bytes(u.sfr, sizeof u.sfr);
    x.f(u.pc);
    x.a(u.int_line);
    x.f(u.in_service);
}

void hash_z80(Hasher &x, const Z80Cpu &z)
{
    x.f(z.cycles);
    x.f(z.pc);
    x.f(z.sp);
    x.f(z.ix);
    x.f(z.iy);
    x.f(z.wz);
    const uint8_t regs[] = {z.a,     z.b,     z.c,     z.d,     z.e,     z.h, z.l, z.alt_a, z.alt_b,    z.alt_c,
                            z.alt_d, z.alt_e, z.alt_h, z.alt_l, z.alt_f, z.i, z.r, z.f,     z.int_data, z.q};
    x.a(regs);
    x.f(z.ei_delay);
    x.f(z.im);
    // Five Z80 flags share one byte as bits 0 to 4, so iff1 and halted at 1 with the rest at 0
    // give 5.
    x.f((uint8_t)(z.iff1 | z.iff2 << 1 | z.halted << 2 | z.int_pending << 3 | z.nmi_pending << 4));
}

void hash_fm(Hasher &x, const SnapshotFm &c)
{
    x.a(c.timer_remaining);
    x.f(c.irq_line);
    x.bytes(c.regs, sizeof c.regs);
    x.f(c.address);
    x.f(c.status);
    x.f(c.irq);
    x.f(c.csm_keyed);
    x.f(c.lfo_wave);
    // Operators and channels go in field by field, so any padding inside them never reaches the
    // hash.
    for (const OpmOperator &o : c.op) {
        x.f(o.step_pm);
        x.f(o.rate_mask);
        x.f(o.env);
        x.f(o.tl8);
        x.f(o.d1l_level);
        x.f(o.decay_end);
        x.f(o.env_state);
        x.f(o.rate);
        x.f(o.key);
        x.f(o.key_scale);
        x.f(o.dirty);
    }
    for (const OpmChannel &ch : c.ch) {
        x.a(ch.phase);
        x.a(ch.step);
        x.a(ch.env_tl);
        x.a(ch.am_mask);
        x.a(ch.feedback);
        x.f(ch.step_pm);
        x.f(ch.dirty);
        x.f(ch.live);
    }
    x.f(c.samples);
    x.f(c.env_counter);
    x.f(c.env_divider);
    x.f(c.lfo_phase);
    x.f(c.lfo_lfsr);
    x.f(c.noise_lfsr);
    x.f(c.noise_counter);
    x.f(c.noise_out);
    x.f(c.lfo_am);
    x.f(c.lfo_pm);
}

void hash_sound(Hasher &x, const SoundBoard &s)
{
    x.f(s.z80_run);
    x.f(s.cmd_latch);
    x.f(s.cmd_pending);
    x.f(s.cmd2_latch);
    x.f(s.cmd2_pending);
    x.f(s.mcu_latch);
    x.f(s.clock_remainder);
    x.f(s.z80_overshoot);
    x.f(s.sample_phase);
    x.f(s.target_level);
    x.f(s.dac_gain);
    x.f(s.diag_sfx);
    x.f(s.wrote);
    x.f(s.idle_off);
    const SoundIdle &d = s.idle;
    hash_z80(x, d.start);
    x.f(d.period);
    x.f(d.pass_start);
    x.f(d.fetches);
    x.f(d.proven);
    x.f(d.at_start);
    x.f(d.watching);
    x.f(d.spoiled);
    x.f(d.steps);
    x.a(d.inputs);
    x.f(d.read_count);
    x.f(d.watch_count);
    x.a(d.reads);
    x.a(d.watch_addr);
    x.a(d.watch_value);
    x.f(d.deferred);
    x.f(d.skipped);
}

void hash_ring(Hasher &x, const AudioRing &r)
{
    x.f(r.write_count);
    x.f(r.read_count);
    // Only the unread samples go in, oldest first, as copy_unread keeps them; the other slots are
    // not part of the state.
    uint32_t unread = r.write_count - r.read_count;
    for (uint32_t j = 0; j < unread && j < AUDIO_RING_SIZE; j++)
        x.f(r.samples[(r.read_count + j) % AUDIO_RING_SIZE]);
}

void hash_video(Hasher &x, const Snapshot &s)
{
    x.bytes(s.sprite_buffer, sizeof s.sprite_buffer);
    for (const SpriteEntry &e : s.sprites) {
        x.f(e.x);
        x.f(e.y);
        x.f(e.width);
        x.f(e.height);
        x.f(e.color);
        x.f(e.flip_x);
        x.f(e.flip_y);
        x.f(e.code);
    }
    x.f(s.sprite_count);
    x.a(s.sprite_palette);
    x.a(s.tile_palette);
    // line_sprites is hashed one row at a time, since a takes a one-dimensional array of numbers.
    for (const auto &row : s.line_sprites)
        x.a(row);
}

} // namespace

/* The parts of a state, in the state file's order, each hashed apart so a
 * difference can be named. */
enum { PART_CPU, PART_BOARD, PART_RAM, PART_MCU, PART_Z80, PART_FM, PART_SOUND, PART_RING, PART_VIDEO, PARTS };
// Indexed by the part enum, so the names must stay in its order.
const char *const kPartNames[PARTS] = {"the V30",        "the board registers", "the RAM",         "the 8751",
                                       "the Z80",        "the YM2151",          "the sound board", "the audio ring",
                                       "the video state"};

static void part_hashes(const Snapshot *s, uint64_t out[PARTS])
{
    for (int p = 0; p < PARTS; p++) {
        Hasher x;
        // The part's index goes in first, so two parts with equal contents still hash apart.
        x.f((uint64_t)p);
        switch (p) {
        case PART_CPU: hash_cpu(x, s->cpu); break;
        case PART_BOARD: hash_board(x, s->board); break;
        case PART_RAM: x.bytes(s->ram, sizeof s->ram); break;
        case PART_MCU: hash_mcu(x, s->mcu); break;
        case PART_Z80: hash_z80(x, s->sound.z80); break;
        case PART_FM: hash_fm(x, s->fm); break;
        case PART_SOUND: hash_sound(x, s->sound); break;
        case PART_RING: hash_ring(x, s->sound.ring); break;
        // The default case is PART_VIDEO, the last part.
        default: hash_video(x, *s); break;
        }
        out[p] = x.final_value();
    }
}

uint64_t snapshot_hash(const Snapshot *s)
{
    uint64_t parts[PARTS];
    part_hashes(s, parts);
    Hasher x;
    // The overall hash is the hash of the part hashes in order, so snapshot_hash and snapshot_same
    // rest on the same per-part values.
    x.a(parts);
    return x.final_value();
}

bool snapshot_same(const Snapshot *a, const Snapshot *b, char *where, size_t capacity)
{
    uint64_t pa[PARTS], pb[PARTS];
    part_hashes(a, pa);
    part_hashes(b, pb);
    for (int p = 0; p < PARTS; p++) {
        if (pa[p] == pb[p])
            continue;
        // For the RAM, the first differing byte is found by scanning. It is reported at its V30
        // address, with b's value before a's.
        if (p == PART_RAM) {
            uint32_t i = 0;
            while (i < SNAPSHOT_RAM_SIZE && a->ram[i] == b->ram[i])
                i++;
            snprintf(where, capacity, "the RAM (first at %05X: %02X, not %02X)", (unsigned)(SNAPSHOT_RAM_START + i),
                     b->ram[i], a->ram[i]);
        } else {
            // Other parts are only named, from kPartNames.
            snprintf(where, capacity, "%s", kPartNames[p]);
        }
        return false;
    }
    // On a match, where gets an empty string; with capacity 0 it is not touched.
    if (capacity)
        where[0] = 0;
    return true;
}

uint64_t snapshot_frame(const Snapshot *s)
{
    return s->board.frames;
}

void snapshot_take(const Machine *m, Snapshot *s)
{
    // Only the bytes from SNAPSHOT_RAM_START on are copied; those below it are left out.
    memcpy(s->ram, m->mem + SNAPSHOT_RAM_START, SNAPSHOT_RAM_SIZE);
    // The whole V30 struct is copied, pointers included, and snapshot_restore puts this machine's
    // pointers back over them.
    s->cpu = m->cpu;
    s->mcu = m->mcu;
    take_board(m, &s->board);
    const VideoState &v = m->video;
    memcpy(s->sprite_buffer, v.sprite_buffer, sizeof s->sprite_buffer);
    memcpy(s->sprites, v.sprites, sizeof s->sprites);
    s->sprite_count = v.sprite_count;
    memcpy(s->sprite_palette, v.sprite_palette, sizeof s->sprite_palette);
    memcpy(s->tile_palette, v.tile_palette, sizeof s->tile_palette);
    memcpy(s->line_sprites, v.line_sprites, sizeof s->line_sprites);
    // The sound board goes as raw bytes in two ranges, before and after the ring. Its pointers
    // come along and are replaced on restore.
    const uint8_t *sound = (const uint8_t *)&m->sound;
    uint8_t *to = (uint8_t *)&s->sound;
    memcpy(to, sound, kRingAt);
    copy_unread(&s->sound.ring, &m->sound.ring);
    memcpy(to + kAfterRing, sound + kAfterRing, sizeof(SoundBoard) - kAfterRing);
    // The FM state lives behind the board's ym pointer: the chip goes through copy_fm, then the
    // bridge's two timers and IRQ line are copied.
    const Ym *ym = m->sound.ym;
    copy_fm(s->fm, ym->chip);
    memcpy(s->fm.timer_remaining, ym->timer_remaining, sizeof s->fm.timer_remaining);
    s->fm.irq_line = ym->irq_line;
}

void snapshot_restore(Machine *m, const Snapshot *s)
{
    memcpy(m->mem + SNAPSHOT_RAM_START, s->ram, SNAPSHOT_RAM_SIZE);

    /* The V30: its registers; the wiring stays, and what only lives while
     * a slice runs starts empty, as after loading a state. */
    V30 &c = m->cpu;
    // A copy of the current V30 keeps its callbacks and pointers, which the assignment from the
    // snapshot overwrites and the lines below put back.
    V30 wired = c;
    c = s->cpu;
    c.mem = wired.mem;
    c.host = wired.host;
    c.io_in = wired.io_in;
    c.io_out = wired.io_out;
    c.mem_hook = wired.mem_hook;
    c.sync = wired.sync;
    c.irq_ack = wired.irq_ack;
    c.trace = wired.trace;
    c.stop_jump = wired.stop_jump;
    // Fields used only while a slice runs are zeroed rather than taken from the snapshot.
    c.tail_depth = 0;
    c.int_active = 0;
    c.int_cs = c.int_ip = c.int_sp = 0;
    c.stop = 0;

    // The 8751 is restored field by field, so whatever else its struct holds stays as it is.
    Mcu8751 &u = m->mcu;
    memcpy(u.iram, s->mcu.iram, sizeof u.iram);
    memcpy(u.sfr, s->mcu.sfr, sizeof u.sfr);
    u.pc = s->mcu.pc;
    memcpy(u.int_line, s->mcu.int_line, sizeof u.int_line);
    u.in_service = s->mcu.in_service;

    restore_board(m, &s->board);
    VideoState &v = m->video;
    memcpy(v.sprite_buffer, s->sprite_buffer, sizeof v.sprite_buffer);
    memcpy(v.sprites, s->sprites, sizeof v.sprites);
    v.sprite_count = s->sprite_count;
    memcpy(v.sprite_palette, s->sprite_palette, sizeof v.sprite_palette);
    memcpy(v.tile_palette, s->tile_palette, sizeof v.tile_palette);
    memcpy(v.line_sprites, s->line_sprites, sizeof v.line_sprites);

    /* The sound board around its ring, then its wiring put back (the same
     * pointers, the snapshot being of this machine; kept all the same). */
    SoundBoard &sb = m->sound;
    // The board's pointers and the running Z80's callbacks are saved first, because the byte
    // copies below overwrite them with the snapshot's.
    Ym *ym = sb.ym;
    uint8_t *z80_mem = sb.z80_mem;
    Mcu8751 *mcu = sb.mcu;
    uint8_t *dac_source = sb.dac_source;
    const Z80Cpu z80_wiring = sb.z80;
    uint8_t *to = (uint8_t *)&sb;
    const uint8_t *from = (const uint8_t *)&s->sound;
    memcpy(to, from, kRingAt);
    copy_unread(&sb.ring, &s->sound.ring);
    memcpy(to + kAfterRing, from + kAfterRing, sizeof(SoundBoard) - kAfterRing);
    sb.ym = ym;
    sb.z80_mem = z80_mem;
    sb.mcu = mcu;
    sb.dac_source = dac_source;
    // Both the running Z80 and the idle proof's saved copy of it get this machine's callbacks
    // back, since both came in with the snapshot's bytes.
    for (Z80Cpu *z : {&sb.z80, &sb.idle.start}) {
        z->read_byte = z80_wiring.read_byte;
        z->write_byte = z80_wiring.write_byte;
        z->port_in = z80_wiring.port_in;
        z->port_out = z80_wiring.port_out;
        z->userdata = z80_wiring.userdata;
    }

    // ym is this machine's chip, saved before the byte copy, so the FM state goes into it and not
    // through the snapshot's pointer.
    copy_fm(ym->chip, s->fm);
    memcpy(ym->timer_remaining, s->fm.timer_remaining, sizeof ym->timer_remaining);
    ym->irq_line = s->fm.irq_line;
}
