/* xorshift.h - the tests' reproducible noise: the 32-bit xorshift with
 * shifts 13, 17 and 5. Any seed but 0 runs through every other 32-bit value
 * before it repeats; the same seed gives the same numbers on every host.
 *
 * Usage:
 *   XorShift32 next{0x2545F491u};
 *   uint8_t byte = (uint8_t)next();
 */
#ifndef QMCH_TESTS_COMMON_XORSHIFT_H
#define QMCH_TESTS_COMMON_XORSHIFT_H

#include <stdint.h>

struct XorShift32 {
    uint32_t state; /* the last number given, or the seed */
    uint32_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

#endif
