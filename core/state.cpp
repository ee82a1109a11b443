/*
 * Turns the whole emulated machine into a row of tagged, length-framed parts, and reads such a row
 * back; it then wraps that body in a packed, checksummed file. Each part is described once, by a
 * visit_ template that takes either a Writer or a Reader. The Writer appends each field
 * little-endian. The Reader takes the same fields in the same order, checks lengths and ranges,
 * and stores a value only while apply is set. Restoring reads a body twice: first into a scratch
 * machine that is checked as a whole, then into the real one, after which derived tables are
 * rebuilt. state_encode and state_decode add and verify the 64-byte header, and the save and load
 * functions move that image through files.
 */
#include "core/state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <type_traits>

#include "board/ym.h"
#include "core/lz.h"
#include "import/asset_builder.h"
#include "common/crc32.h"
#include "common/file_utf8.h"

namespace {

// The eight bytes every state file starts with; state_decode compares them before it trusts any
// other header field.
const char kMagic[8] = {'Q', 'M', 'C', 'H', 'S', 'A', 'V', 'E'};

/* RAM: everything between the program ROM and the reset area. */
constexpr uint32_t kRamStart = BOARD_ROM_END;
// Only this span of the address space goes into the "RAM " part, so ROM contents never enter a
// state. Four times this size also caps both a file's size and its unpacked body when loading.
constexpr uint32_t kRamSize = BOARD_RESET_AREA - BOARD_ROM_END;

// Stores the low `bytes` bytes of v, least significant first. For example, v = 0x1234 with bytes 2
// gives p[0] = 0x34 and p[1] = 0x12.
void put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Inverse of put_le: it assembles `bytes` bytes into a 64-bit value, with the first byte lowest.
uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

// Maps a field to the unsigned bit pattern that is stored. Floats go by their raw 32 bits, and
// integers pass through their unsigned type, so -1 in an int16_t becomes 0xFFFF rather than a
// sign-extended 64-bit value.
template <class T> uint64_t bits_of(T x)
{
    if constexpr (std::is_floating_point<T>::value) {
        static_assert(sizeof(T) == 4, "floats are stored as 32 bits");
        uint32_t b;
        memcpy(&b, &x, 4);
        return b;
    } else {
        return (uint64_t)(typename std::make_unsigned<T>::type)x;
    }
}

// Inverse of bits_of: it turns the stored pattern back into T, reinterpreting the low 32 bits for
// floats.
template <class T> T from_bits(uint64_t b)
{
    if constexpr (std::is_floating_point<T>::value) {
        uint32_t u = (uint32_t)b;
        T x;
        memcpy(&x, &u, 4);
        return x;
    } else {
        return (T)(typename std::make_unsigned<T>::type)b;
    }
}

/* Writes fields in order; parts are framed with their tag and length. */
struct Writer {
    // Lets the visitors and applying() tell the two directions apart at compile time.
    static constexpr bool reading = false;
    std::vector<uint8_t> *out;
    // Offset of the current part's tag in *out. begin sets it so that end can fill in the length,
    // which means parts must not nest.
    size_t part_at = 0;

