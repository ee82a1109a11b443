/* The run's options taken out of the command line before the setup's. */
#include "shell/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The outcome of one run_options_take call: whether it succeeded, what it took, the arguments it
// left after the program name, and its problem text.
struct Parsed {
    bool ok;
    RunOptions run;
    std::vector<std::string> rest;
    std::string problem;
};

// Prepends a program name, as on a real command line, and builds a null-terminated argv of
// writable pointers into the strings of args, which run_options_take may shorten in place.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "qmch");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int argc = (int)args.size();
    Parsed p;
    char problem[256];
    p.ok = run_options_take(&argc, argv.data(), &p.run, problem, sizeof problem);
    p.problem = problem;
    // run_options_take compacts argv, so the first argc entries are what it left; entry 0 is the
    // program name and is skipped.
    for (int i = 1; i < argc; i++)
        p.rest.push_back(argv[i]);
    if (p.ok) {
        // After a successful take, the shortened argv must still end in a null pointer at
        // argv[argc].
        EXPECT_EQ(argv[argc], nullptr);
    }
    /* The values point into the arguments, which live in `args`: copy them. */
    static std::string record, play;
    record = p.run.record ? p.run.record : "";
    play = p.run.play ? p.run.play : "";
    p.run.record = p.run.record ? record.c_str() : nullptr;
    p.run.play = p.run.play ? play.c_str() : nullptr;
    return p;
}

} // namespace

TEST(RunOptions, TakesItsOwnAndLeavesTheRest)
{
    // The setup's arguments stay in their order; --record takes the next argument as its path,
    // even one with a blank, and --latency-report takes none.
    Parsed p = parse({"--setup", "qmch.zip", "--record", "a game.qrec", "--latency-report"});
    ASSERT_TRUE(p.ok) << p.problem;
    EXPECT_STREQ(p.run.record, "a game.qrec");
    EXPECT_EQ(p.run.play, nullptr);
    EXPECT_TRUE(p.run.latency_report);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"--setup", "qmch.zip"}));

    p = parse({"--play=old.qrec", "qmch.zip"});
    ASSERT_TRUE(p.ok) << p.problem;
    EXPECT_STREQ(p.run.play, "old.qrec");
    EXPECT_EQ(p.rest, (std::vector<std::string>{"qmch.zip"}));

    // The match is on the whole option name, so a longer name that starts with --record is not
    // taken.
    p = parse({"--recording", "x"}); /* not ours: left for the setup to refuse */
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"--recording", "x"}));
}

TEST(RunOptions, RefusesWhatCannotBeMeant)
{
    const struct {
        std::vector<std::string> args;
        const char *problem;
    } cases[] = {
        {{"--record"}, "--record needs the path of a recording"},
        {{"--play="}, "--play needs the path of a recording"},
        {{"--play", ""}, "--play needs the path of a recording"},
        {{"--play", "a", "--play", "b"}, "--play given twice"},
        {{"--record", "a", "--play", "b"}, "one at a time"},
    };
    // Every case must fail, and its problem text must contain the expected phrase somewhere, not
    // equal it.
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.problem;
        EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem;
    }
}
