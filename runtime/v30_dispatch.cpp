// Dispatch from CS:IP to recompiled code or the interpreter, the recent-
// dispatch ring, interrupts, HLT, reset and the sync point.
//
// Slot map of the dispatch tables (one entry per linear byte of program ROM):
//   linear 00000-7FFFF  -> slot = linear
//   linear FFFF0-FFFFF  -> slot = linear - 0x80000 (the ROM's top mirror)
//   anything else       -> no slot: always interpreted
//
// A recompiled function is entered only under the segment it was compiled
// for: CS is the program's (calls push it, CS-relative tables are read
// through it), so dispatch never changes it. Each slot holds one function
// and its segment, looked up with one index; the rare slots where the same
// bytes were compiled under further segments keep those in a small sorted
// list searched only when CS is not the slot's segment. Code reached under
// a segment with no function of its own runs on the interpreter (and is
// learnt for the next start).
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSlots = BOARD_ROM_END;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

const v30_entry *g_entries; // the compiled program's table (not copied)
unsigned g_entry_count;     // rows in g_entries
v30_fn *g_fn_map;           // kSlots recompiled functions, or null
uint16_t *g_seg_map;        // kSlots code segments the recompiler used

// Rows for a slot that already has a function under another segment.
struct Alias {
    uint32_t slot; // dispatch slot
    uint16_t cs;   // segment the function was compiled for
    v30_fn fn;     // the function
};
std::vector<Alias> g_aliases; // sorted by (slot, cs)

// Out of line, so that the common case in fn_at stays a few instructions
// without a stack frame.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
v30_fn
alias_fn(uint32_t slot, uint16_t cs)
{
    size_t lo = 0, hi = g_aliases.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const Alias &a = g_aliases[mid];
        if (a.slot < slot || (a.slot == slot && a.cs < cs))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < g_aliases.size() && g_aliases[lo].slot == slot && g_aliases[lo].cs == cs ? g_aliases[lo].fn : nullptr;
}

// The function compiled for CS:IP at `slot`: the slot's own when CS is its
// segment, else one of the aliases, else none.
inline v30_fn fn_at(const V30 *c, uint32_t slot)
{
    v30_fn fn = g_fn_map[slot];
    if (fn && g_seg_map[slot] != c->sreg[V30_CS])
        return alias_fn(slot, c->sreg[V30_CS]);
    return fn;
}

// Addresses dispatch met without a recompiled entry. The emulation thread
// appends (entry first, then the count with release); a reader on another
// thread takes the count with acquire and reads that many entries. `seen`
// is an open-addressed set of the CS:IP values recorded (value + 1; 0 is
// free); it has twice the room of `at`, so it never fills.
constexpr unsigned kSeenSlots = 2 * V30_LEARN_MAX;
struct Learning {
    uint64_t *seen;              // kSeenSlots: CS << 16 | IP, plus one, of every recorded entry
    uint32_t at[V30_LEARN_MAX];  // CS << 16 | IP, in the order met
    std::atomic<unsigned> count; // entries of `at` in use
};
Learning g_learn;

void learn(const V30 *c)
{
    const uint32_t at = (static_cast<uint32_t>(c->sreg[V30_CS]) << 16) | c->ip;
    unsigned i = (at * 2654435761u) >> 18; // 14 bits: kSeenSlots
    while (g_learn.seen[i] && g_learn.seen[i] != at + 1ull)
        i = (i + 1) % kSeenSlots;
    if (g_learn.seen[i])
        return;
    unsigned n = g_learn.count.load(std::memory_order_relaxed);
    if (n >= V30_LEARN_MAX)
        return;
    g_learn.seen[i] = at + 1ull;
    g_learn.at[n] = at;
    g_learn.count.store(n + 1, std::memory_order_release);
}
static_assert(kSeenSlots == 1u << 14, "the hash in learn() gives 14 bits");

inline uint32_t slot_of(const V30 *c)
{
    uint32_t lin = v30_lin(c->sreg[V30_CS], c->ip);
    if (lin >= BOARD_RESET_AREA)
        lin -= BOARD_MEM_SIZE - BOARD_ROM_END;
    return lin < kSlots ? lin : kNoSlot;
}

// Leaves the running v30_run_slice when the board asked for a stop during
// the sync that just returned. Everything the host stack held for the
// emulated program (recompiled calls, interrupt handlers waiting for their
// IRET, the interpreter) is dropped: the V30 record and memory alone say
// where to go on, so the next slice dispatches at CS:IP.
inline void stop_check(V30 *c)
{
    if (c->stop && c->stop_jump)
        std::longjmp(*static_cast<std::jmp_buf *>(c->stop_jump), 1);
}

