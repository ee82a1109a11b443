// json_reader.h - a small JSON reader for test data (reference vectors).
//
// json_parse turns a whole text into a tree of JsonValue; numbers are kept as
// 64-bit integers when they have no fraction or exponent (all the vectors
// need) and as doubles otherwise. Errors come back as false with a reason
// naming the byte offset.
//
// Usage:
//   JsonValue doc; char why[256];
//   if (!json_parse(text, doc, why, sizeof why)) { puts(why); }
//   const JsonValue *regs = doc.items[0].get("initial")->get("regs");
#ifndef QMCH_TESTS_JSON_READER_H
#define QMCH_TESTS_JSON_READER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// A node of the parsed tree: only the field matching kind carries the value and the others keep
// their defaults. Arrays and objects hold their children by value, so a whole tree lives and dies
// with its root.
struct JsonValue {
    enum Kind { Null, Bool, Int, Real, String, Array, Object };
    Kind kind = Null;                                       // which of the fields below holds the value
    bool boolean = false;                                   // Bool
    int64_t integer = 0;                                    // Int
    double real = 0;                                        // Real
    std::string text;                                       // String
    std::vector<JsonValue> items;                           // Array elements in order
    std::vector<std::pair<std::string, JsonValue>> members; // Object members in order

    // Member of an object by name, or null.
    const JsonValue *get(const char *name) const
    {
        // A value that is not an object, an array included, has no members, so the lookup gives
        // null instead of searching items.
        if (kind != Object)
            return nullptr;
        // A linear scan in document order; when a name appears twice the first member wins.
        for (const auto &m : members)
            if (m.first == name)
                return &m.second;
        return nullptr;
    }
};

namespace json_detail {

// A cursor over the text from begin to end: p moves forward as values are consumed, and why
// receives the message of the first failure. Each method returns false up the call chain as soon
// as something fails, with no recovery.
struct Parser {
    const char *p;
    const char *begin;
    const char *end;
    char *why;
    size_t why_size;

    bool fail(const char *what)
    {
        // The offset is p's distance from begin when the error is found, e.g. "bad escape at byte
        // 12"; snprintf truncates the message to why_size.
        std::snprintf(why, why_size, "%s at byte %ld", what, static_cast<long>(p - begin));
        return false;
    }

    void skip_space()
    {
        // Only the four JSON whitespace characters count as space.
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            p++;
    }

    bool literal(const char *word)
    {
        size_t n = std::strlen(word);
        // The length check comes first so memcmp never reads past end; e.g. a text ending in "tru"
        // fails here.
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0)
            return fail("unknown literal");
        p += n;
        return true;
    }