    // Appends sizeof(T) bytes in little-endian order, whatever the host's byte order.
    template <class T> void f(T &x)
    {
        size_t at = out->size();
        out->resize(at + sizeof(T));
        put_le(out->data() + at, bits_of(x), sizeof(T));
    }
    // The Writer ignores ranges and names; only the Reader checks them. local needs nothing extra
    // here, because the value is already in place.
    template <class T> void f(T &x, int64_t, int64_t, const char * = nullptr) { f(x); }
    template <class T> void local(T &x, int64_t, int64_t, const char * = nullptr) { f(x); }
    template <class T, size_t N> void a(T (&x)[N])
    {
        for (size_t i = 0; i < N; i++)
            f(x[i]);
    }
    void bytes(uint8_t *p, size_t n) { out->insert(out->end(), p, p + n); }
    // Writes the four-character tag and reserves four bytes for the length, which end() fills in
    // once the part's contents are known.
    void begin(const char *tag)
    {
        part_at = out->size();
        out->insert(out->end(), tag, tag + 4);
        out->resize(out->size() + 4);
    }
    // The length excludes the 8-byte tag and length. A part starting at offset 100 with ten bytes
    // of contents ends at 118, so 118 - 100 - 8 = 10 is stored at offset 104.
    void end() { put_le(out->data() + part_at + 4, out->size() - part_at - 8, 4); }
    // Appending to a vector has no failure to report.
    bool ok() const { return true; }
};

/* Reads fields in the same order. With `apply` false it only checks: every
 * part is there with its length, every value is in its range; nothing is
 * stored. */
struct Reader {
    static constexpr bool reading = true;
    // p is the read cursor, limit is the end of the whole body, and part_end is the end of the
    // current part. take() bounds every field by part_end, and begin() bounds every part by limit.
    const uint8_t *p, *limit, *part_end;
    const uint8_t *part_start = nullptr; /* first byte of the current part's contents */
    char tag[4] = {};                    /* the current part's tag */
    // When false, fields are read and checked but not stored; local() overrides it for layout
    // counts.
    bool apply;
    // Once set, every later take() and begin() returns without reading, so the first problem found
    // is the one reported.
    const char *fault = nullptr; /* first thing found wrong */
    // Holds messages built with snprintf, and fault may point into it. It is only written while
    // fault is still unset, so a reported message is never overwritten.
    char what[128] = "";