inline void interrupt_check(V30 *c)
{
    if (c->cycles <= 0 && c->sync) {
        c->sync(c);
        stop_check(c);
    }
    if (c->irq_pending && c->ifl) {
        int vector = c->irq_ack(c);
        if (vector >= 0) {
            c->halted = 0;
            v30_int(c, vector);
        }
    }
}

// HLT: idles through syncs until an interrupt has been taken. `synced` is
// true when resuming a halt that a stop left right after its sync.
void halt_wait(V30 *c, bool synced)
{
    c->halted = 1;
    while (c->halted == 1) {
        if (!synced) {
            c->cycles = 0;
            if (c->sync)
                c->sync(c);
            stop_check(c);
        }
        synced = false;
        if (c->irq_pending && c->ifl) {
            int vector = c->irq_ack(c);
            if (vector >= 0) {
                c->halted = 0;
                v30_int(c, vector);
            }
        }
    }
}

} // namespace

// Shared with the fatal report (same thread).
uint32_t v30_recent_ring[32]; // CS << 16 | IP of the latest dispatches into recompiled code
uint32_t v30_recent_count;    // dispatches so far; the next slot is count mod 32

namespace {

// The dispatch step up to the call: the recompiled function to enter, or
// null when the interpreter has to run.
inline v30_fn step_target(V30 *c)
{
    interrupt_check(c);
    uint32_t slot = slot_of(c);
    if (slot == kNoSlot || !g_fn_map)
        return nullptr;
    v30_fn fn = fn_at(c, slot);
    if (!fn) {
        if (v30_learning)
            learn(c);
        return nullptr;
    }
    v30_recent_ring[v30_recent_count % 32] = (static_cast<uint32_t>(c->sreg[V30_CS]) << 16) | c->ip;
    v30_recent_count++;
    if (c->trace)
        std::fprintf(stderr, "[v30] %04X:%04X\n", c->sreg[V30_CS], c->ip);
    return fn;
}

void dispatch_step(V30 *c)
{
    v30_fn fn = step_target(c);
    if (fn)
        fn(c);
    else
        v30_interpret(c);
}

} // namespace

