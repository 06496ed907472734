// The arithmetic of a desktop of several monitors: where each monitor lies in the picture of
// a capture, how a rectangle in desktop coordinates is cut out of it, and how a point of a
// monitor's window becomes a desktop point. The layouts and picture sizes are those that
// X11 (one root window split into monitors), sway, GNOME and KDE were seen to give.
#include "capture/DesktopLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << " x " << s.height();
}
void PrintTo(const QPointF& p, std::ostream* os) {
    *os << "(" << p.x() << ", " << p.y() << ")";
}
void PrintTo(const DesktopLayout::Piece& p, std::ostream* os) {
    *os << "source ";
    PrintTo(p.source, os);
    *os << " to ";
    PrintTo(p.target, os);
}

namespace {

// A rectangle in desktop coordinates and how it is cut: the size of the result and its
// pieces (source in picture pixels, target in the result).
struct CropCase {
    QRect desktop;
    QSize size;
    std::vector<DesktopLayout::Piece> pieces;
};

// A point of the window over `monitor` and the desktop point it is.
struct PointCase {
    int monitor;
    QPointF local;
    QPointF desktop;
};

struct LayoutCase {
    const char* name;
    // Either a portal's picture over Qt's screens...
    QSize picture;
    std::vector<ScreenGeometry> screens;
    std::string primary;
    // ...or an X11 root window of this size with these RandR monitors.
    QSize root;
    std::vector<RootMonitor> rootMonitors;
    // The monitors' pixels in the picture, in the order of the screens (monitors).
    std::vector<QRect> parts;
    int primaryIndex = 0;
    QRect bounds; // in desktop coordinates
    std::vector<CropCase> crops;
    std::vector<PointCase> points;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

DesktopLayout LayoutOf(const LayoutCase& c) {
    if (!c.rootMonitors.empty())
        return DesktopLayout::FromRootMonitors(c.rootMonitors, c.root, c.screens, c.primary);
    const std::optional<DesktopLayout> layout =
        DesktopLayout::FromPortalPicture(c.picture, c.screens, c.primary);
    EXPECT_TRUE(layout.has_value()) << "the picture does not cover the layout";
    return layout.value_or(DesktopLayout());
}

class DesktopLayoutTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(DesktopLayoutTable, MonitorPartsCropsAndPoints) {
    const LayoutCase& c = GetParam();
    const DesktopLayout layout = LayoutOf(c);
    ASSERT_EQ(layout.monitors.size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i)
        EXPECT_EQ(layout.monitors[i].pixels, c.parts[i]) << "monitor " << i;
    EXPECT_EQ(layout.primary, c.primaryIndex);
    EXPECT_EQ(layout.Bounds(), c.bounds);

