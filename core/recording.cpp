/*
 * Records a game in three steps on a running machine: recording_begin fills the header from the
 * machine and stores the words in force as the change at frame 1, recording_frame counts each
 * frame and appends a change when the words differ from the last stored one, and recording_end
 * drops changes past the last frame and keeps the state hash. recording_encode writes the header,
 * sealed by a CRC-32 of its first 92 bytes, then the learnt entries, the state and the changes,
 * sealed by a second CRC-32. recording_decode checks the magic, version, header checksum, header
 * values, caps, exact length and body checksum in that order, and fills its output only after
 * every check passes. For a replay, recording_load reads the whole file for decoding;
 * recording_check and recording_check_map compare the ROM set and the built code map;
 * recording_start sets up the machine; and recording_inputs_at gives the words for each frame.
 */
#include "core/recording.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "core/state.h"
#include "import/asset_builder.h"

#ifndef QMCH_VERSION_TEXT
// Without a version from the build, recordings carry "unknown"; recording_encode keeps at most 16
// bytes of whatever text is here.
#define QMCH_VERSION_TEXT "unknown"
#endif

const char recording_program_version[] = QMCH_VERSION_TEXT;

namespace {

// Eight bytes with no terminator, compared with memcmp over exactly eight bytes.
const char kMagic[8] = {'Q', 'M', 'C', 'H', 'R', 'E', 'C', 'D'};

// Low byte first, and bits above `bytes` are dropped: put_le(out, 0x1234, 2) appends 0x34 then
// 0x12.
void put_le(std::vector<uint8_t> *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back((uint8_t)(v >> (8 * i)));
}

// Reads exactly `bytes` bytes; every caller has already checked that the file is long enough.
uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

// The format attribute lets the compiler check the arguments against the format; vsnprintf cuts an
// over-long message to `capacity`.
void say(char *error, size_t capacity, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void say(char *error, size_t capacity, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error, capacity, fmt, ap);
    va_end(ap);
}

// Any kind other than the built-in or derived map, including GAME_MAP_INTERPRETED, gets the
// interpreter's wording.
const char *map_name(uint32_t kind)
{
    switch (kind) {
    case GAME_MAP_BUILT_IN: return "the built-in code map";
    case GAME_MAP_DERIVED: return "a code map derived from the program ROM";
    default: return "the interpreter alone";
    }
}

} // namespace

void recording_begin(Recording *r, const Machine *m, const GameMapInfo *map, bool power_on)
{
    memset(r->program_version, 0, sizeof r->program_version);
    snprintf(r->program_version, sizeof r->program_version, "%s", recording_program_version);
    memcpy(r->asset_crc, m->asset_crc, sizeof r->asset_crc);
    r->dip = m->dip_switches;
    r->map_kind = map->kind;
    r->map_crc = map->map_crc;
    r->learnt.assign(map->learnt, map->learnt + map->learnt_count);
    r->state.clear();
    // An empty state marks a power-on start; recording_encode derives the start byte from this
    // emptiness.
    if (!power_on)
        state_encode(m, &r->state);
    // recording_decode refuses a power-on file whose start frame is not 0, so power_on suits only
    // a machine with m->frames at 0.
    r->start_frame = m->frames;
    r->frames = 0;
    r->changes.clear();
    r->changes.push_back({1, m->input01, m->input23});
    r->final_hash = 0;
}

// The words in m are those of the next frame, so a change is stored at frames + 1: after the first
// frame, frames is 1 and new words go in at frame 2. Once RECORDING_MAX_FRAMES is reached, further
// calls change nothing.
void recording_frame(Recording *r, const Machine *m)
{
    if (r->frames >= RECORDING_MAX_FRAMES)
        return;
    r->frames++;
    const RecordingChange &last = r->changes.back();
    // Comparing with the last stored change means words that stay the same add no entry.
    if ((m->input01 != last.input01 || m->input23 != last.input23) && r->changes.size() < RECORDING_MAX_CHANGES)
        r->changes.push_back({r->frames + 1, m->input01, m->input23});
}

void recording_end(Recording *r, const Machine *m)
{
    /* A change noted for the frame after the last one never came. */
    while (r->changes.size() > 1 && r->changes.back().frame > r->frames)
        r->changes.pop_back();
    // A replay compares its own recording_state_hash with this after its last frame.
    r->final_hash = recording_state_hash(m);
}

