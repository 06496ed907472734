/*
 * Checks which grabber ChooseGrabber picks for each environment, and whether it writes a warning.
 * A table of cases runs through one parameterized test that compares the kind and whether the
 * warning string came back non-empty.
 */
#include "capture/GrabberChoice.h"

#include <gtest/gtest.h>

namespace {

struct ChoiceCase {
    const char* name;
    GrabberEnvironment environment;
    GrabberKind expected;
    // In this table a warning is expected just for the unknown forced values, and the choice then
    // still follows the session.
    bool warns;
};

class GrabberChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(GrabberChoiceTable, FollowsTheSessionUnlessForced) {
    const ChoiceCase& c = GetParam();
    std::string warning;
    EXPECT_EQ(ChooseGrabber(c.environment, &warning), c.expected);
    // The warning is streamed into the failure message, so unexpected text shows what was said.
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, GrabberChoiceTable,
    testing::Values(
        ChoiceCase{"X11Session", {"", "", "x11"}, GrabberKind::X11, false},
        ChoiceCase{"NoSessionType", {"", "", ""}, GrabberKind::X11, false},
        // Qt on Wayland or through XWayland: the compositor's session either way.
        ChoiceCase{"WaylandDisplay", {"", "wayland-0", ""}, GrabberKind::Portal, false},
        ChoiceCase{"WaylandSessionType", {"", "", "wayland"}, GrabberKind::Portal, false},
        ChoiceCase{"ForcedX11OnWayland", {"x11", "wayland-0", "wayland"}, GrabberKind::X11, false},
        ChoiceCase{"ForcedPortalOnX11", {"portal", "", "x11"}, GrabberKind::Portal, false},
        ChoiceCase{"UnknownValueFollowsTheSession",
                   {"pipewire", "wayland-1", ""},
                   GrabberKind::Portal,
                   true},
        ChoiceCase{"UnknownValueOnX11", {"X11", "", "x11"}, GrabberKind::X11, true}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

} // namespace
