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

/* The window with its frame centred in the usable area, which may start
 * anywhere (a panel on the left or at the top, a second display); a window
 * larger than the area keeps its title bar in it. */
TEST(FirstWindow, CentredWithItsFrameInTheUsableArea)
{
    const WindowFrame none = {0, 0, 0, 0}, openbox = {20, 1, 5, 1};
    struct Case {
        WindowArea usable;
        int w, h;
        const WindowFrame *frame;
        int x, y;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1536, 1024, &none, 192, 28},
        {{0, 0, 1920, 1080}, 1536, 1024, &openbox, 192, 35},
        {{0, 0, 2560, 1440}, 1920, 1280, &openbox, 320, 87},
        {{0, 32, 1920, 1048}, 1152, 768, &openbox, 384, 179}, /* a panel at the top */
        {{1920, 0, 1280, 1024}, 1152, 768, &none, 1984, 128}, /* the second display */
        {{0, 0, 1280, 720}, 1536, 1024, &openbox, 1, 20},     /* larger than the area */
    };
    for (const Case &c : cases) {
        int x = -1, y = -1;
        first_window_centre(&c.usable, c.w, c.h, c.frame, &x, &y);
        EXPECT_EQ(x, c.x) << c.usable.w << "x" << c.usable.h << " window " << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.usable.w << "x" << c.usable.h << " window " << c.w << "x" << c.h;
    }
}

} // namespace
