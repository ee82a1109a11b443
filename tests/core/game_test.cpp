// The start-up sequence every front end shares: a failed build's reason, the
// C text written on request (exactly what is compiled, never half a file),
// and the loader's reason passed on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/game.h"
#include "recomp/codemap.h"
#include "recomp/emit.h"
#include "tests/common/demo_board.h"
#include "tests/common/files.h"

namespace {

// game_build_reason passes the compiler's text on only when the build got as far as source text
// and that text is not empty; an empty text, or any text without source (the stale case), falls
// back to "out of memory".
TEST(Game, BuildFailureReason)
{
    struct Case {
        bool source;
        const char *compiler, *reason;
    } cases[] = {
        {true, "<string>:12: error: ';' expected", "<string>:12: error: ';' expected"},
        {true, "", "out of memory"},
        {false, "", "out of memory"},
        {false, "stale text", "out of memory"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(game_build_reason(c.source, c.compiler), c.reason) << c.source << " '" << c.compiler << "'";
}

// The file named by dump_c must match byte for byte the text recomp_generate_program makes from
// the loaded memory and code map, and no "<dump>.tmp" may be left beside it.
TEST(Game, DumpedCTextIsWhatIsCompiled)
{
    std::unique_ptr<Machine> m(new Machine());
    char why[GAME_ERROR_SIZE];
    ASSERT_TRUE(game_load_assets(m.get(), demo_board::asset_folder().c_str(), why, sizeof why)) << why;
    // The process id in the name keeps parallel runs of this test from sharing one file.
    std::string dump = testing::TempDir() + "game_dump_" + std::to_string((long)getpid()) + ".c";
    GameCodeOptions code = {};
    code.dump_c = dump.c_str();
    ASSERT_TRUE(game_build_code(m.get(), &code, why, sizeof why)) << why;

    // The returned text is on the heap and is freed by the caller.
    char *expected = recomp_generate_program(m->mem, &recomp_code_map, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(read_text_file(dump) == expected) << "the file holds the program's C text, byte for byte";
    free(expected);
    EXPECT_FALSE(std::filesystem::exists(dump + ".tmp"));
    std::filesystem::remove(dump);
}

TEST(Game, FailuresSayWhy)
{
    std::unique_ptr<Machine> m(new Machine());
    char why[GAME_ERROR_SIZE];
    // A folder under the test's temp directory that nothing creates, so game_open must fail and
    // name it.
    std::string missing = testing::TempDir() + "no_such_folder_" + std::to_string((long)getpid());

    GameCodeOptions code = {};
    EXPECT_FALSE(game_open(m.get(), missing.c_str(), &code, why, sizeof why));
    EXPECT_NE(std::string(why).find(missing), std::string::npos) << why;

    // A C text that cannot be written stops the build before compiling.
    ASSERT_TRUE(game_load_assets(m.get(), demo_board::asset_folder().c_str(), why, sizeof why)) << why;
    // The parent folder does not exist, so writing fails; the build must stop there, and the check
    // below shows the write did not create the folder.
    std::string unwritable = missing + "/game.c";
    code.dump_c = unwritable.c_str();
    EXPECT_FALSE(game_build_code(m.get(), &code, why, sizeof why));
    EXPECT_NE(std::string(why).find("could not write the C text: cannot write " + unwritable), std::string::npos)
        << why;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
