/* The picture in the window: no display detected, and where the picture
 * goes for each scaling setting. */
#include <gtest/gtest.h>

#include "shell/display.h"

namespace {

TEST(Display, MissingWhenOnlyAnInvisibleDriverWasFound)
{
    struct Case {
        const char *driver, *asked;
        bool missing;
    } cases[] = {
        {"x11", nullptr, false},           {"wayland", "x11", false},
        {"windows", nullptr, false},       {"offscreen", nullptr, true}, /* SDL's fallback without a screen */
        {"dummy", nullptr, true},          {"offscreen", "", true},
        {"offscreen", "x11", true},        /* asked for another, got this */
        {"offscreen", "offscreen", false}, /* asked for by name */
        {"dummy", "DUMMY", false},         {"dummy", "x11,dummy", false},
        {"dummy", "dummyx", true},         {nullptr, nullptr, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(display_missing(c.driver, c.asked), c.missing)
            << (c.driver ? c.driver : "(none)") << " asked " << (c.asked ? c.asked : "(nothing)");
}

TEST(Display, PictureRectForFitAndInteger)
{
    struct Case {
        int32_t w, h, mode;
        DisplayRect r;
    } cases[] = {
        {1152, 768, DISPLAY_SCALE_FIT, {0, 0, 1152, 768}},
        {1152, 768, DISPLAY_SCALE_INTEGER, {0, 0, 1152, 768}},
        /* 1280 x 1024: fit scales by 3.33 (uneven pixels), integer by 3 */
        {1280, 1024, DISPLAY_SCALE_FIT, {0, 85, 1280, 853}},
        {1280, 1024, DISPLAY_SCALE_INTEGER, {64, 128, 1152, 768}},
        /* 1920 x 1080: the height limits fit; integer takes 4 x 256 = 1024 */
        {1920, 1080, DISPLAY_SCALE_FIT, {150, 0, 1620, 1080}},
        {1920, 1080, DISPLAY_SCALE_INTEGER, {192, 28, 1536, 1024}},
        /* smaller than the picture: integer stays at 1 and is cropped evenly */
        {300, 200, DISPLAY_SCALE_INTEGER, {-42, -28, 384, 256}},
        {0, 768, DISPLAY_SCALE_FIT, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        DisplayRect r = display_picture_rect(c.w, c.h, c.mode);
        EXPECT_EQ(r.x, c.r.x) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.y, c.r.y) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.w, c.r.w) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.h, c.r.h) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

} // namespace