void recording_encode(const Recording *r, std::vector<uint8_t> *file)
{
    std::vector<uint8_t> &f = *file;
    f.clear();
    // The reserve is the exact final size: the header, 4 bytes per learnt entry, the state, 8 per
    // change and the closing checksum.
    f.reserve(RECORDING_HEADER_SIZE + r->learnt.size() * 4 + r->state.size() + r->changes.size() * 8 + 4);
    for (char c : kMagic)
        f.push_back((uint8_t)c);
    put_le(&f, RECORDING_VERSION, 4);
    // The field is zero padded; strnlen stops at 16, so a 16-character version fills the field
    // with no terminator, which decode adds back.
    char version[16] = {};
    memcpy(version, r->program_version, strnlen(r->program_version, sizeof version));
    for (char c : version)
        f.push_back((uint8_t)c);
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        put_le(&f, r->asset_crc[i], 4);
    put_le(&f, r->dip, 2);
    put_le(&f, (uint32_t)r->map_kind, 1);
    put_le(&f, r->state.empty() ? 0 : 1, 1);
    put_le(&f, r->map_crc, 4);
    put_le(&f, r->learnt.size(), 4);
    put_le(&f, r->start_frame, 8);
    put_le(&f, r->frames, 4);
    // Only changes within the recorded frames are counted, matching the entries the loop below
    // writes, so the header count equals the entries in the file even when recording_end was not
    // called.
    size_t changes = 0;
    for (const RecordingChange &c : r->changes)
        changes += c.frame <= r->frames;
    put_le(&f, changes, 4);
    put_le(&f, r->state.size(), 4);
    put_le(&f, r->final_hash, 8);
    // At this point f holds exactly 92 bytes, which is the range this checksum covers and
    // recording_decode checks.
    put_le(&f, crc32(f.data(), f.size()), 4);
    // The body starts at offset 96, after the header checksum, and the closing CRC-32 covers from
    // here to the end.
    size_t body = f.size();
    for (uint32_t e : r->learnt) {
        // Entries are cs << 16 | ip: 0x12340056 is written as segment 0x1234, then offset 0x0056.
        put_le(&f, e >> 16, 2);    /* segment */
        put_le(&f, e & 0xFFFF, 2); /* offset */
    }
    f.insert(f.end(), r->state.begin(), r->state.end());
    for (const RecordingChange &c : r->changes) {
        if (c.frame > r->frames)
            continue;
        put_le(&f, c.frame, 4);
        put_le(&f, c.input01, 2);
        put_le(&f, c.input23, 2);
    }
    put_le(&f, crc32(f.data() + body, f.size() - body), 4);
}

bool recording_save(const Recording *r, const char *path, char *error, size_t capacity)
{
    std::vector<uint8_t> file;
    recording_encode(r, &file);
    /* A recording named on the command line may go to a pipe. */
    return file_replace_utf8(path, file.data(), file.size(), FILE_OUT_SYNC | FILE_OUT_STREAMS, error, capacity);
}