    // Checks that n more bytes fit inside the current part, not merely inside the body. A part
    // that is too short is therefore caught even when other parts follow it.
    bool take(size_t n)
    {
        if (fault)
            return false;
        if ((size_t)(part_end - p) < n) {
            fail("a part is shorter than its contents");
            return false;
        }
        return true;
    }
    void fail(const char *why)
    {
        if (!fault)
            fault = why;
    }
    template <class T> void f(T &x) { read(x, false, 0, 0, nullptr); }
    template <class T> void f(T &x, int64_t lo, int64_t hi, const char *name = nullptr) { read(x, true, lo, hi, name); }
    // Range checks apply only to integers; floats and unranged fields are taken as stored. For an
    // unsigned type with lo 0, below is always false. Example: a uint8_t flag declared 0..1 that
    // holds 2 gives above = true, and the message names it with its offset inside the part.
    template <class T> void read(T &x, bool ranged, int64_t lo, int64_t hi, const char *name)
    {
        if (!take(sizeof(T)))
            return;
        T v = from_bits<T>(get_le(p, sizeof(T)));
        p += sizeof(T);
        if constexpr (std::is_integral<T>::value) {
            if (!ranged)
                lo = hi = 0;
            bool below = std::is_signed<T>::value ? (int64_t)v < lo : lo > 0 && (uint64_t)v < (uint64_t)lo;
            bool above = std::is_signed<T>::value ? (int64_t)v > hi : hi >= 0 && (uint64_t)v > (uint64_t)hi;
            if (ranged && (below || above)) {
                snprintf(what, sizeof what, "%s (in the part \"%.4s\", at byte %u) is out of its range",
                         name ? name : "a value", tag, (unsigned)(p - sizeof(T) - part_start));
                fail(what);
                return;
            }
        }
        // A failed take or range check returns earlier, so x is left as it was.
        if (apply)
            x = v;
    }
    /* A count that steers the layout of what follows: stored in both passes. */
    template <class T> void local(T &x, int64_t lo, int64_t hi, const char *name = nullptr)
    {
        // Forcing apply lets even a checking pass learn the count it needs to walk the rest of the
        // part. The caller's setting is put back right after.
        bool was = apply;
        apply = true;
        f(x, lo, hi, name);
        apply = was;
    }
    template <class T, size_t N> void a(T (&x)[N])
    {
        for (size_t i = 0; i < N; i++)
            f(x[i]);
    }
    // The bytes are only skipped when dst is null or apply is false.
    void bytes(uint8_t *dst, size_t n)
    {
        if (!take(n))
            return;
        if (apply && dst)
            memcpy(dst, p, n);
        p += n;
    }
    // Requires the next eight bytes to be exactly this tag plus a length. A missing or
    // out-of-order part is therefore reported by the name that was expected, and the length must
    // fit in what remains of the body.
    void begin(const char *tag)
    {
        if (fault)
            return;
        if ((size_t)(limit - p) < 8 || memcmp(p, tag, 4) != 0) {
            snprintf(what, sizeof what, "the part \"%.4s\" is missing", tag);
            fail(what);
            return;
        }
        size_t len = (size_t)get_le(p + 4, 4);
        p += 8;
        if ((size_t)(limit - p) < len) {
            snprintf(what, sizeof what, "the part \"%.4s\" is cut short", tag);
            fail(what);
            return;
        }
        part_end = p + len;
        part_start = p;
        memcpy(this->tag, tag, 4);
    }
    // Every byte of a part must be consumed; a part longer than its fields is a layout mismatch,
    // not padding.
    void end_part()
    {
        if (!fault && p != part_end)
            fail("a part is longer than its contents");
    }
    void end() { end_part(); }
    bool ok() const { return !fault; }
};

// True only for a Reader that stores values and has found nothing wrong, so code after a failed
// read never copies half-read values into the machine. It is always false for the Writer.
template <class IO> bool applying(IO &io)
{
    if constexpr (IO::reading)
        return io.apply && io.ok();
    else
        return false;
}

/* A field that is not an lvalue of plain type (volatile, bit-field) goes
 * through a copy. */
template <class IO, class T, class Get, class Set>
void via(IO &io, Get get, Set set, int64_t lo, int64_t hi, const char *name)
{
    // Reads the field into a plain copy, sends the copy through the same range check, and writes
    // it back only when applying. For the Writer, set is never called.
    T v = get();
    io.f(v, lo, hi, name);
    if (applying(io))
        set(v);
}

template <class IO> void visit_cpu(IO &io, V30 &c)
{
    io.begin("CPU ");
    io.a(c.r);
    io.a(c.sreg);
    io.f(c.ip);
    // Each flag is stored as one byte and must be 0 or 1.
    uint8_t *flags[] = {&c.cf, &c.pf, &c.af, &c.zf, &c.sf, &c.of, &c.df, &c.ifl, &c.tf, &c.halted};
    for (uint8_t *fl : flags)
        io.f(*fl, 0, 1, "a V30 flag");
    io.f(c.cycles);
    io.f(c.total_cycles);
    // irq_pending goes through via, so it is stored as one byte in 0..1 whatever its own type is.
    via<IO, uint8_t>(
        io, [&] { return (uint8_t)c.irq_pending; }, [&](uint8_t v) { c.irq_pending = v; }, 0, 1,
        "the V30's interrupt line");
    io.end();
}

template <class IO> void visit_board(IO &io, Machine &m)
{
    io.begin("BORD");
    io.f(m.input01);
    io.f(m.input23);
    io.f(m.dip_switches);
    io.f(m.pic_init_step, 0, 2, "the interrupt controller's init step");
    io.f(m.pic_need_icw4, 0, 1, "the interrupt controller's ICW4 flag");
    io.f(m.pic_vector_base);
    io.f(m.pic_mask);
    io.f(m.pic_request);
    // scanline and line_cycles must lie inside one frame and one line. visit_picture uses scanline
    // to decide how many drawn rows to keep.
    io.f(m.scanline, 0, BOARD_FRAME_LINES - 1, "the scanline");
    io.f(m.line_cycles, 0, BOARD_LINE_CYCLES - 1, "the cycles into the scanline");
    io.f(m.raster_compare);
    io.a(m.scroll);
    io.f(m.video_control);
    io.f(m.dac_level);
    io.f(m.sample_addr);
    io.f(m.mcu_cycle_debt);
    io.f(m.cycle_grant);
    io.f(m.frames);
    io.f(m.diag_budget);
    io.end();
}

template <class IO> void visit_ram(IO &io, Machine &m)
{
    io.begin("RAM ");
    io.bytes(m.mem ? m.mem + kRamStart : nullptr, kRamSize); /* no memory: read past, kept nowhere */
    io.end();
}

template <class IO> void visit_mcu(IO &io, Mcu8751 &u)
{
    io.begin("MCU ");
    io.a(u.iram);
    io.a(u.sfr);
    io.f(u.pc);
    io.f(u.int_line[0], 0, 1, "the 8751's interrupt line 0");
    io.f(u.int_line[1], 0, 1, "the 8751's interrupt line 1");
    io.f(u.in_service, 0, 3, "the 8751's handlers in service");
    io.end();
}

/* A Z80's registers and lines, without its callbacks. */
template <class IO> void visit_z80_fields(IO &io, Z80Cpu &z)
{
    io.f(z.cycles);
    io.f(z.pc);
    io.f(z.sp);
    io.f(z.ix);
    io.f(z.iy);
    io.f(z.wz);
    // Twenty single-byte registers in a fixed order; reordering this list changes the layout of
    // the part.
    uint8_t *regs[] = {&z.a,     &z.b,     &z.c,     &z.d,     &z.e,     &z.h, &z.l, &z.alt_a, &z.alt_b,    &z.alt_c,
                       &z.alt_d, &z.alt_e, &z.alt_h, &z.alt_l, &z.alt_f, &z.i, &z.r, &z.f,     &z.int_data, &z.q};
    for (uint8_t *r : regs)
        io.f(*r);
    io.f(z.ei_delay, 0, 1, "the Z80's EI delay");
    io.f(z.im, 0, 2, "the Z80's interrupt mode");
    // Five one-bit flags are packed into one byte, iff1 in bit 0 up to nmi_pending in bit 4, hence
    // the range 0..31. For example, iff1 and halted set give 1 | 4 = 5.
    via<IO, uint8_t>(
        io, [&] { return (uint8_t)(z.iff1 | z.iff2 << 1 | z.halted << 2 | z.int_pending << 3 | z.nmi_pending << 4); },
        [&](uint8_t v) {
            z.iff1 = v & 1;
            z.iff2 = (v >> 1) & 1;
            z.halted = (v >> 2) & 1;
            z.int_pending = (v >> 3) & 1;
            z.nmi_pending = (v >> 4) & 1;
        },
        0, 31, "the Z80's interrupt flags");
}

template <class IO> void visit_z80(IO &io, Z80Cpu &z)
{
    io.begin("Z80 ");
    visit_z80_fields(io, z);
    io.end();
}

template <class IO> void visit_fm(IO &io, Ym &y)
{
    io.begin("FM  ");
    io.a(y.timer_remaining);
    io.f(y.irq_line, 0, 1, "the YM2151's interrupt line");
    Opm &c = y.chip;
    io.a(c.regs);
    io.f(c.address);
    io.f(c.status, 0, 3, "the YM2151's status");
    io.f(c.irq, 0, 1, "the YM2151's interrupt output");
    io.f(c.csm_keyed, 0, 1, "the YM2151's CSM key-on");
    io.f(c.lfo_wave);
    /* What the engine prepares at its clocks (rates, levels, attenuations)
     * is state too: it is kept, not recomputed, so a load goes on exactly. */
    for (OpmOperator &o : c.op) {
        io.f(o.step_pm);
        io.f(o.rate_mask);
        io.f(o.env, 0, 1023, "a YM2151 operator's envelope");
        io.f(o.tl8);
        io.f(o.d1l_level);
        io.f(o.decay_end);
        // The envelope phase must lie between the attack and release values, taking the enum's
        // order as the range.
        io.f(o.env_state, OPM_ENV_ATTACK, OPM_ENV_RELEASE, "a YM2151 operator's envelope phase");
        io.f(o.rate, 0, 63, "a YM2151 operator's envelope rate");
        io.f(o.key, 0, 3, "a YM2151 operator's key-on bits");
        io.f(o.key_scale, 0, 31, "a YM2151 operator's key scaling");
        io.f(o.dirty, 0, 1, "a YM2151 operator's refresh flag");
    }
    for (OpmChannel &ch : c.ch) {
        io.a(ch.phase);
        io.a(ch.step);
        io.a(ch.env_tl);
        io.a(ch.am_mask);
        io.a(ch.feedback);
        io.f(ch.step_pm);
        io.f(ch.dirty, 0, 1, "a YM2151 channel's refresh flag");
        io.f(ch.live, 0, 1, "a YM2151 channel's live flag");
    }
    io.f(c.samples);
    io.f(c.env_counter);
    io.f(c.env_divider, 0, 2, "the YM2151's envelope divider");
    io.f(c.lfo_phase);
    io.f(c.lfo_lfsr);
    io.f(c.noise_lfsr);
    io.f(c.noise_counter);
    io.f(c.noise_out, 0, 1, "the YM2151's noise output");
    io.f(c.lfo_am);
    io.f(c.lfo_pm);
    io.end();
}

template <class IO> void visit_sound(IO &io, SoundBoard &s)
{
    io.begin("SND ");
    io.f(s.z80_run, 0, 1, "the Z80's run line");
    io.f(s.cmd_latch);
    io.f(s.cmd_pending, 0, 1, "the sound command's request");
    io.f(s.cmd2_latch);
    io.f(s.cmd2_pending, 0, 1, "the second sound latch's request");
    io.f(s.mcu_latch);
    io.f(s.clock_remainder, 0, BOARD_V30_HZ - 1, "the sound board's clock remainder");
    io.f(s.z80_overshoot, 0, INT32_MAX, "the Z80 clocks run ahead");
    io.f(s.sample_phase, 0, BOARD_Z80_CLOCKS_PER_SAMPLE - 1, "the sound board's sample phase");
    io.f(s.target_level);
    io.f(s.dac_gain);
    io.f(s.diag_sfx);
    io.f(s.wrote, 0, 1, "the Z80's write flag");
    io.f(s.idle_off, 0, 1, "the sound board's idle switch");
    /* The idle loop proof and the Z80 time put off while it idles. */
    SoundIdle &d = s.idle;
    // d.start is a whole Z80 record framed inside this part, not as a part of its own, so it uses
    // the fields without begin and end.
    visit_z80_fields(io, d.start);
    if (applying(io)) { /* the copy's callbacks are never called; keep them the live Z80's */
        d.start.read_byte = s.z80.read_byte;
        d.start.write_byte = s.z80.write_byte;
        d.start.port_in = s.z80.port_in;
        d.start.port_out = s.z80.port_out;
        d.start.userdata = s.z80.userdata;
    }
    io.f(d.period);
    io.f(d.pass_start);
    io.f(d.fetches);
    io.f(d.proven, 0, 1, "the Z80 idle proof's flag");
    io.f(d.at_start, 0, 1, "the Z80 idle proof's start flag");
    io.f(d.watching, 0, 1, "the Z80 idle proof's watch flag");
    io.f(d.spoiled);
    io.f(d.steps);
    io.a(d.inputs);
    io.f(d.read_count, 0, SOUND_IDLE_READS, "the Z80 idle proof's read count");
    io.f(d.watch_count, 0, SOUND_IDLE_WATCH, "the Z80 idle proof's watch count");
    io.a(d.reads);
    io.a(d.watch_addr);
    io.a(d.watch_value);
    io.f(d.deferred);
    io.f(d.skipped);
    io.end();
}

/* The ring's counts and its unread samples, oldest first. */
template <class IO> void visit_ring(IO &io, AudioRing &r)
{
    io.begin("RING");
    // The counts are copied into locals read with local(), so even a checking pass knows how many
    // samples follow.
    uint32_t counts[2] = {r.write_count, r.read_count};
    io.local(counts[0], 0, UINT32_MAX, "the audio ring's write count");
    io.local(counts[1], 0, UINT32_MAX, "the audio ring's read count");
    // Unsigned subtraction stays right across wraparound: write 1 and read 0xFFFFFFFF give 2
    // unread samples.
    uint32_t unread = counts[0] - counts[1];
    // A count pair claiming more than the ring holds is refused when reading, and the part is
    // closed with no samples.
    if (unread > AUDIO_RING_SIZE) {
        if constexpr (IO::reading)
            io.fail("the audio ring holds more than it can");
        io.end();
        return;
    }
    // Samples go oldest first from the read position, modulo the ring size; with read 3 and write
    // 5, slots 3 and 4 are stored.
    for (uint32_t j = 0; j < unread; j++) {
        int16_t v = r.samples[(counts[1] + j) % AUDIO_RING_SIZE];
        io.f(v);
        if (applying(io))
            r.samples[(counts[1] + j) % AUDIO_RING_SIZE] = v;
    }
    // The counts are set only after every sample has been read, and only when nothing failed.
    if (applying(io)) {
        r.write_count = counts[0];
        r.read_count = counts[1];
    }
    io.end();
}

template <class IO> void visit_video(IO &io, VideoState &v)
{
    io.begin("VID ");
    io.a(v.sprite_buffer);
    for (SpriteEntry &s : v.sprites) {
        io.f(s.x);
        io.f(s.y);
        io.f(s.width, 0, 8, "a sprite's width");
        io.f(s.height, 0, 8, "a sprite's height");
        io.f(s.color, 0, 15, "a sprite's colour bank");
        io.f(s.flip_x, 0, 1, "a sprite's flip");
        io.f(s.flip_y, 0, 1, "a sprite's flip");
        io.f(s.code);
    }
    // At most VIDEO_SPRITE_SLOTS entries count for the frame.
    io.f(v.sprite_count, 0, VIDEO_SPRITE_SLOTS, "the frame's sprite count");
    io.a(v.sprite_palette);
    io.a(v.tile_palette);
    for (auto &row : v.line_sprites)
        io.a(row);
    io.end();
}

/* The picture: all of it in a state file (so that loading shows it at
 * once), otherwise only the rows drawn so far in a frame that is not
 * finished yet (a state taken between frames has none: the next frame draws
 * them all). */
template <class IO> void visit_picture(IO &io, Machine &m, bool whole)
{
    io.begin("PICT");
    // A whole picture gives all VIDEO_HEIGHT rows; otherwise the drawn rows equal the scanline, so
    // scanline 100 gives 100 rows and a scanline at or past the bottom gives none. Restoring
    // always passes false, yet a file's full picture still loads, because the row count comes from
    // the body.
    uint32_t rows = whole ? (uint32_t)VIDEO_HEIGHT : m.scanline < VIDEO_HEIGHT ? (uint32_t)m.scanline : 0u;
    io.local(rows, 0, VIDEO_HEIGHT, "the picture's rows");
    // The loop stops at the first failure, so a refused row count does not drive a long run of
    // failing reads.
    for (uint32_t i = 0; i < rows * VIDEO_WIDTH && io.ok(); i++)
        io.f(m.video.frame.pixels[i]);
    io.end();
}

// The call order here is the part order of the format; a Reader expects exactly this sequence.
template <class IO> void visit_machine(IO &io, Machine &m, bool whole_picture)
{
    visit_cpu(io, m.cpu);
    visit_board(io, m);
    visit_ram(io, m);
    visit_mcu(io, m.mcu);
    visit_z80(io, m.sound.z80);
    visit_fm(io, *m.sound.ym);
    visit_sound(io, m.sound);
    visit_ring(io, m.sound.ring);
    visit_video(io, m.video);
    visit_picture(io, m, whole_picture);
}

// fmt receives name and then detail, and formats with a single %s ignore detail. Nothing is
// written without a buffer and room.
void say(char *error, size_t capacity, const char *fmt, const char *name, const char *detail = "")
{
    if (error && capacity)
        snprintf(error, capacity, fmt, name, detail);
}

} // namespace