    static void put_utf8(std::string &s, unsigned cp)
    {
        // Writes a code point below 0x10000 as one to three UTF-8 bytes; e.g. 0xE9 becomes C3 A9
        // and 0x20AC becomes E2 82 AC.
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool string(std::string &out)
    {
        // The caller has already seen the '"' at p.
        p++; // opening quote
        while (p < end && *p != '"') {
            // Raw bytes below 0x20 are rejected, while bytes from 0x80 up are copied unchanged.
            if (static_cast<unsigned char>(*p) < 0x20)
                return fail("control character in string");
            if (*p != '\\') {
                out += *p++;
                continue;
            }
            // A backslash as the last byte leaves p at end, which is then reported as an
            // unterminated string.
            if (++p >= end)
                break;
            switch (*p) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // p is on the 'u', so the 'u' and four hex digits need five bytes.
                if (end - p < 5)
                    return fail("short \\u escape");
                char hex[5] = {p[1], p[2], p[3], p[4], 0};
                char *stop;
                unsigned cp = static_cast<unsigned>(std::strtoul(hex, &stop, 16));
                // strtoul stops at the first non-hex character, so anything left in hex means the
                // four characters were not all hex digits.
                if (*stop)
                    return fail("bad \\u escape");
                put_utf8(out, cp);
                // Leaves p on the last hex digit; the p++ after the switch steps past it.
                p += 4;
                break;
            }
            default: return fail("bad escape");
            }
            p++;
        }
        if (p >= end)
            return fail("unterminated string");
        p++;
        return true;
    }

    bool number(JsonValue &v)
    {
        const char *start = p;
        if (*p == '-')
            p++;
        bool is_int = true;
        bool digits = false;
        while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                           ((*p == '+' || *p == '-') && (p[-1] == 'e' || p[-1] == 'E')))) {
            if (*p >= '0' && *p <= '9')
                digits = true;
            else
                is_int = false;
            p++;
        }
        // A run without a digit, such as "-" or a stray character that reached the default case,
        // is an error.
        if (!digits)
            return fail("bad number");
        std::string s(start, p);
        // is_int holds only when every scanned character after an optional '-' is a digit: "42"
        // gives Int 42, while "4.0" and "1e3" give Real.
        if (is_int) {
            v.kind = JsonValue::Int;
            // strtoll clamps a value outside the int64_t range to its nearest limit.
            v.integer = std::strtoll(s.c_str(), nullptr, 10);
        } else {
            v.kind = JsonValue::Real;
            v.real = std::strtod(s.c_str(), nullptr);
        }
        return true;
    }

    bool value(JsonValue &v, int depth)
    {
        // Depth is 0 at the root and grows by one per nested array or object, so at most 65 levels
        // are accepted.
        if (depth > 64)
            return fail("nesting too deep");
        skip_space();
        if (p >= end)
            return fail("unexpected end");
        switch (*p) {
        case '{': {
            v.kind = JsonValue::Object;
            p++;
            skip_space();
            // An empty object is handled before the loop, because the loop demands a member name
            // first.
            if (p < end && *p == '}') {
                p++;
                return true;
            }
            for (;;) {
                skip_space();
                if (p >= end || *p != '"')
                    return fail("expected member name");
                std::pair<std::string, JsonValue> m;
                if (!string(m.first))
                    return false;
                skip_space();
                if (p >= end || *p != ':')
                    return fail("expected ':'");
                p++;
                if (!value(m.second, depth + 1))
                    return false;
                v.members.push_back(std::move(m));
                skip_space();
                if (p < end && *p == ',') {
                    p++;
                    continue;
                }
                if (p < end && *p == '}') {
                    p++;
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        case '[': {
            v.kind = JsonValue::Array;
            p++;
            skip_space();
            if (p < end && *p == ']') {
                p++;
                return true;
            }
            for (;;) {
                // The element is appended first and then parsed in place; on failure it stays in
                // items, but the call reports false.
                v.items.emplace_back();
                if (!value(v.items.back(), depth + 1))
                    return false;
                skip_space();
                if (p < end && *p == ',') {
                    p++;
                    continue;
                }
                if (p < end && *p == ']') {
                    p++;
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        case '"': v.kind = JsonValue::String; return string(v.text);
        case 't':
            // The kind is set before the literal is checked; a failed check still returns false up
            // the chain.
            v.kind = JsonValue::Bool;
            v.boolean = true;
            return literal("true");
        case 'f':
            v.kind = JsonValue::Bool;
            v.boolean = false;
            return literal("false");
        case 'n': v.kind = JsonValue::Null; return literal("null");
        // Any other first character, a digit or '-' included, goes to number.
        default: return number(v);
        }
    }
};

} // namespace json_detail

// Parses the whole text; trailing non-space text is an error.
inline bool json_parse(const std::string &text, JsonValue &out, char *why, size_t why_size)
{
    // The parser points straight into text, so text must stay unchanged while parsing; the tree
    // keeps copies of the strings it needs.
    json_detail::Parser ps{text.data(), text.data(), text.data() + text.size(), why, why_size};
    // out is reset so nothing from an earlier use of it survives; on failure it holds whatever was
    // parsed before the error.
    out = JsonValue();
    if (!ps.value(out, 0))
        return false;
    ps.skip_space();
    // Only whitespace may follow the top-level value, e.g. "1 2" fails at byte 2.
    if (ps.p != ps.end)
        return ps.fail("text after the value");
    return true;
}

#endif
