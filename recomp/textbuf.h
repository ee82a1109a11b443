/* Growing text buffer that the whole recompiler writes into.
 *
 * Functions, in call order:
 *   textbuf_printf  append printf-formatted text (on the stack first when short, else
 *                   measured, then written in place)
 *   textbuf_append  append text verbatim
 *   textbuf_free    release the text (or take tb.data and free it yourself)
 *
 * Usage:
 *   TextBuf tb = {};
 *   textbuf_printf(&tb, "void %s(V30 *c) {\n", name);
 *   if (tb.failed) { textbuf_free(&tb); return nullptr; }
 *   return tb.data;   // zero-terminated, tb.len characters
 *
 * Growth: when an append needs n more characters and cap < len + n + 1, the
 * capacity starts from cap (1 MB when the buffer is empty) and doubles until
 * the text and its terminator fit. When growing fails the buffer keeps its
 * text, sets `failed` and ignores every later append, so a long generation
 * checks once at its end.
 */
#pragma once
#include <cstddef>

struct TextBuf {
    char *data;  /* the text, zero-terminated after the first write */
    size_t len;  /* characters in use, without the terminator */
    size_t cap;  /* bytes allocated */
    bool failed; /* a growth failed: the text is incomplete */
};

/* Makes room for n more characters and the terminator; false when that failed. */
bool textbuf_reserve(TextBuf *tb, size_t n);

/* Appends; returns the formatted length, or -1 when the buffer could not grow. */
int textbuf_printf(TextBuf *tb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Appends n bytes of s verbatim. */
bool textbuf_append(TextBuf *tb, const char *s, size_t n);

void textbuf_free(TextBuf *tb);