void state_capture(const Machine *m, std::vector<uint8_t> *body, bool whole_picture)
{
    body->clear();
    // Capacity is reserved up front for the RAM, some room for the other parts, and the frame
    // buffer when the whole picture goes in.
    body->reserve(kRamSize + 32768 + (whole_picture ? sizeof m->video.frame : 0));
    Writer w{body};
    // The Writer only reads fields; the visitors take non-const references so that one template
    // serves both directions.
    visit_machine(w, *const_cast<Machine *>(m), whole_picture);
}

/* Checks a body completely on a scratch machine, then puts it into m.
 * `frames`, when given, is what the body's frame count must be. */
static bool restore_checked(Machine *m, const uint8_t *body, size_t size, const uint64_t *frames, char *error,
                            size_t capacity)
{
    /* The body is read into a scratch machine (all but the RAM, which any
     * bytes may fill), each field against its range, and the whole is then
     * checked against what the chips can reach: a refused body changes
     * nothing. Only then is it read again into m. */
    std::unique_ptr<Machine> scratch(new Machine());
    // The scratch YM lives on the stack and is wired in by pointer, because visit_fm reaches the
    // chip through sound.ym.
    Ym scratch_ym;
    scratch->sound.ym = &scratch_ym;
    // Copies m's 8751 program pointer and mask into the scratch machine.
    scratch->mcu.program = m->mcu.program;
    scratch->mcu.program_mask = m->mcu.program_mask;
    // Initializers in field order: cursor, end of body, current part end (empty until the first
    // begin), no part start, no tag, apply on.
    Reader check{body, body + size, body, nullptr, {}, true};
    visit_machine(check, *scratch, false);
    // Trailing bytes after the last part are refused as well.
    if (check.ok() && check.p != check.limit)
        check.fail("there is more after the last part");
    if (!check.ok()) {
        say(error, capacity, "%s%s", "the state is damaged: ", check.fault);
        return false;
    }
    char detail[256];
    // Whole-machine consistency is judged on the scratch copy, so a refusal leaves m untouched.
    if (!machine_check_state(scratch.get(), detail, sizeof detail)) {
        say(error, capacity, "%s%s", "no machine can be in this state: ", detail);
        return false;
    }
    // Only state_decode supplies frames, taken from the file header; a bare body has nothing to
    // compare against.
    if (frames && scratch->frames != *frames) {
        say(error, capacity, "%s", "the state is damaged: its header and its body give different frame numbers");
        return false;
    }
    // A second pass over the same bytes, this time into m.
    Reader put{body, body + size, body, nullptr, {}, true};
    visit_machine(put, *m, false);
    V30 &c = m->cpu;
    // These V30 fields are not part of a state and are cleared here.
    c.tail_depth = 0;
    c.int_active = 0;
    c.int_cs = c.int_ip = c.int_sp = 0;
    c.stop = 0;
    // Values derived from the restored fields are rebuilt rather than stored.
    video_refresh_tables(&m->video);
    sound_idle_refresh(&m->sound);
    opm_refresh_derived(&m->sound.ym->chip);
    m->mcu_park_limit = 0;
    return put.ok();
}

