/* DEFLATE decoder (RFC 1951), the compression of zip method 8.
 *
 * Decodes one complete raw DEFLATE stream held in memory into a caller's
 * buffer of fixed capacity. The zip reader calls it once per member with a
 * buffer of exactly the member's size.
 *
 *   size_t produced;
 *   if (!inflate(in, in_len, out, out_size, &produced) || produced != out_size)
 *       ... the member is corrupt ...
 *
 * Accuracy and aims: stored, fixed and dynamic blocks as RFC 1951 defines
 * them. Huffman codes are canonical and decoded one bit at a time against
 * per-length code counts; that keeps the decoder small and allocation-free
 * (it runs once per import on about 1.6 MB). Every length, distance and copy
 * is bounds-checked: the decoder never reads beyond the input nor writes
 * beyond `capacity`. Lenient where a check would not protect anything: the
 * complement NLEN of a stored block is not compared, and incomplete or
 * over-subscribed code sets fail only when the data meets a pattern that has
 * no code. Bytes after the final block are ignored.
 */
#ifndef QMCH_INFLATE_H
#define QMCH_INFLATE_H

#include <stddef.h>
#include <stdint.h>

/* Decodes the stream of `input_length` bytes into `output` (at most
 * `capacity` bytes). True on success with the number of bytes written in
 * *produced; false for any malformed stream, a stream that ends early, or
 * output that would not fit (*produced then holds what was written so far). */
bool inflate(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity, size_t *produced);

#endif