bool recording_decode(const uint8_t *file, size_t size, const char *name, Recording *out, char *error, size_t capacity)
{
    // The version is read before the full header length is checked, so a file in another format is
    // named as such instead of as cut short.
    if (size < 8 || memcmp(file, kMagic, 8) != 0) {
        say(error, capacity, "%s is not a Quillmarch recording.", name);
        return false;
    }
    if (size < 12) {
        say(error, capacity, "%s is cut short.", name);
        return false;
    }
    uint32_t version = (uint32_t)get_le(file + 8, 4);
    if (version != RECORDING_VERSION) {
        say(error, capacity, "%s was written in another format (version %u; this program reads version %u).", name,
            version, (unsigned)RECORDING_VERSION);
        return false;
    }
    if (size < RECORDING_HEADER_SIZE + 4) {
        say(error, capacity, "%s is cut short.", name);
        return false;
    }
    if ((uint32_t)get_le(file + 92, 4) != crc32(file, 92)) {
        say(error, capacity, "%s is damaged (its header does not match its checksum).", name);
        return false;
    }
    Recording r;
    memcpy(r.program_version, file + 12, 16);
    // The field may fill all 16 bytes, so the terminator goes in the 17th.
    r.program_version[16] = 0;
    // The scan stops at the first zero; unprintable bytes become '?' so the version prints as
    // plain text in recording_check_map's message.
    for (int i = 0; i < 16 && r.program_version[i]; i++)
        if ((unsigned char)r.program_version[i] < 0x20 || (unsigned char)r.program_version[i] > 0x7E)
            r.program_version[i] = '?';
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        r.asset_crc[i] = (uint32_t)get_le(file + 28 + 4 * i, 4);
    r.dip = (uint16_t)get_le(file + 52, 2);
    uint32_t map = file[54], start = file[55];
    r.map_crc = (uint32_t)get_le(file + 56, 4);
    uint64_t learnt = get_le(file + 60, 4);
    r.start_frame = get_le(file + 64, 8);
    uint64_t frames = get_le(file + 72, 4);
    uint64_t changes = get_le(file + 76, 4);
    uint64_t state = get_le(file + 80, 4);
    r.final_hash = get_le(file + 84, 8);
    // The start byte must agree with a nonzero state size, only derived maps may carry learnt
    // entries, and a power-on start must be frame 0.
    if (map > GAME_MAP_INTERPRETED || start > 1 || (start == 1) != (state > 0) ||
        (map != GAME_MAP_DERIVED && learnt != 0) || (start == 0 && r.start_frame != 0)) {
        say(error, capacity, "%s is damaged (its header holds impossible values).", name);
        return false;
    }
    // The caps are checked before any allocation; changes cannot exceed frames because each change
    // has its own frame in 1..F.
    if (learnt > RECORDING_MAX_LEARNT || state > RECORDING_MAX_STATE || frames < 1 || frames > RECORDING_MAX_FRAMES ||
        changes < 1 || changes > frames || changes > RECORDING_MAX_CHANGES || r.start_frame > (1ull << 48)) {
        say(error, capacity, "%s is damaged (its sizes are impossible).", name);
        return false;
    }
    // The caps keep this 64-bit sum far from overflow. With L=2, S=0 and C=3 the file must be
    // 96+8+0+24+4 = 132 bytes.
    uint64_t expected = RECORDING_HEADER_SIZE + learnt * 4 + state + changes * 8 + 4;
    if (size < expected) {
        say(error, capacity, "%s is cut short.", name);
        return false;
    }
    if (size > expected) {
        say(error, capacity, "%s is damaged (it goes on past its end).", name);
        return false;
    }
    const uint8_t *body = file + RECORDING_HEADER_SIZE;
    // The trailing four bytes are the checksum itself, so they are left out of what it covers.
    size_t body_size = size - RECORDING_HEADER_SIZE - 4;
    if ((uint32_t)get_le(file + size - 4, 4) != crc32(body, body_size)) {
        say(error, capacity, "%s is damaged (checksum mismatch).", name);
        return false;
    }
    r.map_kind = (GameMapKind)map;
    r.frames = (uint32_t)frames;
    const uint8_t *p = body;
    r.learnt.resize((size_t)learnt);
    for (uint32_t &e : r.learnt) {
        e = (uint32_t)get_le(p, 2) << 16 | (uint32_t)get_le(p + 2, 2);
        p += 4;
    }
    r.state.assign(p, p + state);
    p += state;
    r.changes.resize((size_t)changes);
    uint32_t previous = 0;
    for (RecordingChange &c : r.changes) {
        c.frame = (uint32_t)get_le(p, 4);
        c.input01 = (uint16_t)get_le(p + 4, 2);
        c.input23 = (uint16_t)get_le(p + 6, 2);
        p += 8;
        // Valid frames start at 1, so previous still being 0 marks the first entry.
        bool first = previous == 0;
        if ((first && c.frame != 1) || (!first && c.frame <= previous) || c.frame > r.frames) {
            say(error, capacity, "%s is damaged (its controls are out of order).", name);
            return false;
        }
        previous = c.frame;
    }
    *out = std::move(r);
    return true;
}

bool recording_load(const char *path, Recording *r, char *error, size_t capacity)
{
    FileKind kind;
    uint64_t size = 0;
    FILE *f = fopen_regular_utf8(path, &kind, &size);
    if (!f) {
        if (kind == FILE_KIND_NONE)
            say(error, capacity, "%s cannot be read: %s.", path, strerror(errno));
        else
            say(error, capacity, "%s is not a file.", path);
        return false;
    }
    // The size cap is checked before the buffer is allocated.
    if (size > RECORDING_MAX_FILE) {
        fclose(f);
        say(error, capacity, "%s is too large for a recording.", path);
        return false;
    }
    std::vector<uint8_t> file((size_t)size);
    // Reading exactly `size` bytes and then finding EOF catches a file that grew or shrank after
    // its size was taken.
    bool read = fread(file.data(), 1, file.size(), f) == file.size() && fgetc(f) == EOF && !ferror(f);
    fclose(f);
    if (!read) {
        say(error, capacity, "%s cannot be read (it changed while it was read).", path);
        return false;
    }
    return recording_decode(file.data(), file.size(), path, r, error, capacity);
}

