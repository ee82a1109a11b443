/*
 * Captures a machine state every interval frames and keeps the newest body whole. Each time, the
 * packed XOR of the previous body and the new one is pushed onto the back of steps. Stepping back
 * unpacks the back step, XORs it with newest to rebuild the older body, restores that body and
 * makes it newest. The oldest steps are dropped once their packed bytes pass limit.
 */
#include "core/rewind.h"

#include <string.h>

#include "core/lz.h"
#include "core/state.h"

namespace {

/* a XOR b over the longer of the two, the shorter read as zeros past its end. */
void xor_into(std::vector<uint8_t> *out, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // The output is as long as the longer input, and a is copied over zeros, so past a's end the
    // result is b's bytes alone.
    size_t n = a.size() > b.size() ? a.size() : b.size();
    out->assign(n, 0);
    uint8_t *o = out->data();
    memcpy(o, a.data(), a.size());
    size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        uint64_t x, y;
        memcpy(&x, o + i, 8);
        memcpy(&y, b.data() + i, 8);
        x ^= y;
        memcpy(o + i, &x, 8);
    }
    for (; i < b.size(); i++)
        o[i] ^= b[i];
}

} // namespace

void rewind_init(Rewind *r, uint32_t interval, size_t limit)
{
    r->interval = interval ? interval : 1;
    r->limit = limit;
    rewind_clear(r);
}

void rewind_clear(Rewind *r)
{
    r->since = 0;
    r->newest.clear();
    r->steps.clear();
    r->bytes = 0;
}

void rewind_frame(Rewind *r, const Machine *m)
{
    // The first state is taken at once. After that, with interval 4, calls one to three return
    // here and the fourth takes the next state.
    if (!r->newest.empty() && ++r->since < r->interval)
        return;
    r->since = 0;
    std::vector<uint8_t> body;
    state_capture(m, &body);
    if (!r->newest.empty()) {
        xor_into(&r->scratch, r->newest, body);
        RewindStep step;
        step.packed.resize(lz_bound(r->scratch.size()));
        step.packed.resize(lz_pack(r->scratch.data(), r->scratch.size(), step.packed.data()));
        step.packed.shrink_to_fit();
        step.older_size = (uint32_t)r->newest.size();
        r->bytes += step.packed.size();
        r->steps.push_back(std::move(step));
        // Oldest steps go first. A single step larger than limit is dropped too, which leaves no
        // history behind newest.
        while (r->bytes > r->limit && !r->steps.empty()) {
            r->bytes -= r->steps.front().packed.size();
            r->steps.pop_front();
        }
    }
    r->newest.swap(body);
}

bool rewind_step_back(Rewind *r, Machine *m)
{
    if (r->steps.empty())
        return false;
    const RewindStep &step = r->steps.back();
    size_t n = r->newest.size() > step.older_size ? r->newest.size() : step.older_size;
    r->scratch.resize(n);
    if (!lz_unpack(step.packed.data(), step.packed.size(), r->scratch.data(), n))
        return false;
    for (size_t i = 0; i < r->newest.size(); i++)
        r->scratch[i] ^= r->newest[i];
    r->scratch.resize(step.older_size);
    if (!state_restore(m, r->scratch.data(), r->scratch.size(), nullptr, 0))
        return false;
    r->newest.swap(r->scratch);
    r->bytes -= step.packed.size();
    r->steps.pop_back();
    r->since = 0;
    return true;
}

size_t rewind_bytes(const Rewind *r)
{
    return r->bytes + r->newest.size();
}

double rewind_seconds(const Rewind *r)
{
    return (double)r->steps.size() * r->interval / BOARD_FRAME_HZ;
}
