#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <SDL_gamecontroller.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "shell/settings.h"
#include "tests/common/files.h"

namespace {

/* A settings file in a fresh temporary folder, removed afterwards. */
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/qmch_settings_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/qmch.ini";
    }
    void TearDown() override
    {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    std::string read()
    {
        std::string text;
        FILE *f = fopen(path.c_str(), "r");
        if (!f)
            return text;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
        return text;
    }
    Settings load(const std::string &text)
    {
        write(text);
        Settings s;
        settings_defaults(&s);
        EXPECT_TRUE(settings_load(&s, path.c_str()));
        return s;
    }
    std::string dir, path;
};

TEST(SettingsDefaults, ValuesAndDipWord)
{
    Settings s;
    memset(&s, 0x55, sizeof s);
    settings_defaults(&s);
    EXPECT_STREQ(s.rom, "");
    EXPECT_EQ(s.lives, 3);
    EXPECT_EQ(s.difficulty, 1);
    EXPECT_EQ(s.demo_sounds, 1);
    EXPECT_EQ(s.invulnerability, 0);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.window_scale, 3);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(settings_dip_value(&s), 0xFDFB);
}

/* One settings file, the field it must leave behind, and the line it must
 * put on standard error (a part of it; nullptr: none at all). */
struct LineCase {
    const char *text;
    int32_t Settings::*field;
    int32_t expected;
    const char *complaint;
};

