// codemap: writes the recompiler's code map for a V30 program ROM.
//
//   codemap [ENTRIES] IMAGE OUTPUT.cpp     write the tables
//   codemap [ENTRIES] --check FILE IMAGE   compare FILE with what IMAGE gives
//                                          (exit 1 when it is stale)
// IMAGE is a 512 KB program ROM or a 1 MB address space. ENTRIES add code
// reached only through jump tables or other computed transfers:
//   --entry SSSS:OOOO     one entry point (hexadecimal)
//   --entries FILE        one SSSS:OOOO per line; '#' starts a comment
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_utf8.h"
#include "recomp/codemap_analysis.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: codemap [--entry SSSS:OOOO]... [--entries FILE] IMAGE OUTPUT.cpp\n"
                    "       codemap [--entry SSSS:OOOO]... [--entries FILE] --check FILE IMAGE\n");
    return 2;
}

bool parse_entry(const char *s, CodemapEntry *e)
{
    unsigned cs, ip;
    char tail;
    if (sscanf(s, "%x:%x%c", &cs, &ip, &tail) != 2 || cs > 0xFFFF || ip > 0xFFFF)
        return false;
    e->cs = (uint16_t)cs;
    e->ip = (uint16_t)ip;
    return true;
}

bool read_text(const char *path, std::string *out);

/* Entry points from a file: one SSSS:OOOO per line, '#' comments, blank lines. */
bool read_entries(const char *path, std::vector<CodemapEntry> *extra)
{
    std::string text;
    if (!read_text(path, &text)) {
        fprintf(stderr, "codemap: cannot read %s\n", path);
        return false;
    }
    size_t line_no = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        line_no++;
        line = line.substr(0, line.find('#'));
        size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
        if (a == std::string::npos)
            continue;
        CodemapEntry e;
        if (!parse_entry(line.substr(a, b - a + 1).c_str(), &e)) {
            fprintf(stderr, "codemap: %s line %zu: expected SSSS:OOOO in hexadecimal\n", path, line_no);
            return false;
        }
        extra->push_back(e);
    }
    return true;
}

bool read_text(const char *path, std::string *out)
{
    FILE *f = fopen_utf8(path, "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool write_text(const char *path, const std::string &text)
{
    char why[FILE_OUT_PATH_SIZE + 160];
    if (file_replace_utf8(path, text.data(), text.size(), FILE_OUT_STREAMS, why, sizeof why))
        return true;
    fprintf(stderr, "codemap: %s\n", why);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<CodemapEntry> extra;
    const char *check = nullptr;
    std::vector<const char *> args;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
            CodemapEntry e;
            if (!parse_entry(argv[++i], &e)) {
                fprintf(stderr, "codemap: bad entry \"%s\"; expected SSSS:OOOO in hexadecimal\n", argv[i]);
                return 2;
            }
            extra.push_back(e);
        } else if (strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
            if (!read_entries(argv[++i], &extra))
                return 2;
        } else if (strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            check = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return usage();
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != (check ? 1u : 2u))
        return usage();

    char err[512];
    std::vector<uint8_t> mem;
    CodemapResult map;
    if (!codemap_load_image(args[0], &mem, err, sizeof err) ||
        !codemap_analyze(mem.data(), extra, &map, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    std::string text = codemap_source(map, "the demo set's program ROM");

    if (check) {
        std::string old;
        if (!read_text(check, &old)) {
            fprintf(stderr, "codemap: cannot read %s\n", check);
            return 1;
        }
        if (old != text) {
            fprintf(stderr, "codemap: %s does not match the program ROM %s; run tools/refresh-codemap.sh\n", check,
                    args[0]);
            return 1;
        }
        printf("codemap: %s matches (%zu functions, %zu instructions, %u labelled)\n", check, map.funcs.size(),
               map.insns.size(), (unsigned)map.labels);
        return 0;
    }
    if (!write_text(args[1], text))
        return 1; /* the reason is on standard error */
    printf("codemap: wrote %s (%zu functions, %zu instructions, %u labelled)\n", args[1], map.funcs.size(),
           map.insns.size(), (unsigned)map.labels);
    return 0;
}
