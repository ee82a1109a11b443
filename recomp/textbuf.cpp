/*
 * Growing buffer with a sticky failure: textbuf_reserve doubles capacity from 1 MB until text and
 * terminator fit, and any failure sets `failed`, so every later append does nothing.
 * textbuf_printf formats short text on the stack and hands it to textbuf_append; longer text is
 * measured, reserved and formatted in place.
 */
#include "recomp/textbuf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool textbuf_reserve(TextBuf *tb, size_t n)
{
    if (tb->failed)
        return false;
    size_t need = tb->len + n + 1;
    // len + n + 1 wrapped around past the largest size_t.
    if (need < n) { /* size overflow */
        tb->failed = true;
        return false;
    }
    if (tb->cap >= need)
        return true;
    size_t cap = tb->cap ? tb->cap : (size_t)0x100000;
    while (cap < need) {
        // Doubling past half the size_t range would wrap.
        if (cap > (size_t)-1 / 2) {
            tb->failed = true;
            return false;
        }
        cap *= 2;
    }
    char *p = (char *)realloc(tb->data, cap);
    if (!p) {
        tb->failed = true;
        return false;
    }
    tb->data = p;
    tb->cap = cap;
    return true;
}

int textbuf_printf(TextBuf *tb, const char *fmt, ...)
{
    /* Most appends are short: formatted once on the stack, then copied. A
     * counting pass of the C library costs as much as the formatting. */
    char local[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    // Below 1024, the whole text and its terminator fit in local.
    if (n >= 0 && (size_t)n < sizeof local)
        return textbuf_append(tb, local, (size_t)n) ? n : -1;
    if (n < 0 || !textbuf_reserve(tb, (size_t)n))
        return -1;
    // The first vsnprintf used up ap, so it is started again; reserve left room for n characters
    // and the terminator.
    va_start(ap, fmt);
    vsnprintf(tb->data + tb->len, tb->cap - tb->len, fmt, ap);
    va_end(ap);
    tb->len += (size_t)n;
    return n;
}

bool textbuf_append(TextBuf *tb, const char *s, size_t n)
{
    if (!textbuf_reserve(tb, n))
        return false;
    memcpy(tb->data + tb->len, s, n);
    tb->len += n;
    tb->data[tb->len] = 0;
    return true;
}

void textbuf_free(TextBuf *tb)
{
    free(tb->data);
    tb->data = nullptr;
    tb->len = 0;
    tb->cap = 0;
    tb->failed = false;
}
