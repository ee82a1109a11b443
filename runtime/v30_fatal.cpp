// Fatal error report: the message, the CPU registers and the last places
// where recompiled code was entered, to standard error and to the
// application's hook; then the process ends with exit status 3.
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern uint32_t v30_recent_ring[32];
extern uint32_t v30_recent_count;

namespace {

// Appends within the room left; the text stays zero-terminated and len never
// passes size - 1.
void append(char *out, size_t size, size_t &len, const char *fmt, ...)
{
    if (len + 1 >= size)
        return;
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(out + len, size - len, fmt, args);
    va_end(args);
    if (n < 0)
        return;
    len += static_cast<size_t>(n) < size - len ? static_cast<size_t>(n) : size - len - 1;
}

V30_NORETURN void deliver(const char *report)
{
    std::fprintf(stderr, "v30 fatal: %s\n", report);
    std::fflush(stderr);
    if (v30_fatal_hook)
        v30_fatal_hook(report);
    // _Exit, not exit: the main thread may still be running, and static
    // destructors must not pull the ground from under it.
    std::fflush(nullptr);
    std::_Exit(3);
}

size_t finish_report(const V30 *c, char *out, size_t size, size_t len)
{
    append(out, size, len,
           "\n\nCS:IP %04X:%04X  AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X\n"
           "DS=%04X ES=%04X SS=%04X  flags=%04X  cycles=%llu\nrecent dispatches (oldest first):",
           c->sreg[V30_CS], c->ip, c->r[V30_AX], c->r[V30_BX], c->r[V30_CX], c->r[V30_DX], c->r[V30_SI], c->r[V30_DI],
           c->r[V30_BP], c->r[V30_SP], c->sreg[V30_DS], c->sreg[V30_ES], c->sreg[V30_SS], v30_get_flags(c),
           static_cast<unsigned long long>(c->total_cycles));
    // Leave the ring out when the message has used up the buffer; each address
    // needs at most 12 characters, so the walk stops 16 short of the end.
    const size_t limit = size > 16 ? size - 16 : 0;
    for (unsigned i = 0; i < 32 && len < limit; i++) {
        uint32_t v = v30_recent_ring[(v30_recent_count + i) % 32];
        if (v == 0)
            continue;
        append(out, size, len, "%s%04X:%04X", i % 8 == 0 ? "\n  " : " ", v >> 16, v & 0xFFFF);
    }
    return len;
}

} // namespace

extern "C" {

void (*v30_fatal_hook)(const char *report);

size_t v30_fatal_report(const V30 *c, const char *message, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    size_t len = 0;
    append(out, size, len, "%s", message);
    return finish_report(c, out, size, len);
}

void v30_fatal(V30 *c, const char *fmt, ...)
{
    char report[V30_REPORT_SIZE];
    report[0] = '\0';
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(report, sizeof report, fmt, args);
    va_end(args);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n) < sizeof report ? static_cast<size_t>(n) : sizeof report - 1;
    finish_report(c, report, sizeof report, len);
    deliver(report);
}

void v30_bad_entry(V30 *c, const char *fn)
{
    v30_fatal(c, "Recompiled function %s was entered at an unknown address %04X:%04X.", fn, c->sreg[V30_CS], c->ip);
}

void v30_unimplemented(V30 *c, const char *what)
{
    v30_fatal(c, "Unimplemented instruction %s at %04X:%04X.", what, c->sreg[V30_CS], c->ip);
}

} // extern "C"
