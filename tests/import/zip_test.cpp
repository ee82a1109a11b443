/* Zip reader: archives made by Info-ZIP and Python's zipfile, small
 * hand-built archives with one structural fault each, things at the path
 * that are no file, and an archive larger than 2 GiB. */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "import/rom_catalogue.h"
#include "import/zip.h"
#include "tests/import/import_fixture.h"

using fixture::Bytes;

namespace {

// Writes the low 16 bits of v little-endian at `at`. The vector must already hold two bytes there,
// because nothing is appended.
void put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
// Little-endian 32-bit write as two 16-bit halves, low half first, so b needs four bytes from
// `at`.
void put32(Bytes &b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// One archive member as the builders below lay it out. The archive records stored.size() as the
// compressed size and content's size and CRC as the uncompressed ones.
struct Member {
    std::string name;
    uint16_t method; /* 0 stored, 8 deflated */
    Bytes stored;    /* the bytes as they sit in the archive */
    Bytes content;   /* what they decode to */
};

/* A deflated member whose stream is one stored DEFLATE block. */
Member deflated(const std::string &name, const std::string &text)
{
    // Builds a raw DEFLATE stream of one stored block: a header byte with the final-block bit set
    // and type 00, then LEN and its one's complement NLEN, both little-endian, then the bytes. LEN
    // is 16 bits, so text must stay below 65536 bytes.
    Bytes content(text.begin(), text.end());
    uint16_t len = (uint16_t)content.size();
    Bytes stream = {0x01, (uint8_t)len, (uint8_t)(len >> 8), (uint8_t)~len, (uint8_t)(~len >> 8)};
    stream.insert(stream.end(), content.begin(), content.end());
    return {name, 8, stream, content};
}

// Method 0: the archive bytes are the content itself.
Member stored(const std::string &name, const std::string &text)
{
    Bytes content(text.begin(), text.end());
    return {name, 0, content, content};
}

/* A minimal zip with the offsets of its parts, for tests that break one. */
struct Archive {
    // The whole archive: local headers with their data, then the central directory, then the end
    // record and its comment.
    Bytes bytes;
    std::vector<size_t> local; /* local header of each member */
    std::vector<size_t> entry; /* central directory entry of each member */
    size_t eocd = 0;

    // Offsets used throughout the tests follow this layout. Local header (30 bytes): method at 8,
    // CRC at 14, compressed size at 18, size at 22, name length at 26, then the name and the data.
    // Directory entry (46 bytes): flags at 8, method at 10, CRC at 16, sizes at 20 and 24, name
    // length at 28, local offset at 42. End record (22 bytes): disk numbers at 4 and 6, entry
    // counts at 8 and 10, directory size at 12, directory offset at 16, comment length at 20.
    // Flags, times and extra fields stay zero.
    explicit Archive(const std::vector<Member> &members, const std::string &comment = "")
    {
        for (const Member &m : members) {
            local.push_back(bytes.size());
            Bytes h(30, 0);
            put32(h, 0, 0x04034B50);
            put16(h, 8, m.method);
            put32(h, 14, crc32(m.content.data(), m.content.size()));
            put32(h, 18, (uint32_t)m.stored.size());
            put32(h, 22, (uint32_t)m.content.size());
            put16(h, 26, (uint32_t)m.name.size());
            h.insert(h.end(), m.name.begin(), m.name.end());
            h.insert(h.end(), m.stored.begin(), m.stored.end());
            bytes.insert(bytes.end(), h.begin(), h.end());
        }
        // The directory starts right after the last member's data. Its offset and size go into the
        // end record.
        size_t cdir = bytes.size();
        for (size_t i = 0; i < members.size(); i++) {
            const Member &m = members[i];
            entry.push_back(bytes.size());
            Bytes e(46, 0);
            put32(e, 0, 0x02014B50);
            put16(e, 10, m.method);
            put32(e, 16, crc32(m.content.data(), m.content.size()));
            put32(e, 20, (uint32_t)m.stored.size());
            put32(e, 24, (uint32_t)m.content.size());
            put16(e, 28, (uint32_t)m.name.size());
            // Each entry points back to the local header recorded in the first loop, so local[i]
            // and entry[i] describe the same member.
            put32(e, 42, (uint32_t)local[i]);
            e.insert(e.end(), m.name.begin(), m.name.end());
            bytes.insert(bytes.end(), e.begin(), e.end());
        }
        eocd = bytes.size();
        Bytes r(22, 0);
        put32(r, 0, 0x06054B50);
        put16(r, 8, (uint32_t)members.size());
        put16(r, 10, (uint32_t)members.size());
        put32(r, 12, (uint32_t)(eocd - cdir));
        put32(r, 16, (uint32_t)cdir);
        put16(r, 20, (uint32_t)comment.size());
        bytes.insert(bytes.end(), r.begin(), r.end());
        bytes.insert(bytes.end(), comment.begin(), comment.end());
    }
};

/* Writes the bytes to a file, opens them and extracts `name`. */
struct Opened {
    fixture::TempDir dir;
    // za starts zeroed, and the destructor calls zip_close on it even when writing or opening
    // failed.
    ZipArchive za = {};
    bool ok = false;
    // Starts as "untouched" so a test can see whether zip_open wrote a reason. The damage tests
    // expect an empty string after a successful open.
    char reason[160] = "untouched";

    explicit Opened(const Bytes &bytes)
    {
        std::string path = dir / "test.zip";
        if (fixture::write_file(path, bytes))
            ok = zip_open(&za, path.c_str(), reason, sizeof reason);
    }
    ~Opened() { zip_close(&za); }

    int extract(const char *name, uint32_t size, uint32_t expected_crc, Bytes *out = nullptr)
    {
        // The buffer is one byte longer than asked and filled with 0xEE. If the last byte is still
        // 0xEE afterwards, zip_extract wrote no more than `size` bytes.
        Bytes buf(size + 1, 0xEE);
        int r = zip_extract(&za, name, buf.data(), size, expected_crc);
        EXPECT_EQ(buf[size], 0xEE) << name << ": wrote beyond the buffer";
        if (out)
            out->assign(buf.begin(), buf.begin() + size);
        return r;
    }
};

uint32_t crc_of(const std::string &text)
{
    return crc32((const uint8_t *)text.data(), text.size());
}

TEST(ZipReader, ResultTexts)
{
    // Indexed by result code, so the order must match the codes from ZIP_OK up to ZIP_ENCRYPTED.
    const char *expected[ZIP_RESULT_COUNT] = {
        "ok",      "missing",  "wrong size", "wrong CRC (a different dump or version)", "unsupported compression",
        "corrupt", "encrypted"};
    for (int i = 0; i < ZIP_RESULT_COUNT; i++)
        EXPECT_STREQ(zip_result_text[i], expected[i]);
}

TEST(ZipReader, OpenFindsTheEndRecord)
{
    // An archive with no members is just the 22-byte end record.
    Archive empty({});
    ASSERT_EQ(empty.bytes.size(), 22u);
    {
        Opened z(empty.bytes);
        ASSERT_TRUE(z.ok) << "a 22-byte empty archive is a zip";
        EXPECT_EQ(z.extract("mcu_prog.rom", 4, 0), ZIP_MISSING);
        // An empty name matches no member either.
        EXPECT_EQ(z.extract("", 0, 0), ZIP_MISSING);
    }
    // One byte short of an end record is not a zip.
    EXPECT_FALSE(Opened(Bytes(empty.bytes.begin(), empty.bytes.end() - 1)).ok) << "21 bytes";
    // 0x50 is the first signature byte, so the scan meets it everywhere but never a whole record.
    EXPECT_FALSE(Opened(Bytes(4096, 0x50)).ok) << "no end record";

    /* The largest comment still leaves the record in reach; one byte more does not. */
    Member m = stored("a.bin", "payload");
    // The comment length field holds at most 65535, so the record sits 65535 + 22 bytes from the
    // end, the farthest the search has to look.
    Archive longest({m}, std::string(65535, 'c'));
    {
        Opened z(longest.bytes);
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(z.extract("a.bin", 7, crc_of("payload")), ZIP_OK);
    }
    Bytes too_far = longest.bytes;
    // With one trailing byte beyond the maximal comment, the record lies outside the searched
    // range, so opening fails.
    too_far.push_back('c');
    EXPECT_FALSE(Opened(too_far).ok);

    /* Scanning backwards, the last record wins over a signature earlier on. */
    Archive two({m});
    // An empty archive's end record is put in front, so the file holds two end-record signatures.
    // Every offset in the second archive then moves by 22.
    Bytes stacked = empty.bytes;
    stacked.insert(stacked.end(), two.bytes.begin(), two.bytes.end());
    // Rewrites each entry's local header offset (field 42) to account for the 22 bytes in front.
    // Each local header here was at 0, so 22 is its new place.
    for (size_t e : two.entry)
        put32(stacked, e + empty.bytes.size() + 42, 22);
    // With no comment, the directory offset field of the last record is 6 bytes from the file's
    // end, and the directory has moved by 22.
    put32(stacked, stacked.size() - 6, (uint32_t)(two.entry[0] + 22));
    Opened z(stacked);
    ASSERT_TRUE(z.ok);
    // An expected CRC of 0 means no expectation, so only the member's own consistency decides.
    EXPECT_EQ(z.extract("a.bin", 7, 0), ZIP_OK);

    // Not zeroed first: after a failed open, the fields checked below must be cleared even with no
    // reason buffer.
    ZipArchive none;
    EXPECT_FALSE(zip_open(&none, "/nonexistent/qmch.zip", nullptr, 0));
    EXPECT_EQ(none.file, nullptr);
    EXPECT_EQ(none.directory, nullptr);
    EXPECT_EQ(none.size, 0u);
}

TEST(ZipReader, ExtractResults)
{
    Member bad_method = stored("shrunk.bin", "abcd");
    // Method 1 is valid in the directory but not decodable here, so extraction reports
    // ZIP_UNSUPPORTED.
    bad_method.method = 1;
    Member short_stream = deflated("short.bin", "abcdef");
    // The stream loses its last two data bytes, and the recorded compressed size shrinks with it.
    // The stream therefore ends early instead of running past the member.
    short_stream.stored.resize(short_stream.stored.size() - 2);
    Archive a({
        stored("first.bin", "stored text"),
        deflated("set/roms/Deep.Bin", "deflated text"),
        stored("win\\back.bin", "backslash"),
        stored("folder/", ""),
        stored("empty.bin", ""),
        bad_method,
        short_stream,
        stored("twice.bin", "first one"),
        stored("other/twice.bin", "second"),
        stored("\xc3\x89t\xc3\xa9.bin", "accents"),
    });
    Opened z(a.bytes);
    ASSERT_TRUE(z.ok);

    struct Case {
        const char *name;
        uint32_t size;
        uint32_t crc;
        int result;
        const char *content;
    } cases[] = {
        {"first.bin", 11, crc_of("stored text"), ZIP_OK, "stored text"},
        {"first.bin", 11, 0, ZIP_OK, "stored text"},
        {"FIRST.BIN", 11, 0, ZIP_OK, "stored text"},
        {"deep.bin", 13, crc_of("deflated text"), ZIP_OK, "deflated text"},
        {"back.bin", 9, 0, ZIP_OK, "backslash"},
        {"empty.bin", 0, 0, ZIP_OK, ""},
        {"roms", 0, 0, ZIP_MISSING, nullptr},
        {"folder", 0, 0, ZIP_MISSING, nullptr},
        {"first.bi", 11, 0, ZIP_MISSING, nullptr},
        {"\xc3\xa9t\xc3\xa9.bin", 7, 0, ZIP_MISSING, nullptr}, /* no folding beyond ASCII */
        {"\xc3\x89T\xc3\xa9.BIN", 7, 0, ZIP_OK, "accents"},
        {"first.bin", 12, 0, ZIP_WRONG_SIZE, nullptr},
        {"first.bin", 11, 0x12345678, ZIP_WRONG_CRC, nullptr},
        {"shrunk.bin", 4, 0, ZIP_UNSUPPORTED, nullptr},
        {"short.bin", 6, 0, ZIP_CORRUPT, nullptr},
        /* a name twice: the first copy that extracts cleanly, else the first copy's result */
        {"twice.bin", 9, 0, ZIP_OK, "first one"},
        {"twice.bin", 6, 0, ZIP_OK, "second"},
        {"twice.bin", 6, crc_of("second"), ZIP_OK, "second"},
        {"twice.bin", 9, crc_of("second"), ZIP_WRONG_CRC, nullptr},
        {"twice.bin", 7, 0, ZIP_WRONG_SIZE, nullptr},
    };
    for (const Case &c : cases) {
        Bytes out;
        EXPECT_EQ(z.extract(c.name, c.size, c.crc, &out), c.result) << c.name << " size " << c.size;
        if (c.content) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.content) << c.name;
        }
    }
}

