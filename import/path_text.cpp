#include "import/path_text.h"

#include <string.h>

static bool is_continuation(char c)
{
    return ((unsigned char)c & 0xC0) == 0x80;
}
static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Byte offset of character number `chars` in `s` (its length when shorter). */
static size_t char_offset(const char *s, size_t chars)
{
    size_t i = 0;
    for (size_t n = 0; s[i]; i++) {
        if (!is_continuation(s[i])) {
            if (n == chars)
                return i;
            n++;
        }
    }
    return i;
}

static size_t char_count(const char *s)
{
    size_t n = 0;
    for (; *s; s++)
        n += !is_continuation(*s);
    return n;
}

/* Copies at most `length` bytes of `from` and a NUL into `out`, cut at a
 * character boundary so that it fits `capacity`. */
static void copy_cut(char *out, size_t capacity, const char *from, size_t length)
{
    if (length + 1 > capacity) {
        length = capacity - 1;
        while (length > 0 && is_continuation(from[length]))
            length--;
    }
    memmove(out, from, length);
    out[length] = '\0';
}

bool path_shorten_middle(const char *path, size_t max_chars, char *out, size_t capacity)
{
    if (capacity == 0)
        return false;
    size_t chars = char_count(path);
    size_t bytes = strlen(path);
    if (chars <= max_chars) {
        copy_cut(out, capacity, path, bytes);
        return false;
    }
    static const char ellipsis[] = "...";
    if (max_chars <= 3) {
        copy_cut(out, capacity, ellipsis, max_chars);
        return true;
    }
    /* A third of the room for the start, the rest for the end, which names
     * the file. */
    size_t budget = max_chars - 3;
    size_t head_chars = budget / 3;
    size_t tail_chars = budget - head_chars;
    size_t head_end = char_offset(path, head_chars);
    size_t tail_start = char_offset(path, chars - tail_chars);
    /* Cut after a separator in the second half of the start, and before one
     * near the front of the end (giving up at most a quarter of it, which
     * names the file), when there is one. */
    for (size_t i = head_end; i > char_offset(path, head_chars / 2); i--)
        if (is_separator(path[i - 1])) {
            head_end = i;
            break;
        }
    for (size_t i = tail_start, stop = char_offset(path, chars - tail_chars + tail_chars / 4 + 1); i < stop; i++)
        if (is_separator(path[i])) {
            tail_start = i;
            break;
        }
    char shortened[4096];
    size_t tail_len = bytes - tail_start;
    if (head_end + 3 + tail_len + 1 > sizeof shortened) {
        copy_cut(out, capacity, ellipsis, 3);
        return true;
    }
    memcpy(shortened, path, head_end);
    memcpy(shortened + head_end, ellipsis, 3);
    memcpy(shortened + head_end + 3, path + tail_start, tail_len);
    copy_cut(out, capacity, shortened, head_end + 3 + tail_len);
    return true;
}

void path_shorten_in_text(char *text, size_t capacity, const char *path, size_t max_chars)
{
    size_t path_len = strlen(path);
    if (path_len == 0 || capacity == 0)
        return;
    char shortened[4096];
    if (!path_shorten_middle(path, max_chars, shortened, sizeof shortened))
        return;
    size_t short_len = strlen(shortened);
    if (short_len >= path_len)
        return;
    for (char *at = strstr(text, path); at; at = strstr(at + short_len, path)) {
        memmove(at + short_len, at + path_len, strlen(at + path_len) + 1);
        memcpy(at, shortened, short_len);
    }
}