    for (const CropCase& crop : c.crops) {
        SCOPED_TRACE(testing::PrintToString(crop.desktop));
        const DesktopLayout::Crop planned = layout.PlanCrop(crop.desktop);
        EXPECT_EQ(planned.size, crop.size);
        EXPECT_EQ(planned.pieces, crop.pieces);
        // One piece, one to one, is a plain crop of the picture, and only that.
        const bool plain = crop.pieces.size() == 1 && crop.pieces[0].source.size() == crop.size;
        EXPECT_EQ(planned.IsPlain(), plain);
        EXPECT_EQ(layout.PixelsInsideOneMonitor(crop.desktop).has_value(), plain);
    }
    for (const PointCase& point : c.points) {
        SCOPED_TRACE(testing::PrintToString(point.local));
        const QPointF desktop = layout.FromWindowPoint(point.monitor, point.local);
        EXPECT_DOUBLE_EQ(desktop.x(), point.desktop.x());
        EXPECT_DOUBLE_EQ(desktop.y(), point.desktop.y());
    }
}

using Piece = DesktopLayout::Piece;

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopLayoutTable,
    testing::Values(
        // X11, one 6400 x 2160 root window split into a 2560 x 1440 monitor L at scale 1
        // and a 3840 x 2160 monitor R right of it, which Qt scales by 2: Qt puts R at its
        // pixel position with half its size.
        LayoutCase{
            "X11SideBySideScalesOneAndTwo",
            {},
            {{"L", {0, 0, 2560, 1440}}, {"R", {2560, 0, 1920, 1080}}},
            "L",
            {6400, 2160},
            {{"L", {0, 0, 2560, 1440}, true}, {"R", {2560, 0, 3840, 2160}, false}},
            {{0, 0, 2560, 1440}, {2560, 0, 3840, 2160}},
            0,
            {0, 0, 4480, 1440},
            {
                // Inside R: R's own pixels, one to one.
                {{2780, 200, 200, 150},
                 {400, 300},
                 {Piece{{3000, 400, 400, 300}, {0, 0, 400, 300}}}},
                // Inside L.
                {{100, 60, 160, 90}, {160, 90}, {Piece{{100, 60, 160, 90}, {0, 0, 160, 90}}}},
                // Across: at R's scale 2, L's part doubled.
                {{2300, 200, 380, 200},
                 {760, 400},
                 {Piece{{2300, 200, 260, 200}, {0, 0, 520, 400}},
                  Piece{{2560, 400, 240, 400}, {520, 0, 240, 400}}}},
                // Below R but on L's rows only: the rest of the result is black.
                {{2500, 1000, 200, 200},
                 {400, 400},
                 {Piece{{2500, 1000, 60, 200}, {0, 0, 120, 400}},
                  Piece{{2560, 2000, 280, 160}, {120, 0, 280, 160}}}},
            },
            {
                {1, {10, 20}, {2570, 20}},
                // A drag from L held on L's window while the pointer is on R: Qt gives L's
                // window point at L's scale, which is R's pixel 2800, 100.
                {0, {2800, 100}, {2680, 50}},
                // The other way: R's window at R's scale, the pointer back on L.
                {1, {-100, 30}, {2360, 60}},
            }},
        // The same monitors with R named primary: the desktop's (0, 0) is R's corner.
        LayoutCase{
            "X11PrimaryRightOfTheOther",
            {},
            {{"L", {0, 0, 2560, 1440}}, {"R", {2560, 0, 1920, 1080}}},
            "R",
            {6400, 2160},
            {{"L", {0, 0, 2560, 1440}, false}, {"R", {2560, 0, 3840, 2160}, true}},
            {{0, 0, 2560, 1440}, {2560, 0, 3840, 2160}},
            1,
            {-2560, 0, 4480, 1440},
            {{{220, 200, 200, 150}, {400, 300}, {Piece{{3000, 400, 400, 300}, {0, 0, 400, 300}}}}},
            {{1, {220, 200}, {220, 200}}, {0, {2800, 100}, {120, 50}}}},
        // sway: 1920 x 1080 at scale 1 left of 3840 x 2160 at scale 2; the portal's picture
        // is the bounding box at scale 2.
        LayoutCase{"SwayScalesOneAndTwo",
                   {7680, 2160},
                   {{"HEADLESS-1", {0, 0, 1920, 1080}}, {"HEADLESS-2", {1920, 0, 1920, 1080}}},
                   "HEADLESS-1",
                   {},
                   {},
                   {{0, 0, 3840, 2160}, {3840, 0, 3840, 2160}},
                   0,
                   {0, 0, 3840, 1080},
                   {{{100, 100, 50, 40}, {100, 80}, {Piece{{200, 200, 100, 80}, {0, 0, 100, 80}}}},
                    {{1900, 0, 40, 10},
                     {80, 20},
                     {Piece{{3800, 0, 40, 20}, {0, 0, 40, 20}},
                      Piece{{3840, 0, 40, 20}, {40, 0, 40, 20}}}}},
                   {{1, {5, 5}, {1925, 5}}, {0, {1930.5, 7}, {1930.5, 7}}}},
        // sway: the second output at scale 1.5 (2560 x 1440 in the layout) 300 lower; the
        // picture has the bounding box at 1.5.
        LayoutCase{
            "SwayScaleOneAndAHalfLower",
            {6720, 2610},
            {{"HEADLESS-1", {0, 0, 1920, 1080}}, {"HEADLESS-2", {1920, 300, 2560, 1440}}},
            "HEADLESS-1",
            {},
            {},
            {{0, 0, 2880, 1620}, {2880, 450, 3840, 2160}},
            0,
            {0, 0, 4480, 1740},
            {{{100, 100, 200, 100}, {300, 150}, {Piece{{150, 150, 300, 150}, {0, 0, 300, 150}}}},
             {{2001, 401, 101, 33}, {151, 49}, {Piece{{3002, 602, 151, 49}, {0, 0, 151, 49}}}},
             {{1800, 400, 300, 100},
              {450, 150},
              {Piece{{2700, 600, 180, 150}, {0, 0, 180, 150}},
               Piece{{2880, 600, 270, 150}, {180, 0, 270, 150}}}}},
            {{1, {10, 10}, {1930, 310}}, {1, {-10, 0}, {1910, 300}}}},
        // sway with a third output at a negative position: the desktop's (0, 0) stays at the
        // primary output, the third lies at negative desktop coordinates.
        LayoutCase{
            "SwayNegativeOrigin",
            {8640, 2610},
            {{"HEADLESS-1", {0, 0, 1920, 1080}},
             {"HEADLESS-2", {1920, 300, 2560, 1440}},
             {"HEADLESS-3", {-1280, 0, 1280, 720}}},
            "HEADLESS-1",
            {},
            {},
            {{1920, 0, 2880, 1620}, {4800, 450, 3840, 2160}, {0, 0, 1920, 1080}},
            0,
            {-1280, 0, 5760, 1740},
            {{{-1000, 100, 100, 50}, {150, 75}, {Piece{{420, 150, 150, 75}, {0, 0, 150, 75}}}},
             {{-100, 600, 200, 200},
              {300, 300},
              {Piece{{1920, 900, 150, 300}, {150, 0, 150, 300}},
               Piece{{1770, 900, 150, 180}, {0, 0, 150, 180}}}}},
            {{2, {100, 100}, {-1180, 100}}, {0, {-20, 50}, {-20, 50}}}},
        // Stacked monitors at one scale: a rectangle across them is two plain pieces.
        LayoutCase{"Stacked",
                   {1920, 2160},
                   {{"top", {0, 0, 1920, 1080}}, {"bottom", {0, 1080, 1920, 1080}}},
                   "bottom",
                   {},
                   {},
                   {{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}},
                   1,
                   {0, -1080, 1920, 2160},
                   {{{100, -80, 200, 200},
                     {200, 200},
                     {Piece{{100, 1000, 200, 80}, {0, 0, 200, 80}},
                      Piece{{100, 1080, 200, 120}, {0, 80, 200, 120}}}}},
                   {{0, {50, 1100}, {50, 20}}}},
        // GNOME with its logical layout: as sway, the picture at the largest scale.
        LayoutCase{
            "GnomeLogicalScaleOneAndAHalf",
            {6720, 2160},
            {{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 2560, 1440}}},
            "Meta-0",
            {},
            {},
            {{0, 0, 2880, 1620}, {2880, 0, 3840, 2160}},
            0,
            {0, 0, 4480, 1440},
            {{{2000, 100, 100, 100}, {150, 150}, {Piece{{3000, 150, 150, 150}, {0, 0, 150, 150}}}}},
            {}},
        // GNOME's physical layout (its default): Qt's layout is in pixels (the monitor at
        // scale 2 is 3840 x 2160 in it) and the picture holds them one to one.
        LayoutCase{
            "GnomePhysicalScalesOneAndTwo",
            {5760, 2160},
            {{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 3840, 2160}}},
            "Meta-0",
            {},
            {},
            {{0, 0, 1920, 1080}, {1920, 0, 3840, 2160}},
            0,
            {0, 0, 5760, 2160},
            {{{2000, 100, 300, 200}, {300, 200}, {Piece{{2000, 100, 300, 200}, {0, 0, 300, 200}}}}},
            {}},
        // KDE: two 1920 x 1080 outputs, the second at scale 2 (960 x 540 in the layout).
        LayoutCase{
            "KdeScalesOneAndTwo",
            {5760, 2160},
            {{"Virtual-0", {0, 0, 1920, 1080}}, {"Virtual-1", {1920, 0, 960, 540}}},
            "Virtual-0",
            {},
            {},
            {{0, 0, 3840, 2160}, {3840, 0, 1920, 1080}},
            0,
            {0, 0, 2880, 1080},
            {{{2000, 100, 100, 100}, {200, 200}, {Piece{{4000, 200, 200, 200}, {0, 0, 200, 200}}}}},
            {}},
        // One monitor: the overlay's client coordinates, the whole picture.
        LayoutCase{"OneMonitor",
                   {1920, 1080},
                   {{"HEADLESS-1", {0, 0, 1920, 1080}}},
                   "HEADLESS-1",
                   {},
                   {},
                   {{0, 0, 1920, 1080}},
                   0,
                   {0, 0, 1920, 1080},
                   {{{10, 20, 30, 40}, {30, 40}, {Piece{{10, 20, 30, 40}, {0, 0, 30, 40}}}}},
                   {{0, {10.75, 20.25}, {10.75, 20.25}}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(DesktopLayoutPortal, PictureThatDoesNotCoverTheLayoutIsRefused) {
    const std::vector<ScreenGeometry> two = {{"A", {0, 0, 1920, 1080}},
                                             {"B", {1920, 0, 1920, 1080}}};
    // One monitor's picture, a picture scaled differently across and down, no picture.
    EXPECT_FALSE(DesktopLayout::FromPortalPicture({1920, 1080}, two, "A"));
    EXPECT_FALSE(DesktopLayout::FromPortalPicture({3840, 2000}, two, "A"));
    EXPECT_FALSE(DesktopLayout::FromPortalPicture({0, 0}, two, "A"));
    EXPECT_FALSE(DesktopLayout::FromPortalPicture({1920, 1080}, {}, "A"));
    // A scaled layout's rounding to whole pixels is allowed.
    EXPECT_TRUE(DesktopLayout::FromPortalPicture({5760, 1621}, two, "A"));
}

TEST(DesktopLayoutRoot, MonitorsQtDoesNotKnowKeepTheirPixels) {
    // Qt names only L; RandR calls R primary, Qt's primary is unknown: RandR's counts.
    const DesktopLayout layout = DesktopLayout::FromRootMonitors(
        {{"L", {0, 0, 1000, 800}, false}, {"R", {1000, 0, 600, 800}, true}}, {1600, 800},
        {{"L", {0, 0, 500, 400}}}, "X");
    ASSERT_EQ(layout.monitors.size(), 2u);
    EXPECT_EQ(layout.monitors[0].logical, QRect(0, 0, 500, 400));
    EXPECT_EQ(layout.monitors[1].logical, QRect(1000, 0, 600, 800));
    EXPECT_EQ(layout.primary, 1);
    // No monitors: the root window at Qt's primary screen.
    const DesktopLayout root =
        DesktopLayout::FromRootMonitors({}, {1280, 1024}, {{"screen", {0, 0, 640, 512}}}, "screen");
    ASSERT_EQ(root.monitors.size(), 1u);
    EXPECT_EQ(root.monitors[0].logical, QRect(0, 0, 640, 512));
    EXPECT_EQ(root.monitors[0].pixels, QRect(0, 0, 1280, 1024));
    EXPECT_DOUBLE_EQ(root.monitors[0].ScaleX(), 2.0);
}

TEST(DesktopLayoutCompare, AnyChangeOfAMonitorIsAnotherLayout) {
    const DesktopLayout one = *DesktopLayout::FromPortalPicture(
        {3840, 1080}, {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1920, 1080}}}, "A");
    EXPECT_EQ(one,
              *DesktopLayout::FromPortalPicture(
                  {3840, 1080}, {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1920, 1080}}}, "A"));
    // Moved, rescaled, removed, another primary.
    EXPECT_NE(one,
              *DesktopLayout::FromPortalPicture(
                  {3840, 1180}, {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 100, 1920, 1080}}}, "A"));
    EXPECT_NE(one,
              *DesktopLayout::FromPortalPicture(
                  {7680, 2160}, {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1920, 1080}}}, "A"));
    EXPECT_NE(one,
              *DesktopLayout::FromPortalPicture({1920, 1080}, {{"A", {0, 0, 1920, 1080}}}, "A"));
    EXPECT_NE(one,
              *DesktopLayout::FromPortalPicture(
                  {3840, 1080}, {{"A", {0, 0, 1920, 1080}}, {"B", {1920, 0, 1920, 1080}}}, "B"));
}

} // namespace