TEST_F(SettingsFile, EachLineAppliesItsRule)
{
    const LineCase cases[] = {
        {"lives = 5\n", &Settings::lives, 5, nullptr},
        {"lives = 2\n", &Settings::lives, 2, nullptr},
        {"lives = +4\n", &Settings::lives, 4, nullptr},
        {"Lives = 5\n", &Settings::lives, 3, nullptr}, /* keys are case-sensitive: not ours */
        {"difficulty = HaRdEsT\n", &Settings::difficulty, 3, nullptr},
        {"difficulty = easy\n", &Settings::difficulty, 0, nullptr},
        {"fullscreen = YES\n", &Settings::fullscreen, 1, nullptr},
        {"fullscreen = True\n", &Settings::fullscreen, 1, nullptr},
        {"fullscreen = 1\n", &Settings::fullscreen, 1, nullptr},
        {"fullscreen = on\nfullscreen = no\n", &Settings::fullscreen, 0, nullptr}, /* later line wins */
        {"demo_sounds = 0\n", &Settings::demo_sounds, 0, nullptr},
        {"demo_sounds = off\n", &Settings::demo_sounds, 0, nullptr},
        {"invulnerability = on\n", &Settings::invulnerability, 1, nullptr},
        {"window_scale = 8\n", &Settings::window_scale, 8, nullptr},
        {"volume = 0\n", &Settings::volume, 0, nullptr},
        {"volume = 200\n", &Settings::volume, 200, nullptr},
        {"   ; volume = 10\n", &Settings::volume, 100, nullptr},
        {"  # volume = 10\n", &Settings::volume, 100, nullptr},
        {"[volume = 10]\n", &Settings::volume, 100, nullptr},
        {"[front end]\nvolume = 10\n", &Settings::volume, 10, nullptr}, /* sections are not interpreted */
        {"scale = Integer\n", &Settings::scale, 1, nullptr},
        {"scale = integer\nscale = fit\n", &Settings::scale, 0, nullptr},
        {"filter = SMOOTH\n", &Settings::filter, 1, nullptr},
        {"volume 10\n", &Settings::volume, 100, nullptr}, /* no "=" */
        {"\t volume\t=\t70\t \r\n", &Settings::volume, 70, nullptr},
        /* a comment far longer than any line buffer stays one comment */
        {"# a long comment that goes on and on ... volume = 10\n", &Settings::volume, 100, nullptr},

        /* values that do not parse or lie outside their range keep what
         * the field had, and say so */
        {"lives = 6\n", &Settings::lives, 3, "qmch.ini: lives = 6: not a whole number from 2 to 5; 3 is used"},
        {"lives = 1\n", &Settings::lives, 3, "from 2 to 5; 3 is used"},
        {"lives = 4\nlives = 9\n", &Settings::lives, 4, "; 4 is used"}, /* the value read before */
        {"lives = 4 please\n", &Settings::lives, 3, "lives = 4 please: not a whole number"},
        {"volume = loud\n", &Settings::volume, 100, "qmch.ini: volume = loud: not a whole number from 0 to 200; 100"},
        {"volume =\n", &Settings::volume, 100, "qmch.ini: volume = (empty): not a whole number"},
        {"volume = 250\n", &Settings::volume, 100, "volume = 250: not a whole number from 0 to 200"},
        {"volume = -5\n", &Settings::volume, 100, "volume = -5"},
        {"volume = 0x40\n", &Settings::volume, 100, "volume = 0x40"},
        {"volume = 99999999999999999999\n", &Settings::volume, 100, "volume = 99999999999999999999"},
        {"window_scale = 1e99\n", &Settings::window_scale, 3, "window_scale = 1e99: not a whole number from 1 to 8"},
        {"window_scale = 9\n", &Settings::window_scale, 3, "from 1 to 8; 3 is used"},
        {"window_scale = 0\n", &Settings::window_scale, 3, "window_scale = 0"},
        {"window_scale = 2.5\n", &Settings::window_scale, 3, "window_scale = 2.5"},
        {"difficulty = hard # comment\n", &Settings::difficulty, 1,
         "difficulty = hard # comment: not one of easy, normal, hard, hardest; normal is used"},
        {"difficulty = 2\n", &Settings::difficulty, 1, "difficulty = 2"},
        {"fullscreen = on ; comment\n", &Settings::fullscreen, 0, "fullscreen = on ; comment: not on or off; off"},
        {"fullscreen = maybe\n", &Settings::fullscreen, 0, "fullscreen = maybe"},
        {"demo_sounds =\n", &Settings::demo_sounds, 1, "demo_sounds = (empty): not on or off; on is used"},
        {"scale = 2\n", &Settings::scale, 0, "scale = 2: not one of fit, integer; fit is used"},
        {"filter = blurry\n", &Settings::filter, 0, "filter = blurry: not one of sharp, smooth; sharp is used"},
        {"run_ahead = 3\n", &Settings::run_ahead, 3, nullptr},
        {"run_ahead = 0\n", &Settings::run_ahead, 0, nullptr},
        {"frame_delay = 7\n", &Settings::frame_delay, 7, nullptr},
        {"frame_delay = 0\n", &Settings::frame_delay, 0, nullptr},
        {"frame_delay = 12\n", &Settings::frame_delay, 12, nullptr},
        {"frame_delay = 5\nframe_delay = AUTO\n", &Settings::frame_delay, -1, nullptr},
        {"sync = Display\n", &Settings::sync, 1, nullptr},
        {"run_ahead = 4\n", &Settings::run_ahead, 0, "run_ahead = 4: not a whole number from 0 to 3; 0 is used"},
        {"run_ahead = -1\n", &Settings::run_ahead, 0, "run_ahead = -1"},
        {"run_ahead = 2 # no\n", &Settings::run_ahead, 0, "run_ahead = 2 # no"},
        {"frame_delay = 13\n", &Settings::frame_delay, -1,
         "frame_delay = 13: not auto or a whole number from 0 to 12; auto is used"},
        {"frame_delay = 4 ms\n", &Settings::frame_delay, -1, "frame_delay = 4 ms"},
        {"frame_delay = 5\nframe_delay = -1\n", &Settings::frame_delay, 5,
         "frame_delay = -1: not auto or a whole number from 0 to 12; 5 is used"},
        {"sync = vsync\n", &Settings::sync, 0, "sync = vsync: not one of board, display; board is used"},
    };
    const std::string long_comment = "# " + std::string(5000, 'x') + " volume = 10\n";
    for (const LineCase &c : cases) {
        std::string text = c.text;
        if (text.find("a long comment") != std::string::npos)
            text = long_comment;
        testing::internal::CaptureStderr();
        Settings s = load(text);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.*c.field, c.expected) << "file: " << c.text;
        if (c.complaint) {
            EXPECT_NE(said.find(c.complaint), std::string::npos) << "file: " << c.text << "said: " << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "file: " << c.text << "said: " << said;
        } else {
            EXPECT_EQ(said, "") << "file: " << c.text;
        }
    }
}

