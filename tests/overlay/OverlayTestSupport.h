#pragma once

// Helpers of the overlay tests: the running of a modal show with a script, and readable
// tracker values. The screen of known pixels, the payload's decoding and the test run in a
// child process are shared with other tests (support/TestPattern.h,
// support/PayloadPicture.h, support/ChildTest.h).

#include "overlay/TrackerGeometry.h"

#include <functional>
#include <ostream>

class TFrmCutPic;

// Shows the overlay modally and runs `script` inside the modal loop once the window is
// exposed. If the show has not ended after `timeoutMs`, it is closed and `timedOut` is
// set. Returns ShowModal's result.
int RunModal(TFrmCutPic& form, const std::function<void()>& script, bool* timedOut = nullptr,
             int timeoutMs = 15000);

// Readable values in test failures.
inline void PrintTo(const TrackerBounds& b, std::ostream* os) {
    *os << "{" << b.Left << ", " << b.Top << ", " << b.Width << " x " << b.Height << "}";
}
inline void PrintTo(const TrackerRect& r, std::ostream* os) {
    *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
inline void PrintTo(const Dot& d, std::ostream* os) {
    *os << "dot " << d.X << "," << d.Y;
}
inline void PrintTo(TTrackerZone zone, std::ostream* os) {
    *os << "zone " << int(zone);
}
