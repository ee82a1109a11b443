/*
 * Formats a failed check's reason into the caller's buffer, then returns false for the check.
 */
#include "common/refusal.h"

#include <stdarg.h>
#include <stdio.h>

bool refuse(char *why, size_t capacity, const char *fmt, ...)
{
    if (why && capacity) {
        va_list args;
        va_start(args, fmt);
        // A reason too long for the buffer is cut to capacity - 1 bytes and a terminating zero.
        vsnprintf(why, capacity, fmt, args);
        va_end(args);
    }
    return false;
}