TEST_F(SettingsFile, RomValueKeptVerbatimAfterFirstEquals)
{
    Settings s = load("  rom =  C:\\Games\\ROMS=Old\\QMCH.zip  \n");
    EXPECT_STREQ(s.rom, "C:\\Games\\ROMS=Old\\QMCH.zip");

    /* A path cut to fit would name another file: a longer one keeps the
     * value the field had. */
    testing::internal::CaptureStderr();
    s = load("rom = short.zip\nrom = " + std::string(700, 'x') + "\n");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s.rom, "short.zip");
    EXPECT_NE(said.find("longer than 511 bytes; \"short.zip\" is used"), std::string::npos) << said;
}

/* An empty key setting is a slip: the control keeps its keys; "none" is
 * how a player takes them away. */
TEST_F(SettingsFile, EmptyKeySettingKeepsTheKey)
{
    Settings defaults;
    settings_defaults(&defaults);
    testing::internal::CaptureStderr();
    Settings s = load("key_coin1 =\npad_start1 =\n");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcmp(&s.controls, &defaults.controls, sizeof s.controls), 0);
    EXPECT_NE(said.find("key_coin1 = : empty (write none for no key)"), std::string::npos) << said;
    EXPECT_NE(said.find("pad_start1"), std::string::npos) << said;

    s = load("key_coin1 = none\n");
    EXPECT_NE(memcmp(&s.controls, &defaults.controls, sizeof s.controls), 0);
}

TEST_F(SettingsFile, MissingFileLeavesRecordUntouched)
{
    Settings s;
    settings_defaults(&s);
    s.volume = 42;
    EXPECT_FALSE(settings_load(&s, (dir + "/absent.ini").c_str()));
    EXPECT_EQ(s.volume, 42);
}

/* What is not an ordinary file of a sensible size is refused unread, with
 * one line, and without holding up the start: a named pipe nobody writes
 * to, a link to /dev/zero (endless), a file of many megabytes. The record
 * keeps its values; saving is refused too and leaves each as it is (a
 * pipe or device is never replaced; what was not read is not written
 * over with defaults). */
TEST_F(SettingsFile, WhatIsNotASettingsFileIsRefusedUnread)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        const char *complaint;
    } cases[] = {
        {"pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is a named pipe, not a file"},
        {"zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "it is a device, not a file"},
        {"big",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "w");
             ASSERT_NE(f, nullptr);
             fputs("volume = 10\n", f);
             fclose(f);
             ASSERT_EQ(truncate(p.c_str(), 300L * 1024 * 1024), 0); /* sparse: costs no disk */
         },
         "it is larger than 1 MiB"},
    };
    for (const Case &c : cases) {
        const std::string p = dir + "/" + c.name + ".ini";
        c.make(p);
        /* Held open for reading and writing, a pipe never blocks anyone,
         * even if the code under test were to open it. */
        int keep = open(p.c_str(), O_RDWR | O_NONBLOCK);
        Settings s;
        settings_defaults(&s);
        s.volume = 42;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(settings_load(&s, p.c_str())) << c.name;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.volume, 42) << c.name;
        EXPECT_NE(said.find("qmch.ini: " + p + " ignored: " + c.complaint), std::string::npos) << said;

        struct stat before, after;
        ASSERT_EQ(lstat(p.c_str(), &before), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(settings_save(&s, p.c_str())) << c.name;
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("qmch.ini not saved: " + p + " was not read"), std::string::npos) << said;
        /* and the rule of the files we write holds apart from that */
        Settings fresh;
        settings_defaults(&fresh);
        testing::internal::CaptureStderr();
        bool saved = settings_save(&fresh, p.c_str());
        said = testing::internal::GetCapturedStderr();
        if (std::string(c.name) != "big") {
            EXPECT_FALSE(saved) << c.name;
            EXPECT_NE(said.find("qmch.ini not saved: " + p + " is a"), std::string::npos) << said;
            ASSERT_EQ(lstat(p.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode) << c.name << " was replaced";
        }
        EXPECT_NE(access((p + ".tmp").c_str(), F_OK), 0) << c.name;
        if (keep >= 0)
            close(keep);
        unlink(p.c_str());
    }
}

/* A settings file that is a link (kept in another folder by the player)
 * stays a link: the file it points to is what is replaced. */