bool recording_check(const Recording *r, const Machine *m, const char *name, char *error, size_t capacity)
{
    // Files are compared in asset_files order, and the message names the first one that differs.
    for (int i = 0; i < MACHINE_ASSET_FILES; i++) {
        if (r->asset_crc[i] != m->asset_crc[i]) {
            say(error, capacity, "%s was made with another ROM set (%s differs from the one loaded).", name,
                asset_files[i].name);
            return false;
        }
    }
    return true;
}

void recording_code_options(const Recording *r, GameCodeOptions *options)
{
    options->interpret = r->map_kind == GAME_MAP_INTERPRETED;
    // Built-in and derived maps both take their learnt entries from the recording; a built-in map
    // carries none, so it passes a null pointer with a count of 0.
    options->learnt_given = r->map_kind != GAME_MAP_INTERPRETED;
    options->learnt = r->learnt.empty() ? nullptr : r->learnt.data();
    options->learnt_count = (uint32_t)r->learnt.size();
}

bool recording_check_map(const Recording *r, const char *name, char *error, size_t capacity)
{
    // game_code_map describes the code just built, so this must follow game_build_code.
    GameMapInfo built = game_code_map();
    if (built.kind == r->map_kind && built.map_crc == r->map_crc)
        return true;
    if (built.kind != r->map_kind)
        say(error, capacity, "%s was made with %s, which this program cannot build for this ROM (it builds %s).", name,
            map_name(r->map_kind), map_name(built.kind));
    else
        say(error, capacity,
            "%s was made with another code map (crc32 %08x; this program builds %08x from the same entries), "
            "recorded by version %s.",
            name, (unsigned)r->map_crc, (unsigned)built.map_crc, r->program_version);
    return false;
}

bool recording_start(const Recording *r, Machine *m, const char *name, char *error, size_t capacity)
{
    if (!r->state.empty()) {
        char why[STATE_ERROR_SIZE];
        // Half the error size leaves room for state_decode's own sentence around this name; a long
        // path is cut short.
        char what[RECORDING_ERROR_SIZE / 2];
        snprintf(what, sizeof what, "The state in %s", name);
        if (!state_decode(m, r->state.data(), r->state.size(), what, why, sizeof why)) {
            say(error, capacity, "%s", why);
            return false;
        }
        // The embedded state carries its own frame count, which must equal the header's start
        // frame.
        if (m->frames != r->start_frame) {
            say(error, capacity, "%s is damaged (its state is of frame %llu, not %llu).", name,
                (unsigned long long)m->frames, (unsigned long long)r->start_frame);
            return false;
        }
    } else {
        if (m->frames != 0) {
            say(error, capacity, "%s starts at power-on: it is played from the start of the game only.", name);
            return false;
        }
        // The DIP word is set only for a power-on start; an embedded state brings its own.
        m->dip_switches = r->dip;
    }
    // changes[0] always exists, since recording_decode requires at least one change and
    // recording_begin stores one.
    m->input01 = r->changes[0].input01;
    m->input23 = r->changes[0].input23;
    return true;
}

void recording_inputs_at(const Recording *r, uint64_t frame, uint16_t *input01, uint16_t *input23)
{
    // Frames at or before the start are clamped to 1. With changes at 1, 5 and 9, a start of 100
    // and frame 107, at is 7 and the search ends on the change at 5.
    uint64_t at = frame > r->start_frame ? frame - r->start_frame : 1;
    size_t lo = 0, hi = r->changes.size(); /* the last change with frame <= at lies in [lo, hi) */
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (r->changes[mid].frame <= at)
            lo = mid;
        else
            hi = mid;
    }
    *input01 = r->changes[lo].input01;
    *input23 = r->changes[lo].input23;
}

uint64_t recording_last_frame(const Recording *r)
{
    return r->start_frame + r->frames;
}

uint64_t recording_state_hash(const Machine *m)
{
    std::vector<uint8_t> body;
    state_capture(m, &body, false);
    // These are the standard 64-bit FNV-1a offset basis and prime, applied to the state bytes in
    // order.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : body) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}
