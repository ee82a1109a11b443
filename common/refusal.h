/* refusal.h - the reason of a failed check, in one call.
 *
 * Checks that refuse what they read (a saved state's fields, chip by chip)
 * put a reason into a caller's buffer and return false:
 *
 *   if (x > limit)
 *       return refuse(why, capacity, "its counter (%u) is past %u", x, limit);
 *
 * A null or empty buffer takes no text. */
#ifndef QMCH_COMMON_REFUSAL_H
#define QMCH_COMMON_REFUSAL_H

#include <stddef.h>

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
bool refuse(char *why, size_t capacity, const char *fmt, ...);

#endif