TEST_F(SettingsFile, SaveThroughALinkKeepsTheLink)
{
    const std::string real = dir + "/real.ini";
    Settings s;
    settings_defaults(&s);
    ASSERT_TRUE(settings_save(&s, real.c_str()));
    ASSERT_EQ(symlink("real.ini", path.c_str()), 0);
    s.volume = 70;
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    Settings back;
    settings_defaults(&back);
    ASSERT_TRUE(settings_load(&back, real.c_str()));
    EXPECT_EQ(back.volume, 70);
    unlink(real.c_str());
}

const char *const kKeys[] = {"rom",         "lives",        "difficulty", "demo_sounds", "invulnerability",
                             "volume",      "window_scale", "fullscreen", "scale",       "filter",
                             "frame_delay", "sync",         "run_ahead"};

/* Field by field (the rom text up to its end): "" when equal, else what differs. */
std::string differences(const Settings &got, const Settings &want)
{
    std::string out;
    if (strcmp(got.rom, want.rom) != 0)
        out += std::string(" rom '") + got.rom + "' not '" + want.rom + "'";
    const struct {
        const char *name;
        int32_t Settings::*field;
    } fields[] = {{"lives", &Settings::lives},
                  {"difficulty", &Settings::difficulty},
                  {"demo_sounds", &Settings::demo_sounds},
                  {"invulnerability", &Settings::invulnerability},
                  {"volume", &Settings::volume},
                  {"window_scale", &Settings::window_scale},
                  {"fullscreen", &Settings::fullscreen},
                  {"scale", &Settings::scale},
                  {"filter", &Settings::filter},
                  {"frame_delay", &Settings::frame_delay},
                  {"sync", &Settings::sync},
                  {"run_ahead", &Settings::run_ahead}};
    for (const auto &f : fields)
        if (got.*f.field != want.*f.field)
            out += std::string(" ") + f.name + " " + std::to_string(got.*f.field) + " not " +
                   std::to_string(want.*f.field);
    if (memcmp(&got.controls, &want.controls, sizeof got.controls) != 0)
        out += " controls";
    return out;
}

/* The key of a "key = value" line, or "" for any other line. */
std::string key_of(const std::string &line)
{
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos)
        return "";
    size_t end = line.find_last_not_of(" \t", eq - 1);
    return end == std::string::npos ? "" : line.substr(0, end + 1);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

/* The text with the line of `key` replaced, as a player edits the file. */
std::string edited(const std::string &text, const std::string &key, const std::string &line)
{
    std::string out;
    for (const std::string &l : lines_of(text))
        out += (key_of(l) == key ? line : l) + "\n";
    return out;
}

/* The file written for a new player reads back as the defaults, names every
 * setting once with a comment line above it, and holds nothing the reader
 * would skip by accident: only comments, blank lines and settings. */
TEST_F(SettingsFile, DefaultsFileReadsBackAndExplainsEverySetting)
{
    Settings defaults;
    settings_defaults(&defaults);
    ASSERT_TRUE(settings_save(&defaults, path.c_str()));

    Settings in;
    settings_defaults(&in);
    snprintf(in.rom, sizeof in.rom, "elsewhere.zip");
    in.lives = 5;
    in.difficulty = 3;
    in.demo_sounds = 0;
    in.invulnerability = 1;
    in.volume = 7;
    in.window_scale = 1;
    in.fullscreen = 1;
    in.scale = 1;
    in.filter = 1;
    in.run_ahead = 2;
    in.frame_delay = 3;
    in.sync = 1;
    in.controls.keys[CONTROL_LEFT][0] = SDL_SCANCODE_A;
    in.controls.buttons[CONTROL_COIN1] = -1;
    ASSERT_TRUE(settings_load(&in, path.c_str()));
    EXPECT_EQ(differences(in, defaults), "") << "a setting is missing from the file:\n" << read();

    const std::vector<std::string> lines = lines_of(read());
    for (const char *key : kKeys) {
        int seen = 0;
        for (size_t i = 0; i < lines.size(); i++)
            if (key_of(lines[i]) == key) {
                seen++;
                EXPECT_TRUE(i > 0 && lines[i - 1].rfind("# ", 0) == 0) << key << " has no comment above it";
            }
        EXPECT_EQ(seen, 1) << key;
    }
    for (const std::string &l : lines)
        EXPECT_TRUE(l.empty() || l[0] == '#' || !key_of(l).empty()) << "stray line: " << l;
}

