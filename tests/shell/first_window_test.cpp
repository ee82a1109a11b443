/* The first window's scale: the largest whole multiple of the picture that
 * fits the desktop's usable area with the window's frame, when the setting
 * is left at its default; the player's own choice otherwise. */
#include <gtest/gtest.h>

#include "shell/first_window.h"

namespace {

TEST(FirstWindow, LargestWholeMultipleThatFits)
{
    const WindowFrame windows10 = {31, 8, 8, 8}; /* title bar and borders at 100 % */
    const WindowFrame none = {0, 0, 0, 0};
    struct Case {
        const char *desktop;
        int setting, usable_w, usable_h;
        WindowFrame frame;
        int scale;
    } cases[] = {
        {"1366x768 with a 40-line task bar", 3, 1366, 728, windows10, 2},
        {"1366x768 without any frame still loses the task bar", 3, 1366, 728, none, 2},
        {"1920x1080", 3, 1920, 1040, windows10, 3},
        {"1920x1200", 3, 1920, 1160, windows10, 4},
        {"2560x1440", 3, 2560, 1400, windows10, 5},
        {"3840x2160 stops at the largest setting", 3, 3840, 2120, windows10, 8},
        {"exactly fits, frame included", 3, 4 * 384 + 16, 4 * 256 + 39, windows10, 4},
        {"one pixel short", 3, 4 * 384 + 16, 4 * 256 + 38, windows10, 3},
        {"a narrow portrait screen: the width decides", 3, 800, 1240, windows10, 2},
        {"smaller than one picture", 3, 320, 200, windows10, 1},
        {"usable area unknown", 3, 0, 0, windows10, 1},
        {"the player's own choice is kept", 5, 1366, 728, windows10, 5},
        {"also a small one", 1, 3840, 2120, windows10, 1},
        {"a value out of range is clamped", 12, 1366, 728, windows10, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(first_window_scale(c.setting, c.usable_w, c.usable_h, &c.frame), c.scale) << c.desktop;
}

} // namespace