bool state_restore(Machine *m, const uint8_t *body, size_t size, char *error, size_t capacity)
{
    return restore_checked(m, body, size, nullptr, error, capacity);
}

void state_encode(const Machine *m, std::vector<uint8_t> *file)
{
    std::vector<uint8_t> body;
    state_capture(m, &body, true);
    // Sized for lz_bound first, then shrunk to the count lz_pack returns.
    file->resize(STATE_HEADER_SIZE + lz_bound(body.size()));
    size_t packed = lz_pack(body.data(), body.size(), file->data() + STATE_HEADER_SIZE);
    file->resize(STATE_HEADER_SIZE + packed);
    uint8_t *h = file->data();
    memcpy(h, kMagic, 8);
    put_le(h + 8, STATE_VERSION, 4);
    put_le(h + 12, STATE_HEADER_SIZE, 4);
    // One CRC per asset file starting at offset 16, four bytes each.
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        put_le(h + 16 + 4 * i, m->asset_crc[i], 4);
    put_le(h + 40, m->frames, 8);
    put_le(h + 48, body.size(), 4);
    put_le(h + 52, packed, 4);
    // The body CRC covers the packed bytes. The header CRC is written last because it covers bytes
    // 0..59, including the body CRC.
    put_le(h + 56, crc32(h + STATE_HEADER_SIZE, packed), 4);
    put_le(h + 60, crc32(h, 60), 4);
}