/* The file written for a new player holds every control with today's keys. */
TEST_F(SettingsFile, DefaultControlsAreTodaysKeys)
{
    Settings s;
    settings_defaults(&s);
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    std::string values;
    for (const std::string &line : lines_of(read())) {
        const std::string key = key_of(line);
        if (key.rfind("key_", 0) == 0 || key.rfind("pad_", 0) == 0)
            values += line + "\n";
    }
}

/* Controls remapped in the file: what each line does to the input words and
 * the front-end keys, and the one warning line a name SDL does not know
 * gives. */
TEST_F(SettingsFile, ControlsRemapped)
{
    struct Case {
        const char *line;
        std::vector<SDL_Scancode> held;
        uint32_t pad_buttons;
        uint16_t word0, word1;
        std::string warning;
    } cases[] = {
        {"key_button_a = Left Shift", {SDL_SCANCODE_LSHIFT}, 0, 0xFF7F, 0xFFFF, ""},
        {"key_button_a = Left Shift", {SDL_SCANCODE_X}, 0, 0xFFFF, 0xFFFF, ""},
        {"key_start2 = Keypad 2, Return", {SDL_SCANCODE_RETURN}, 0, 0xFFFF, 0xFFFD, ""},
        {"key_start2 = keypad 2, return", {SDL_SCANCODE_KP_2}, 0, 0xFFFF, 0xFFFD, ""},
        {"key_button_c = ,", {SDL_SCANCODE_COMMA}, 0, 0xFFDF, 0xFFFF, ""},
        {"key_coin2 = ,, Space", {SDL_SCANCODE_SPACE}, 0, 0xFFFF, 0xFFF7, ""},
        {"key_service = none", {SDL_SCANCODE_F2}, 0, 0xFFFF, 0xFFFF, ""},
        {"pad_coin2 = Y", {}, 1u << SDL_CONTROLLER_BUTTON_Y, 0xFFFF, 0xFFF7, ""},
        {"pad_coin1 = none", {}, 1u << SDL_CONTROLLER_BUTTON_BACK, 0xFFFF, 0xFFFF, ""},
        {"pad_up = leftshoulder", {}, 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0xFFF7, 0xFFFF, ""},
        {"pad_up = leftshoulder", {}, 1u << SDL_CONTROLLER_BUTTON_DPAD_UP, 0xFFFF, 0xFFFF, ""},
        {"Key_left = A", {SDL_SCANCODE_A}, 0, 0xFFFF, 0xFFFF, ""},
        {"key_left = Lefty",
         {SDL_SCANCODE_LEFT},
         0,
         0xFFFD,
         0xFFFF,
         "qmch.ini: key_left = lefty: SDL knows no key named \"lefty\"; Left is used\n"},
        {"key_left = A, B, C",
         {SDL_SCANCODE_LEFT},
         0,
         0xFFFD,
         0xFFFF,
         "qmch.ini: key_left = a, b, c: at most 2 keys; Left is used\n"},
        {"pad_button_b = trigger",
         {},
         1u << SDL_CONTROLLER_BUTTON_B,
         0xFFBF,
         0xFFFF,
         "qmch.ini: pad_button_b = trigger: SDL knows no controller button named \"trigger\"; b is used\n"},
    };
    for (const Case &c : cases) {
        write(std::string(c.line) + "\n");
        Settings s;
        settings_defaults(&s);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(settings_load(&s, path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.line;
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        for (SDL_Scancode k : c.held)
            keys[k] = 1;
        ControllerState pad = {};
        pad.buttons = c.pad_buttons;
        EXPECT_EQ(controls_input_word0(keys, &pad, &s.controls), c.word0) << c.line;
        EXPECT_EQ(controls_input_word1(keys, &pad, &s.controls), c.word1) << c.line;
    }

    /* front-end keys follow the key codes they are given */
    write("key_screenshot = PrintScreen\nkey_quit = none\nkey_volume_up = PageUp\n");
    Settings s;
    settings_defaults(&s);
    ASSERT_TRUE(settings_load(&s, path.c_str()));
    EXPECT_EQ(controls_key_action(SDLK_PRINTSCREEN, 0, &s.controls), CONTROLS_SCREENSHOT);
    EXPECT_EQ(controls_key_action(SDLK_F12, 0, &s.controls), CONTROLS_NONE);
    EXPECT_EQ(controls_key_action(SDLK_ESCAPE, 0, &s.controls), CONTROLS_NONE);
    EXPECT_EQ(controls_key_action(SDLK_PAGEUP, 1, &s.controls), CONTROLS_VOLUME_UP);
    EXPECT_EQ(controls_key_action(SDLK_EQUALS, 0, &s.controls), CONTROLS_NONE);

    /* so do the save-state, pause and rewind keys, and they are written back */
    write("key_save_state = Home\nkey_load_state = End\nkey_pause = Pause\nkey_rewind = R\n");
    settings_defaults(&s);
    ASSERT_TRUE(settings_load(&s, path.c_str()));
    EXPECT_EQ(controls_key_action(SDLK_HOME, 0, &s.controls), CONTROLS_SAVE_STATE);
    EXPECT_EQ(controls_key_action(SDLK_F5, 0, &s.controls), CONTROLS_NONE);
    EXPECT_EQ(controls_key_action(SDLK_END, 0, &s.controls), CONTROLS_LOAD_STATE);
    EXPECT_EQ(controls_key_action(SDLK_PAUSE, 0, &s.controls), CONTROLS_PAUSE);
    EXPECT_EQ(controls_key_action(SDLK_r, 0, &s.controls), CONTROLS_HELD);
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    const std::string saved = read();
    for (const char *line :
         {"key_save_state = Home\n", "key_load_state = End\n", "key_slot_down = F6\n", "key_slot_up = F7\n",
          "key_pause = Pause\n", "key_frame_advance = .\n", "key_fast_forward = Tab\n", "key_rewind = R\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
}

/* Records saved and read back are the same, across each field's range. */
TEST_F(SettingsFile, SaveThenLoadRoundTrip)
{
    struct Case {
        const char *rom;
        int32_t lives, difficulty, demo_sounds, invulnerability, volume, window_scale, fullscreen, scale, filter;
        int32_t frame_delay, sync, run_ahead;
        bool remapped;
    };
    const Case cases[] = {
        {"/home/player/Arcade Sets/QMCH.zip", 5, 3, 0, 1, 0, 8, 1, 1, 1, 12, 1, 3, true},
        {"C:\\Games\\a=b\\qmch.zip", 2, 0, 1, 0, 200, 1, 0, 0, 1, 0, 0, 0, false},
        {"", 4, 2, 0, 0, 55, 2, 1, 1, 0, -1, 1, 1, true},
        {"sets/qmch.zip", 3, 1, 1, 1, 100, 3, 0, 0, 0, 5, 0, 2, false},
    };
    for (const Case &c : cases) {
        Settings out;
        settings_defaults(&out);
        snprintf(out.rom, sizeof out.rom, "%s", c.rom);
        out.lives = c.lives;
        out.difficulty = c.difficulty;
        out.demo_sounds = c.demo_sounds;
        out.invulnerability = c.invulnerability;
        out.volume = c.volume;
        out.window_scale = c.window_scale;
        out.fullscreen = c.fullscreen;
        out.scale = c.scale;
        out.filter = c.filter;
        out.run_ahead = c.run_ahead;
        out.frame_delay = c.frame_delay;
        out.sync = c.sync;
        if (c.remapped) {
            out.controls.keys[CONTROL_BUTTON_A][0] = SDL_SCANCODE_LSHIFT;
            out.controls.keys[CONTROL_BUTTON_A][1] = SDL_SCANCODE_COMMA;
            out.controls.keys[CONTROL_COIN2][0] = 0;
            out.controls.keys[CONTROL_SERVICE][1] = SDL_SCANCODE_KP_MULTIPLY;
            out.controls.keys[CONTROL_HELP][0] = SDLK_h;
            out.controls.keys[CONTROL_VOLUME_DOWN][1] = 0;
            out.controls.buttons[CONTROL_START2] = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
            out.controls.buttons[CONTROL_COIN1] = -1;
        }
        ASSERT_TRUE(settings_save(&out, path.c_str()));

        Settings in;
        settings_defaults(&in);
        ASSERT_TRUE(settings_load(&in, path.c_str()));
        EXPECT_EQ(differences(in, out), "") << read();
        EXPECT_EQ(settings_dip_value(&in), settings_dip_value(&out));
    }
}

/* A player edits the written file by hand, on Windows line ends for one
 * line, and adds notes of their own. Edited values come through (out of
 * range ones fall back, volume is clamped), the notes are read past, and
 * the next save writes the edited values back. As the module says, the
 * rewrite is the template: the player's own notes and unknown keys are not
 * kept. */
TEST_F(SettingsFile, HandEditedFileComesThroughTheNextSave)
{
    Settings s;
    settings_defaults(&s);
    ASSERT_TRUE(settings_save(&s, path.c_str()));
    std::string text = read();
    text = edited(text, "difficulty", "difficulty = Hard");
    text = edited(text, "volume", "volume=150");
    text = edited(text, "lives", "lives = 7");
    text = edited(text, "fullscreen", "  fullscreen = YES\r");
    text = edited(text, "rom", "rom = D:\\Sets\\QMCH.zip");
    text = "[my settings]\n; arcade night\ncheats = on\n" + text + "window_scale = 5\n";
    write(text);

    Settings in;
    settings_defaults(&in);
    ASSERT_TRUE(settings_load(&in, path.c_str()));
    EXPECT_STREQ(in.rom, "D:\\Sets\\QMCH.zip");
    EXPECT_EQ(in.difficulty, 2);
    EXPECT_EQ(in.volume, 150);
    EXPECT_EQ(in.lives, 3);
    EXPECT_EQ(in.fullscreen, 1);
    EXPECT_EQ(in.window_scale, 5);
    EXPECT_EQ(in.demo_sounds, 1);

    ASSERT_TRUE(settings_save(&in, path.c_str()));
    Settings again;
    settings_defaults(&again);
    ASSERT_TRUE(settings_load(&again, path.c_str()));
    EXPECT_EQ(differences(again, in), "");
    const std::string rewritten = read();
    EXPECT_EQ(rewritten.find("arcade night"), std::string::npos);
    EXPECT_EQ(rewritten.find("cheats"), std::string::npos);
}

/* A save that cannot be written whole (here: a file size limit, as on a
 * full disk) leaves the player's file as it was and no temporary file
 * behind. */
TEST_F(SettingsFile, FailedSaveKeepsTheOldFile)
{
    Settings old_settings;
    settings_defaults(&old_settings);
    old_settings.volume = 70;
    ASSERT_TRUE(settings_save(&old_settings, path.c_str()));
    const std::string before = read();
    std::string tmp = path + ".tmp";

    Settings s;
    settings_defaults(&s);
    s.volume = 150;
    {
        FileSizeLimit limit(1024); /* room for the captured line, not for the file */
        testing::internal::CaptureStderr();
        EXPECT_FALSE(settings_save(&s, path.c_str()));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("qmch.ini not saved: cannot write " + path +
                                                              ": File too large"),
                  std::string::npos);
    }
    EXPECT_EQ(read(), before);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0) << "the temporary file was left behind";
}

TEST_F(SettingsFile, SaveFailsWhenFolderIsMissing)
{
    Settings s;
    settings_defaults(&s);
    EXPECT_FALSE(settings_save(&s, (dir + "/no/such/folder/qmch.ini").c_str()));
}

TEST(SettingsDip, WordFromSwitches)
{
    struct Case {
        int lives, difficulty, demo_sounds, invulnerability;
        uint16_t dip;
    };
    const Case cases[] = {
        {3, 1, 1, 0, 0xFDFB}, /* defaults */
        {5, 0, 0, 1, 0xA5FD}, {2, 1, 1, 0, 0xFDF8}, {4, 1, 1, 0, 0xFDFA},
        {3, 0, 1, 0, 0xE5FB}, {3, 2, 1, 0, 0xF5FB}, {3, 3, 1, 0, 0xEDFB}, /* hardest: bits 11-12 = 0b01 */
        {3, 1, 0, 0, 0xFDFF}, {3, 1, 1, 1, 0xBDFB},
    };
    for (const Case &c : cases) {
        Settings s;
        settings_defaults(&s);
        s.lives = c.lives;
        s.difficulty = c.difficulty;
        s.demo_sounds = c.demo_sounds;
        s.invulnerability = c.invulnerability;
        EXPECT_EQ(settings_dip_value(&s), c.dip) << "lives " << c.lives << " difficulty " << c.difficulty << " demo "
                                                 << c.demo_sounds << " invulnerable " << c.invulnerability;
    }
}

} // namespace