const char *const DAMAGED_DIRECTORY =
    "Its central directory (the list of its members) is damaged. Copy or download the set again.";
const char *const SPLIT = "It is one part of a zip split over several files. Join the parts into one zip (for "
                          "example with \"zip -s 0 qmch.zip --out whole.zip\" in the folder of all parts) and "
                          "choose that.";

TEST(ZipReader, DamagedArchives)
{
    /* Each case breaks one thing in a good two-member archive (a.bin stored,
     * b.bin deflated) and names the results expected for one member, asked
     * without and with its expected CRC. */
    const std::vector<Member> members = {stored("a.bin", "alpha"), deflated("b.bin", "bravo bravo")};
    struct Case {
        const char *what;
        void (*damage)(Archive &);
        int result;          /* expected_crc 0 */
        int result_expected; /* with the member's real CRC */
        // Defaults to the deflated member, whose content "bravo bravo" is 11 bytes.
        const char *name = "b.bin";
        uint32_t size = 11;
    } cases[] = {
        {"intact", [](Archive &) {}, ZIP_OK, ZIP_OK},
        /* the data is the expected dump, so the recorded CRC is what broke */
        {"directory CRC wrong, data intact", [](Archive &a) { put32(a.bytes, a.entry[1] + 16, 0xDEADBEEF); },
         ZIP_CORRUPT, ZIP_CORRUPT},
        {"another dump: data and directory agree",
         [](Archive &a) {
             // 30 header bytes, 5 name bytes, then byte 2 of "alpha". The directory CRC is updated
             // to match, so the member is consistent and only the caller's expected CRC tells it
             // apart.
             a.bytes[a.local[0] + 30 + 5 + 2] = 'P';
             put32(a.bytes, a.entry[0] + 16, crc_of("alPha"));
         },
         ZIP_OK, ZIP_WRONG_CRC, "a.bin", 5},
        {"deflated data changed", [](Archive &a) { a.bytes[a.local[1] + 30 + 5 + 5] ^= 1; }, ZIP_CORRUPT, ZIP_CORRUPT},
        {"stored data changed", [](Archive &a) { a.bytes[a.local[0] + 30 + 5 + 2] ^= 1; }, ZIP_CORRUPT, ZIP_CORRUPT,
         "a.bin", 5},
        {"stored, compressed size differs", [](Archive &a) { put16(a.bytes, a.entry[1] + 10, 0); }, ZIP_CORRUPT,
         ZIP_CORRUPT},
        {"deflated stream makes fewer bytes", [](Archive &a) { put32(a.bytes, a.entry[1] + 24, 12); }, ZIP_CORRUPT,
         ZIP_CORRUPT, "b.bin", 12},
        {"local header signature", [](Archive &a) { a.bytes[a.local[1]] = 'X'; }, ZIP_CORRUPT, ZIP_CORRUPT},
        {"local header past the end",
         [](Archive &a) { put32(a.bytes, a.entry[1] + 42, (uint32_t)a.bytes.size() - 29); }, ZIP_CORRUPT, ZIP_CORRUPT},
        {"data past the end", [](Archive &a) { put32(a.bytes, a.entry[1] + 20, 0x7FFFFFF0); }, ZIP_CORRUPT,
         ZIP_CORRUPT},
        {"local name length past the end", [](Archive &a) { put16(a.bytes, a.local[1] + 26, 0xFFFF); }, ZIP_CORRUPT,
         ZIP_CORRUPT},
        {"no entries", [](Archive &a) { put16(a.bytes, a.eocd + 10, 0); }, ZIP_MISSING, ZIP_MISSING},
        /* general-purpose bit 0: whatever the data would give */
        {"encrypted, deflated", [](Archive &a) { put16(a.bytes, a.entry[1] + 8, 1); }, ZIP_ENCRYPTED, ZIP_ENCRYPTED},
        {"encrypted, stored with its 12-byte header",
         [](Archive &a) {
             // Flags 9 set bits 0 and 3. The compressed size becomes 5 content bytes plus the
             // 12-byte encryption header.
             put16(a.bytes, a.entry[0] + 8, 9);
             put32(a.bytes, a.entry[0] + 20, 17);
         },
         ZIP_ENCRYPTED, ZIP_ENCRYPTED, "a.bin", 5},
        {"Deflate64", [](Archive &a) { put16(a.bytes, a.entry[1] + 10, 9); }, ZIP_UNSUPPORTED, ZIP_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        // Each case damages a fresh archive. Opening must still succeed with an empty reason,
        // because these faults only show when a member is extracted.
        Archive a(members);
        c.damage(a);
        Opened z(a.bytes);
        ASSERT_TRUE(z.ok) << c.what << ": " << z.reason;
        EXPECT_STREQ(z.reason, "") << c.what;
        // Case names start with 'a' or 'b', which picks the member's real content for the CRC
        // passed in the second call.
        const std::string content = c.name[0] == 'a' ? "alpha" : "bravo bravo";
        EXPECT_EQ(z.extract(c.name, c.size, 0), c.result) << c.what;
        EXPECT_EQ(z.extract(c.name, c.size, crc_of(content)), c.result_expected) << c.what << " (with expected CRC)";
    }
}

TEST(ZipReader, DescribeNamesTheMethod)
{
    struct Case {
        uint16_t method;
        const char *text;
    } cases[] = {
        {9, "unsupported compression (Deflate64, method 9)"}, {12, "unsupported compression (BZIP2, method 12)"},
        {14, "unsupported compression (LZMA, method 14)"},    {93, "unsupported compression (Zstandard, method 93)"},
        {1, "unsupported compression (Shrink, method 1)"},    {77, "unsupported compression (method 77)"},
    };
    for (const Case &c : cases) {
        Archive a({stored("a.bin", "alpha")});
        // Only the directory's method field changes. The stored data stays as it is.
        put16(a.bytes, a.entry[0] + 10, c.method);
        Opened z(a.bytes);
        ASSERT_TRUE(z.ok);
        int r = z.extract("a.bin", 5, 0);
        ASSERT_EQ(r, ZIP_UNSUPPORTED) << c.method;
        char text[128];
        // zip_describe finds the method for ZIP_UNSUPPORTED from the named member's entry. Known
        // codes get a name, and any other code gets only its number.
        zip_describe(&z.za, "a.bin", r, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    /* every other code is its plain text; a small buffer gets a cut text */
    Archive a({stored("a.bin", "alpha")});
    Opened z(a.bytes);
    for (int r = 0; r < ZIP_RESULT_COUNT; r++) {
        if (r == ZIP_UNSUPPORTED)
            continue;
        char text[128];
        zip_describe(&z.za, "a.bin", r, text, sizeof text);
        EXPECT_STREQ(text, zip_result_text[r]);
    }
    char small[4];
    // A four-byte buffer takes three characters and the terminator.
    zip_describe(&z.za, "a.bin", ZIP_MISSING, small, sizeof small);
    EXPECT_STREQ(small, "mis");
}

/* What zip_open refuses, with the one sentence it gives. */
TEST(ZipReader, OpenRefusals)
{
    fixture::TempDir dir;
    const std::string fifo = dir / "qmch.zip.fifo";
    // Opening a FIFO for reading would wait for a writer, so this case checks that zip_open
    // reports it without waiting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir / "qmch.zip";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);

    const std::vector<Member> members = {stored("a.bin", "alpha"), deflated("b.bin", "bravo bravo")};
    struct Case {
        const char *what;
        std::function<std::string()> make; /* the path to open */
        // An empty reason means zip_open refused without a specific sentence.
        const char *reason;
    } cases[] = {
        {"a folder", [&] { return folder; }, "It is a folder, not a file."},
        {"a named pipe (must not block)", [&] { return fifo; }, "It is a named pipe, not a file."},
        {"a device", [] { return std::string("/dev/null"); }, "It is a device, not a file."},
        {"nothing there", [&] { return dir / "absent.zip"; }, "No such file or directory."},
        {"an empty file",
         [&] {
             // A zero-length file gets its own sentence, separate from the short and
             // signature-less files below.
             fixture::write_file(dir / "empty.zip", {});
             return dir / "empty.zip";
         },
         "The file is empty."},
        {"21 bytes",
         [&] {
             fixture::write_file(dir / "short.zip", Bytes(21, 'P'));
             return dir / "short.zip";
         },
         ""},
        {"no end record",
         [&] {
             // Larger than the 65535 + 22 bytes the end-record search covers, with no signature
             // anywhere.
             fixture::write_file(dir / "text.zip", Bytes(70000, 'x'));
             return dir / "text.zip";
         },
         ""},
        {"a zip cut short before its end record",
         [&] {
             Archive a(members);
             // Truncated at the second directory entry, so the end record is gone but zip
             // structures are still present, which zip_open reads as a cut-short file.
             a.bytes.resize(a.entry[1]);
             fixture::write_file(dir / "cut.zip", a.bytes);
             return dir / "cut.zip";
         },
         "Its end is missing: the file was cut short (an incomplete download or copy?)."},
        {"a 7-Zip archive",
         [&] {
             // The files start with the signatures of these formats and are padded to 300 bytes.
             Bytes b = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
             b.resize(300, 0);
             fixture::write_file(dir / "qmch.7z", b);
             return dir / "qmch.7z";
         },
         "It is a 7-Zip archive, not a zip file. Extract the ROM files from it and zip them (plain Deflate), or choose the set's .zip."},
        {"a RAR archive",
         [&] {
             Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 1, 0};
             b.resize(300, 0);
             fixture::write_file(dir / "qmch.rar", b);
             return dir / "qmch.rar";
         },
         "It is a RAR archive, not a zip file. Extract the ROM files from it and zip them (plain Deflate), or choose the set's .zip."},
        {"ZIP64 end record",
         [&] {
             Archive a(members);
             // 0xFFFF entries and an 0xFFFFFFFF offset are the markers saying the real values live
             // in ZIP64 records.
             put16(a.bytes, a.eocd + 10, 0xFFFF);
             put32(a.bytes, a.eocd + 16, 0xFFFFFFFF);
             fixture::write_file(dir / "z64.zip", a.bytes);
             return dir / "z64.zip";
         },
         "It is a ZIP64 archive, which this program cannot read. Zip the ROM files again as an ordinary zip (the set is far below the sizes that need ZIP64)."},
        {"directory entry signature",
         [&] {
             Archive a(members);
             a.bytes[a.entry[1]] = 'X';
             fixture::write_file(dir / "d.zip", a.bytes);
             return dir / "d.zip";
         },
         DAMAGED_DIRECTORY},
        {"directory name runs past the directory",
         [&] {
             Archive a(members);
             // A name length of 256 runs this last entry past the end of the directory.
             put16(a.bytes, a.entry[1] + 28, 0x100);
             fixture::write_file(dir / "d.zip", a.bytes);
             return dir / "d.zip";
         },
         DAMAGED_DIRECTORY},
        {"directory offset past the end",
         [&] {
             Archive a(members);
             put32(a.bytes, a.eocd + 16, 0x7FFFFFFF);
             fixture::write_file(dir / "d.zip", a.bytes);
             return dir / "d.zip";
         },
         DAMAGED_DIRECTORY},
        {"more entries counted than present",
         [&] {
             Archive a(members);
             // Three entries counted, but the directory holds two, so walking it runs into the end
             // record.
             put16(a.bytes, a.eocd + 10, 3);
             fixture::write_file(dir / "d.zip", a.bytes);
             return dir / "d.zip";
         },
         DAMAGED_DIRECTORY},
        {"directory size past the end record",
         [&] {
             Archive a(members);
             put32(a.bytes, a.eocd + 12, 0x10000);
             fixture::write_file(dir / "d.zip", a.bytes);
             return dir / "d.zip";
         },
         DAMAGED_DIRECTORY},
        {"the last part of a split archive",
         [&] {
             Archive a(members);
             // This disk is 2 and the directory starts on disk 1, and the directory offset points
             // beyond this file.
             put16(a.bytes, a.eocd + 4, 2);
             put16(a.bytes, a.eocd + 6, 1);
             put32(a.bytes, a.eocd + 16, 0x5000);
             fixture::write_file(dir / "split.zip", a.bytes);
             return dir / "split.zip";
         },
         SPLIT},
        {"a split archive's last part whose directory looks whole",
         [&] {
             Archive a(members);
             // Both disk numbers are 1 and the directory is intact, yet a nonzero disk number
             // alone makes it a split part.
             put16(a.bytes, a.eocd + 4, 1);
             put16(a.bytes, a.eocd + 6, 1);
             fixture::write_file(dir / "split.zip", a.bytes);
             return dir / "split.zip";
         },
         SPLIT},
        {"ZIP64 locator before a classic-looking end record",
         [&] {
             Archive a(members);
             Bytes locator(20, 0);
             put32(locator, 0, 0x07064B50);
             // The 20-byte ZIP64 locator goes right before the end record. The directory and its
             // offset are unchanged, so only the locator marks ZIP64.
             a.bytes.insert(a.bytes.begin() + (long)a.eocd, locator.begin(), locator.end());
             fixture::write_file(dir / "z64.zip", a.bytes);
             return dir / "z64.zip";
         },
         "It is a ZIP64 archive, which this program cannot read. Zip the ROM files again as an ordinary zip (the set is far below the sizes that need ZIP64)."},
    };
    for (const Case &c : cases) {
        std::string path = c.make();
        // Not zeroed: a failed open must leave file and directory null by itself.
        ZipArchive za;
        char reason[256] = "untouched";
        EXPECT_FALSE(zip_open(&za, path.c_str(), reason, sizeof reason)) << c.what;
        EXPECT_STREQ(reason, c.reason) << c.what;
        EXPECT_EQ(za.file, nullptr) << c.what;
        EXPECT_EQ(za.directory, nullptr) << c.what;
    }
}

/* An archive of more than 2 GiB whose first member is large and unrelated:
 * the wanted members are found and read, the rest is never touched. The big
 * member is a hole in a sparse file, so the test writes little. */
TEST(ZipReader, LargeArchiveWithAnUnrelatedMember)
{
    // 2300 MiB, 2,411,724,800 bytes: above 2 GiB but below 4 GiB, so every offset still fits the
    // 32-bit fields.
    const uint64_t gap = (uint64_t)2300 << 20;
    std::vector<Member> members;
    for (int r : {4, 17})
        members.push_back({rom_catalogue[r].name, 0, fixture::rom_member(r), fixture::rom_member(r)});
    Archive small(members);
    /* Shift the small archive's offsets behind a stored member of `gap` bytes. */
    const std::string big_name = "video/intro.mkv";
    // The big member's local header is 30 bytes plus its 15-byte name, so its data spans head to
    // base.
    const uint64_t head = 30 + big_name.size();
    const uint64_t base = head + gap;
    Bytes tail = small.bytes;
    for (size_t i = 0; i < small.entry.size(); i++)
        put32(tail, small.entry[i] + 42, (uint32_t)(base + small.local[i]));
    Bytes big_entry(46, 0);
    put32(big_entry, 0, 0x02014B50);
    // Method, flags and CRC stay zero: a stored member of gap bytes whose data is never read.
    put32(big_entry, 20, (uint32_t)gap);
    put32(big_entry, 24, (uint32_t)gap);
    put16(big_entry, 28, (uint32_t)big_name.size());
    big_entry.insert(big_entry.end(), big_name.begin(), big_name.end());
    size_t cdir = small.entry[0];
    // The big entry goes first in the directory, so the scan passes it before the wanted members.
    tail.insert(tail.begin() + cdir, big_entry.begin(), big_entry.end());
    // The end record moves by the inserted entry's length. Its counts, directory size and offset
    // are then rewritten to match.
    size_t eocd = small.eocd + big_entry.size();
    put16(tail, eocd + 8, (uint32_t)members.size() + 1);
    put16(tail, eocd + 10, (uint32_t)members.size() + 1);
    put32(tail, eocd + 12, (uint32_t)(eocd - cdir));
    put32(tail, eocd + 16, (uint32_t)(base + cdir));

    fixture::TempDir dir;
    std::string path = dir / "large.zip";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Bytes local(30, 0);
    put32(local, 0, 0x04034B50);
    put16(local, 26, (uint32_t)big_name.size());
    local.insert(local.end(), big_name.begin(), big_name.end());
    fwrite(local.data(), 1, local.size(), f);
    // Seeking past the end and writing the tail leaves a hole for the big member's data, so the
    // file is large but mostly unwritten. The off_t cast needs a 64-bit off_t.
    ASSERT_EQ(fseeko(f, (off_t)base, SEEK_SET), 0);
    fwrite(tail.data(), 1, tail.size(), f);
    ASSERT_EQ(fclose(f), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_GT((uint64_t)st.st_size, (uint64_t)2 << 30);

    ZipArchive za;
    char reason[160];
    ASSERT_TRUE(zip_open(&za, path.c_str(), reason, sizeof reason)) << reason;
    for (int r : {4, 17}) {
        const RomCatalogueEntry &e = rom_catalogue[r];
        Bytes out(e.size);
        EXPECT_EQ(zip_extract(&za, e.name, out.data(), e.size, e.crc32), ZIP_OK) << e.name;
        EXPECT_TRUE(out == fixture::rom_member(r)) << e.name;
    }
    Bytes one(1);
    // The directory gives the big member's size as gap, so a request for 1 byte is refused on
    // size.
    EXPECT_EQ(zip_extract(&za, "intro.mkv", one.data(), 1, 0), ZIP_WRONG_SIZE);
    zip_close(&za);
    remove(path.c_str());
}

/* Full ROM sets as real tools write them: every member must come out with
 * its catalogue size and CRC and the bytes it was made from. */
TEST(ZipReader, ArchivesMadeByTools)
{
    fixture::TempDir dir;
    const std::string roms = dir / "roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0777), 0);
    ASSERT_TRUE(fixture::write_rom_members(roms));
    /* mixed-case copies, and a folder tree inside the archive */
    const std::string mixed = dir / "mixed";
    const std::string tree = dir / "tree";
    // tree puts the ROMs under qmch/Roms, which checks matching by the last path component.
    ASSERT_EQ(fixture::run("mkdir -p '" + mixed + "' '" + tree + "/qmch/Roms' && cp '" + roms + "'/*.rom '" + tree +
                           "/qmch/Roms/'"),
              0);
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
        std::string name = rom_catalogue[r].name;
        // Upper-cases every other character starting at the first, for example "abc.rom" becomes
        // "AbC.RoM", which checks case-insensitive matching.
        for (size_t i = 0; i < name.size(); i += 2)
            name[i] = (char)toupper((unsigned char)name[i]);
        ASSERT_TRUE(fixture::write_file(mixed + "/" + name, fixture::rom_member(r)));
    }
    /* Info-ZIP keeps line breaks as CR LF: 648 lines of 101 bytes and 87 more
     * make a comment of exactly 65535 bytes. */
    std::string comment;
    for (int i = 0; i < 648; i++)
        comment += std::string(99, 'c') + "\n";
    comment += std::string(87, 'c');
    ASSERT_TRUE(fixture::write_text(dir / "comment.txt", comment));

    const std::string py = "python3 '" + fixture::fixture_script() + "' zip ";
    struct Tool {
        const char *what;
        std::string cmd;     /* makes out.zip in `dir` */
        // The result every member must give. The encrypted archives expect ZIP_ENCRYPTED for all
        // of them.
        int result = ZIP_OK; /* for every member */
    } tools[] = {
        {"zip -1", "cd '" + roms + "' && zip -q -1 ../out.zip *.rom"},
        {"zip -9", "cd '" + roms + "' && zip -q -9 ../out.zip *.rom"},
        {"zip -0", "cd '" + roms + "' && zip -q -0 ../out.zip *.rom"},
        {"zip, folders", "cd '" + tree + "' && zip -q -r ../out.zip qmch"},
        {"zip, mixed case", "cd '" + mixed + "' && zip -q ../out.zip *"},
        {"zip, comment",
         "cd '" + roms + "' && zip -q ../out.zip *.rom && echo 'Quillmarch ROM set' | zip -q -z ../out.zip"},
        {"zip, 65535-byte comment",
         "cd '" + roms + "' && zip -q ../out.zip *.rom && zip -q -z ../out.zip < ../comment.txt"},
        {"zipfile, deflated", py + "'" + dir.path + "/out.zip' deflated '" + roms + "'/*.rom"},
        {"zipfile, stored", py + "'" + dir.path + "/out.zip' stored '" + roms + "'/*.rom"},
        {"zip -P, encrypted", "cd '" + roms + "' && zip -q -P secret ../out.zip *.rom", ZIP_ENCRYPTED},
        {"zip -0 -P, encrypted and stored", "cd '" + roms + "' && zip -q -0 -P secret ../out.zip *.rom", ZIP_ENCRYPTED},
    };
    for (const Tool &t : tools) {
        std::string zip = dir / "out.zip";
        // Removed first because zip adds to an existing archive instead of replacing it.
        remove(zip.c_str());
        ASSERT_EQ(fixture::run(t.cmd), 0) << t.what;
        Bytes bytes = fixture::read_file(zip);
        if (std::string(t.what) == "zip, 65535-byte comment") {
            ASSERT_GT(bytes.size(), 22u + 65535u);
            // With a 65535-byte comment, the end record starts 65535 + 22 bytes from the end with
            // the signature byte 0x50. Its last two bytes hold the comment length little-endian.
            EXPECT_EQ(bytes[bytes.size() - 65535 - 22], 0x50) << "the comment is not 65535 bytes long";
            EXPECT_EQ(bytes[bytes.size() - 65535 - 2] | (bytes[bytes.size() - 65535 - 1] << 8), 65535);
        }
        ZipArchive za;
        // No reason buffer is passed, a null pointer with size 0.
        ASSERT_TRUE(zip_open(&za, zip.c_str(), nullptr, 0)) << t.what;
        for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
            const RomCatalogueEntry &e = rom_catalogue[r];
            Bytes expected = fixture::rom_member(r);
            Bytes out(e.size);
            EXPECT_EQ(zip_extract(&za, e.name, out.data(), e.size, crc32(expected.data(), expected.size())), t.result)
                << t.what << ": " << e.name;
            if (t.result == ZIP_OK) {
                EXPECT_TRUE(out == expected) << t.what << ": " << e.name << " differs";
            }
        }
        zip_close(&za);
    }
}

} // namespace