bool state_decode(Machine *m, const uint8_t *file, size_t size, const char *name, char *error, size_t capacity)
{
    char why[160];
    if (size < 8 || memcmp(file, kMagic, 8) != 0) {
        say(error, capacity, "%s is not a Quillmarch state.", name);
        return false;
    }
    if (size < STATE_HEADER_SIZE) {
        say(error, capacity, "%s is cut short.", name);
        return false;
    }
    /* The header's checksum first: a damaged version field is damage, not
     * another format. */
    if ((uint32_t)get_le(file + 60, 4) != crc32(file, 60) || get_le(file + 12, 4) != STATE_HEADER_SIZE) {
        say(error, capacity, "%s is damaged (its header does not match its checksum).", name);
        return false;
    }
    uint32_t version = (uint32_t)get_le(file + 8, 4);
    if (version != STATE_VERSION) {
        snprintf(why, sizeof why, "format version %u; this program reads version %u", version, STATE_VERSION);
        say(error, capacity, "%s was saved in another %s.", name, why);
        return false;
    }
    // Each stored asset CRC must equal the loaded one, and the first mismatch names its file.
    for (int i = 0; i < MACHINE_ASSET_FILES; i++) {
        if ((uint32_t)get_le(file + 16 + 4 * i, 4) != m->asset_crc[i]) {
            snprintf(why, sizeof why, "(%s differs from the one loaded)", asset_files[i].name);
            say(error, capacity, "%s was made with another ROM set %s.", name, why);
            return false;
        }
    }
    size_t raw = (size_t)get_le(file + 48, 4), packed = (size_t)get_le(file + 52, 4);
    // size is at least the header size here, so the subtraction cannot wrap. Too few bytes after
    // the header means cut short, and too many is refused next.
    if (size - STATE_HEADER_SIZE < packed) {
        say(error, capacity, "%s is cut short.", name);
        return false;
    }
    if (size - STATE_HEADER_SIZE > packed) {
        say(error, capacity, "%s is damaged (it goes on past its end).", name);
        return false;
    }
    const uint8_t *body = file + STATE_HEADER_SIZE;
    if ((uint32_t)get_le(file + 56, 4) != crc32(body, packed)) {
        say(error, capacity, "%s is damaged (checksum mismatch).", name);
        return false;
    }
    /* A body larger than any machine could give is refused before memory is
     * set aside for it. */
    if (raw > 4u * kRamSize) {
        say(error, capacity, "%s is damaged (its size is impossible).", name);
        return false;
    }
    std::vector<uint8_t> unpacked(raw);
    // The buffer holds raw bytes, and a false result from lz_unpack is reported as damage.
    if (!lz_unpack(body, packed, unpacked.data(), raw)) {
        say(error, capacity, "%s is damaged (its contents do not unpack).", name);
        return false;
    }
    char detail[320];
    // The header's frame number is passed down so that restore_checked can compare it with the
    // body's.
    const uint64_t frames = get_le(file + 40, 8);
    if (!restore_checked(m, unpacked.data(), raw, &frames, detail, sizeof detail)) {
        say(error, capacity, "%s: %s.", name, detail);
        return false;
    }
    return true;
}