extern "C" {

void v30_set_entries(const v30_entry *entries, unsigned count)
{
    g_entries = entries;
    g_entry_count = count;
}

void v30_init(void)
{
    if (!g_fn_map) {
        g_fn_map = static_cast<v30_fn *>(std::calloc(kSlots, sizeof(v30_fn)));
        g_seg_map = static_cast<uint16_t *>(std::calloc(kSlots, sizeof(uint16_t)));
        if (!g_fn_map || !g_seg_map) {
            // Without the maps every address is interpreted: slower, but the
            // game still runs.
            std::fprintf(stderr, "v30: no memory for the dispatch maps, interpreting all code\n");
            std::free(g_fn_map);
            std::free(g_seg_map);
            g_fn_map = nullptr;
            g_seg_map = nullptr;
            return;
        }
    } else {
        std::memset(g_fn_map, 0, kSlots * sizeof(v30_fn));
        std::memset(g_seg_map, 0, kSlots * sizeof(uint16_t));
    }
    g_aliases.clear();
    // Where a slot has rows under several segments, the slot itself takes
    // the row of the segment most rows use (the program's main code
    // segment, which dispatch meets far more often), else the first row.
    uint16_t main_cs = 0;
    {
        std::vector<std::pair<uint16_t, unsigned>> uses;
        for (unsigned i = 0; i < g_entry_count; i++) {
            uint16_t cs = g_entries[i].cs;
            auto it = std::find_if(uses.begin(), uses.end(), [cs](const auto &u) { return u.first == cs; });
            if (it == uses.end())
                uses.push_back({cs, 1});
            else
                it->second++;
        }
        unsigned best = 0;
        for (const auto &u : uses)
            if (u.second > best) {
                best = u.second;
                main_cs = u.first;
            }
    }
    for (unsigned i = 0; i < g_entry_count; i++) {
        const v30_entry &e = g_entries[i];
        if (e.lin >= kSlots || !e.fn)
            continue; // a row the emitter never writes; ignoring it keeps the maps in bounds
        if (!g_fn_map[e.lin]) {
            g_fn_map[e.lin] = e.fn;
            g_seg_map[e.lin] = e.cs;
            continue;
        }
        if (g_seg_map[e.lin] == e.cs)
            continue; // a second row for the same segment and slot: the first one stays
        Alias a = {e.lin, e.cs, e.fn};
        if (e.cs == main_cs) {
            std::swap(a.cs, g_seg_map[e.lin]);
            std::swap(a.fn, g_fn_map[e.lin]);
        }
        g_aliases.push_back(a);
    }
    std::sort(g_aliases.begin(), g_aliases.end(),
              [](const Alias &x, const Alias &y) { return x.slot != y.slot ? x.slot < y.slot : x.cs < y.cs; });
    // Duplicates (same slot and segment) keep the first.
    g_aliases.erase(std::unique(g_aliases.begin(), g_aliases.end(),
                                [](const Alias &x, const Alias &y) { return x.slot == y.slot && x.cs == y.cs; }),
                    g_aliases.end());
}

v30_fn v30_lookup(V30 *c)
{
    uint32_t slot = slot_of(c);
    if (slot == kNoSlot || !g_fn_map)
        return nullptr;
    return fn_at(c, slot);
}

void v30_dispatch(V30 *c)
{
    v30_fn fn = step_target(c);
    if (fn)
        return fn(c);
    return v30_interpret(c);
}

void v30_run(V30 *c)
{
    for (;;)
        v30_run_slice(c);
}

void v30_run_slice(V30 *c)
{
    std::jmp_buf jump;
    V30 *volatile cpu = c; // read again after the jump back
    if (setjmp(jump)) {
        c = cpu;
        c->stop_jump = nullptr;
        c->stop = 0;
        c->tail_depth = 0;
        c->int_active = 0;
        return;
    }
    c->stop_jump = jump;
    c->stop = 0; // a stop asked for outside a slice is stale
    if (c->halted)
        halt_wait(c, true);
    for (;;)
        dispatch_step(c);
}

void v30_sync_point(V30 *c)
{
    interrupt_check(c);
}

void v30_int(V30 *c, int vector)
{
    const uint16_t cs = c->sreg[V30_CS], ip = c->ip, sp = c->r[V30_SP];
    push16(c, v30_get_flags(c));
    c->ifl = 0;
    c->tf = 0;
    push16(c, c->sreg[V30_CS]);
    push16(c, c->ip);
    const uint16_t at = static_cast<uint16_t>((vector & 0xFF) * 4);
    c->ip = rd16(c, 0, at);
    c->sreg[V30_CS] = rd16(c, 0, static_cast<uint16_t>(at + 2));
    c->cycles -= 50;
    const uint16_t outer_cs = c->int_cs, outer_ip = c->int_ip, outer_sp = c->int_sp;
    const uint8_t outer_active = c->int_active;
    c->int_cs = cs;
    c->int_ip = ip;
    c->int_sp = sp;
    c->int_active = 1;
    while (c->sreg[V30_CS] != cs || c->ip != ip || c->r[V30_SP] != sp)
        dispatch_step(c);
    c->int_cs = outer_cs;
    c->int_ip = outer_ip;
    c->int_sp = outer_sp;
    c->int_active = outer_active;
}

bool v30_at_interrupt_return(const V30 *c)
{
    return c->int_active && c->sreg[V30_CS] == c->int_cs && c->ip == c->int_ip && c->r[V30_SP] == c->int_sp;
}

void v30_halt(V30 *c)
{
    halt_wait(c, false);
}

void v30_reset(V30 *c)
{
    std::memset(c->r, 0, sizeof c->r);
    c->sreg[V30_ES] = 0;
    c->sreg[V30_CS] = 0xFFFF;
    c->sreg[V30_SS] = 0;
    c->sreg[V30_DS] = 0;
    c->ip = 0;
    v30_set_flags(c, 0);
    c->halted = 0;
    c->irq_pending = 0;
    c->int_active = 0; // a reset leaves no interrupt waiting for its return
    c->int_cs = c->int_ip = c->int_sp = 0;
}

bool v30_learning;

void v30_learn_enable(bool on)
{
    g_learn.count.store(0, std::memory_order_release);
    v30_learning = false;
    if (!on)
        return;
    if (!g_learn.seen)
        g_learn.seen = static_cast<uint64_t *>(std::calloc(kSeenSlots, sizeof(uint64_t)));
    else
        std::memset(g_learn.seen, 0, kSeenSlots * sizeof(uint64_t));
    v30_learning = g_learn.seen != nullptr; // without memory nothing is learnt; the game runs as before
}

void v30_learn_target(const V30 *c)
{
    if (!v30_learning || !g_fn_map)
        return;
    uint32_t slot = slot_of(c);
    if (slot != kNoSlot && !fn_at(c, slot))
        learn(c);
}

unsigned v30_learnt_count(void)
{
    return g_learn.count.load(std::memory_order_acquire);
}

uint32_t v30_learnt_at(unsigned i)
{
    return i < V30_LEARN_MAX ? g_learn.at[i] : 0;
}

void v30_recent_reset(void)
{
    std::memset(v30_recent_ring, 0, sizeof v30_recent_ring);
    v30_recent_count = 0;
}

} // extern "C"
