/*
 * Checks how MonitorPart::Find places one monitor's pixels in a captured picture, and how Cut
 * copies them out. Find takes the picture size, the layout's logical bounding box, the monitor's
 * logical rectangle and its device pixel ratio. It gives a source rectangle in picture pixels and
 * a target size, or nothing when the picture does not fit the layout. Cut takes that source from
 * the picture into an RGB32 image of the target size.
 */
#include "capture/MonitorPart.h"

#include <QColor>
#include <gtest/gtest.h>

namespace {

struct PartCase {
    const char* name;
    QSize picture;
    QRect layout;
    QRect monitor;
    double ratio;
    // Empty when Find must refuse, in which case the target is not checked.
    std::optional<QRect> source;
    QSize target;
};

class MonitorPartTable : public testing::TestWithParam<PartCase> {};

// The picture's scale is picture width over layout width. In ScaleOneBesideScaleTwo, 5120 / 2560 =
// 2, so the monitor at x 640 becomes source x 1280 with width 1920 * 2 = 3840. The target keeps
// 1920 x 1080 at the monitor's ratio 1.
TEST_P(MonitorPartTable, FindsTheMonitorByThePicturesScale) {
    const PartCase& c = GetParam();
    const std::optional<MonitorPart> part =
        MonitorPart::Find(c.picture, c.layout, c.monitor, c.ratio);
    ASSERT_EQ(part.has_value(), c.source.has_value());
    if (!part)
        return;
    EXPECT_EQ(part->source, *c.source);
    EXPECT_EQ(part->target, c.target);
}

// Offsets are taken from the layout's corner. In NegativeOrigin the layout starts at -1920, -1024,
// so the monitor at -1920, 0 lies at picture 0, 1024.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MonitorPartTable,
    testing::Values(
        PartCase{"OneMonitor",
                 {1920, 1080},
                 {0, 0, 1920, 1080},
                 {0, 0, 1920, 1080},
                 1.0,
                 QRect(0, 0, 1920, 1080),
                 {1920, 1080}},
        // 1920 x 1080 at scale 1 right of 1280 x 1024 at scale 2: the picture is at scale 2.
        PartCase{"ScaleOneBesideScaleTwo",
                 {5120, 2160},
                 {0, 0, 2560, 1080},
                 {640, 0, 1920, 1080},
                 1.0,
                 QRect(1280, 0, 3840, 2160),
                 {1920, 1080}},
        PartCase{"ScaleTwoBesideScaleOne",
                 {6400, 2160},
                 {0, 0, 3200, 1080},
                 {1920, 0, 1280, 800},
                 2.0,
                 QRect(3840, 0, 2560, 1600),
                 {2560, 1600}},
        // Layouts need not start at 0, 0; monitors below each other.
        PartCase{"NegativeOrigin",
                 {1920, 2104},
                 {-1920, -1024, 1920, 2104},
                 {-1920, 0, 1920, 1080},
                 1.0,
                 QRect(0, 1024, 1920, 1080),
                 {1920, 1080}},
        PartCase{"FractionalScale",
                 {2880, 1620},
                 {0, 0, 1920, 1080},
                 {0, 0, 1920, 1080},
                 1.5,
                 QRect(0, 0, 2880, 1620),
                 {2880, 1620}},
        PartCase{"PictureOfOneMonitorOnly",
                 {1920, 1080},
                 {0, 0, 3840, 1080},
                 {0, 0, 1920, 1080},
                 1.0,
                 std::nullopt,
                 {}},
        PartCase{"MonitorOutsideTheLayout",
                 {1920, 1080},
                 {0, 0, 1920, 1080},
                 {1920, 0, 1920, 1080},
                 1.0,
                 std::nullopt,
                 {}},
        PartCase{
            "EmptyPicture", {0, 0}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, std::nullopt, {}}),
    [](const testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

TEST(MonitorPartCut, CopiesPixelsOneToOneAndBlackensTransparency) {
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    picture.setPixel(2, 0, qRgb(10, 20, 30));
    picture.setPixel(3, 1, qRgb(200, 100, 50));
    // A 2 x 2 source into a 2 x 2 target is one to one, so cut (1, 0) is picture (3, 0), which was
    // left transparent and must come out opaque black.
    const MonitorPart part{QRect(2, 0, 2, 2), QSize(2, 2)};
    const QImage cut = part.Cut(picture);
    ASSERT_EQ(cut.size(), QSize(2, 2));
    EXPECT_EQ(cut.format(), QImage::Format_RGB32);
    EXPECT_EQ(cut.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(cut.pixel(1, 1), qRgb(200, 100, 50));
    EXPECT_EQ(cut.pixel(1, 0), qRgb(0, 0, 0)) << "a transparent pixel comes out black";
}

TEST(MonitorPartCut, AveragesWhenThePictureHasTwiceTheMonitorsScale) {
    // Each 2 x 2 block of the picture shows one monitor pixel.
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(qRgb(100, 100, 100));
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            picture.setPixel(x, y, qRgb(220, 40, 0));
    // The 4 x 2 source shrinks to 2 x 1, so each result pixel stands for a 2 x 2 block. Each block
    // has a single colour, so its average equals that colour exactly.
    const MonitorPart part{QRect(0, 0, 4, 2), QSize(2, 1)};
    const QImage cut = part.Cut(picture);
    ASSERT_EQ(cut.size(), QSize(2, 1));
    EXPECT_EQ(cut.pixel(0, 0), qRgb(100, 100, 100));
    EXPECT_EQ(cut.pixel(1, 0), qRgb(220, 40, 0));
}

} // namespace