static bool save_with(const Machine *m, const char *path, unsigned flags, char *error, size_t capacity)
{
    std::vector<uint8_t> file;
    state_encode(m, &file);
    /* On disk before it replaces the slot's earlier state. */
    char why[FILE_OUT_PATH_SIZE + 160];
    // FILE_OUT_SYNC is always set; the callers add FILE_OUT_STREAMS or nothing.
    if (!file_replace_utf8(path, file.data(), file.size(), FILE_OUT_SYNC | flags, why, sizeof why)) {
        snprintf(error, capacity, "%s.", why);
        return false;
    }
    return true;
}

bool state_save(const Machine *m, const char *path, char *error, size_t capacity)
{
    return save_with(m, path, 0, error, capacity);
}

bool state_save_named(const Machine *m, const char *path, char *error, size_t capacity)
{
    return save_with(m, path, FILE_OUT_STREAMS, error, capacity);
}

bool state_load(Machine *m, const char *path, char *error, size_t capacity)
{
    FileKind kind;
    uint64_t size = 0;
    FILE *f = fopen_regular_utf8(path, &kind, &size);
    if (!f) {
        // Only a missing path with ENOENT gets its own message. Other failures report errno, or
        // "not a file" when the path is some other kind of file.
        if (kind == FILE_KIND_NONE && errno == ENOENT)
            say(error, capacity, "%s does not exist.", path);
        else
            snprintf(error, capacity, "cannot read %s: %s.", path,
                     kind == FILE_KIND_NONE || kind == FILE_KIND_REGULAR ? strerror(errno) : "not a file");
        return false;
    }
    /* Nothing near this size is a state; a bigger file is refused unread. */
    if (size > 4ull * kRamSize) {
        fclose(f);
        say(error, capacity, "%s is not a Quillmarch state (far too large).", path);
        return false;
    }
    std::vector<uint8_t> file((size_t)size);
    // A short read counts as failure; the whole file is held in memory before decoding.
    bool ok = fread(file.data(), 1, file.size(), f) == file.size();
    fclose(f);
    if (!ok) {
        snprintf(error, capacity, "cannot read %s: %s.", path, strerror(errno));
        return false;
    }
    return state_decode(m, file.data(), file.size(), path, error, capacity);
}
