/*
 * Reads the bed's description from environment variables once and answers questions about outputs
 * and windows by running shell commands: swaymsg JSON on sway, Shell.Eval JavaScript through gdbus
 * on GNOME. MakeInput picks VncInput on sway and MutterInput on GNOME, the latter only after the
 * shell confirms the pointer moved; MakeLayoutInput gives sway's virtual pointer over the whole
 * layout. Queries that cannot get an answer return empty values, and only the input makers throw
 * on purpose.
 */
#include "TestBed.h"

#include "MutterInput.h"
#include "VirtualPointerInput.h"
#include "VncInput.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace {

// An unset variable and an empty one both give an empty string.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rectangle of a sway tree node.
QRect RectOf(const nlohmann::json& node) {
    const auto& r = node.at("rect");
    return QRect(r.at("x").get<int>(), r.at("y").get<int>(), r.at("width").get<int>(),
                 r.at("height").get<int>());
}

// Depth-first through sway's tree for a visible window with this title.
std::optional<QRect> FindSwayWindow(const nlohmann::json& node, const std::string& title) {
    // Only nodes with a pid count as windows; the first match in depth-first order wins, tiled
    // children before floating ones at each level.
    if (node.value("name", "") == title && node.value("visible", false) && node.contains("pid"))
        return RectOf(node);
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (!node.contains(children))
            continue;
        for (const auto& child : node.at(children))
            if (auto found = FindSwayWindow(child, title))
                return found;
    }
    return std::nullopt;
}

void DescribeSwayNode(const nlohmann::json& node, const std::string& output, std::string& out) {
    // The output name is carried down the tree: an output node sets it and every node below
    // inherits it; the root starts with an empty name.
    const std::string here = node.value("type", "") == "output" ? node.value("name", "") : output;
    if (node.contains("pid")) {
        const QRect r = RectOf(node);
        out += "  \"" + node.value("name", "") + "\" on " + here + " at " + std::to_string(r.x()) +
               "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height()) +
               (node.value("fullscreen_mode", 0) ? " full screen" : "") +
               (node.value("visible", false) ? "" : " hidden") + "\n";
    }
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const auto& child : node.at(children))
                DescribeSwayNode(child, here, out);
}

// Single quotes in the script become '\'' so the whole script passes as one single-quoted shell
// word: it's becomes 'it'\''s'.
std::string GnomeEval(const std::string& script) {
    // The test-bed's extension allows Eval on the bed's shell.
    std::string quoted;
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string reply = TestBed::Run(
        "gdbus call --session --timeout 10 --dest org.gnome.Shell --object-path /org/gnome/Shell "
        "--method org.gnome.Shell.Eval '" +
        quoted + "'");
    // (true, 'result')
    const auto open = reply.find('\'');
    const auto close = reply.rfind('\'');
    if (reply.rfind("(true", 0) != 0 || open == std::string::npos || close <= open)
        return {};
    // The shell gives the value as JSON: a string in double quotes.
    std::string value = reply.substr(open + 1, close - open - 1);
    // Only the outer double quotes are stripped; escapes inside the string are left as they are.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace

const TestBed& TestBed::Current() {
    // Built once on first call, so environment changes after that are not seen.
    static const TestBed bed;
    return bed;
}

TestBed::TestBed()
    : name_(Variable("OCRSNAP_TESTBED")), vncSocket_(Variable("OCRSNAP_TESTBED_VNC")) {
    // A colon-separated list; empty entries are skipped, so "a::b" gives two pictures. An
    // unreadable file still adds a null image, keeping pictures_ and picturePaths_ aligned by
    // index.
    std::stringstream list(Variable("OCRSNAP_TESTBED_PICTURES"));
    std::string path;
    while (std::getline(list, path, ':')) {
        if (path.empty())
            continue;
        picturePaths_.push_back(path);
        pictures_.push_back(
            QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32));
    }
}

void TestBed::SetSwayDesktops(bool pictures) const {
    for (size_t i = 0; i < picturePaths_.size(); ++i) {
        // The i-th picture goes to the output HEADLESS-(i+1), so the outputs must carry those
        // names in the order of the list.
        const std::string output = "HEADLESS-" + std::to_string(i + 1);
        Run("swaymsg 'output " + output + " bg " +
            (pictures ? picturePaths_[i] + " fill" : std::string("#000000 solid_color")) +
            "' >/dev/null");
    }
}

std::unique_ptr<InputInjector> TestBed::MakeInput() const {
    if (IsSway())
        return std::make_unique<VncInput>(vncSocket_);
    if (IsGnome()) {
        // Mutter drops absolute moves until the recorded stream is fully set up, which on
        // a busy machine is a while after it was announced: the pointer goes to a point
        // away from the hot corner and the top bar until the shell reports it there.
        auto input = std::make_unique<MutterInput>();
        // The reply compared below is the text "960 700", so it must change together with this
        // point.
        const QPoint park(960, 700);
        const bool moved = WaitUntil(
            std::chrono::seconds(15),
            [&] {
                // The move is sent again on each poll because earlier moves may have been dropped.
                input->MoveTo(park);
                return GnomeEval("global.get_pointer().slice(0, 2).join(' ')") == "960 700";
            },
            std::chrono::milliseconds(250));
        if (!moved)
            throw std::runtime_error("Mutter remote desktop: the pointer does not move");
        return input;
    }
    throw std::runtime_error("not on a test-bed (run through tests/wayland/testbed-*)");
}

std::optional<QRect> TestBed::WindowRect(const std::string& title) const {
    if (IsSway()) {
        const std::string tree = Run("swaymsg -r -t get_tree");
        // Parsing without exceptions: output that is not JSON gives a discarded value and no
        // window.
        const auto json = nlohmann::json::parse(tree, nullptr, false);
        if (json.is_discarded())
            return std::nullopt;
        return FindSwayWindow(json, title);
    }
    if (IsGnome()) {
        std::string quotedTitle;
        // A double quote becomes \" so the title can sit inside the double-quoted JavaScript
        // literal; shell quoting is left to GnomeEval.
        for (char c : title)
            quotedTitle += c == '"' ? std::string("\\\"") : std::string(1, c);
        const std::string found =
            GnomeEval("global.get_window_actors().map(a => a.meta_window)"
                      ".filter(w => w.get_title() === \"" +
                      quotedTitle +
                      "\" && w.showing_on_its_workspace())"
                      ".map(w => { const r = w.frame_rect_to_client_rect(w.get_frame_rect());"
                      " return [r.x, r.y, r.width, r.height].join(' '); }).join(';')");
        int x, y, w, h;
        // Several matches are joined by ';' and only the first four numbers are read, so the first
        // match wins.
        if (std::sscanf(found.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4)
            return QRect(x, y, w, h);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QRect> TestBed::WaitForWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) const {
    std::optional<QRect> rect;
    WaitUntil(
        timeout, [&] { return (rect = WindowRect(title)).has_value(); },
        std::chrono::milliseconds(200));
    return rect;
}

namespace {

// sway's description of the output wayvnc serves.
nlohmann::json SwayInputOutput() {
    const auto outputs =
        nlohmann::json::parse(TestBed::Run("swaymsg -r -t get_outputs"), nullptr, false);
    // An unset variable means HEADLESS-1.
    std::string wanted = Variable("OCRSNAP_TESTBED_VNC_OUTPUT");
    if (wanted.empty())
        wanted = "HEADLESS-1";
    if (!outputs.is_discarded())
        for (const auto& output : outputs)
            if (output.value("name", "") == wanted)
                return output;
    // An empty object when the output is not found: callers then get scale 1.0 and an empty
    // rectangle.
    return nlohmann::json::object();
}

} // namespace

std::vector<TestBed::Output> TestBed::Outputs() const {
    std::vector<Output> found;
    // Not limited to sway: output that does not parse gives an empty list.
    const auto outputs =
        nlohmann::json::parse(TestBed::Run("swaymsg -r -t get_outputs"), nullptr, false);
    if (outputs.is_discarded())
        return found;
    for (const auto& output : outputs)
        if (output.contains("rect"))
            found.push_back({output.value("name", ""), RectOf(output), output.value("scale", 1.0)});
    return found;
}

QRect TestBed::LayoutBounds() const {
    QRect bounds;
    // Uniting with the starting null rectangle gives the first output's rectangle; 1920x1080 at
    // (0,0) and 1280x1024 at (1920,0) give 3200x1080 at (0,0).
    for (const Output& output : Outputs())
        bounds = bounds.united(output.rect);
    return bounds;
}

std::unique_ptr<InputInjector> TestBed::MakeLayoutInput(const std::string& pointerProgram) const {
    if (!IsSway())
        throw std::runtime_error("the virtual pointer is sway's");
    return std::make_unique<VirtualPointerInput>(pointerProgram, LayoutBounds(), vncSocket_);
}

namespace {

void CollectFullScreen(const nlohmann::json& node, const std::string& output,
                       std::vector<std::string>& found) {
    // One entry per visible full-screen window, so two such windows on one output give its name
    // twice.
    const std::string here = node.value("type", "") == "output" ? node.value("name", "") : output;
    if (node.contains("pid") && node.value("fullscreen_mode", 0) && node.value("visible", false))
        found.push_back(here);
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const auto& child : node.at(children))
                CollectFullScreen(child, here, found);
}

} // namespace

std::optional<QPoint> TestBed::GnomePointer() const {
    int x = 0, y = 0;
    // Needs both numbers from the shell; on sway, or with a reply that does not parse, there is no
    // point.
    if (IsGnome() && std::sscanf(GnomeEval("global.get_pointer().slice(0, 2).join(' ')").c_str(),
                                 "%d %d", &x, &y) == 2)
        return QPoint(x, y);
    return std::nullopt;
}

std::vector<std::string> TestBed::FullScreenOutputs() const {
    std::vector<std::string> found;
    if (!IsSway())
        return found;
    const auto json = nlohmann::json::parse(Run("swaymsg -r -t get_tree"), nullptr, false);
    if (!json.is_discarded())
        CollectFullScreen(json, "", found);
    return found;
}

double TestBed::InputScale() const {
    // A missing output gives the default scale 1.0; on GNOME the scale is always 1.0.
    return IsSway() ? SwayInputOutput().value("scale", 1.0) : 1.0;
}

QRect TestBed::InputMonitor() const {
    if (IsSway()) {
        const auto output = SwayInputOutput();
        return output.contains("rect") ? RectOf(output) : QRect();
    }
    if (IsGnome()) {
        const std::string found =
            GnomeEval("(() => { const r = global.display.get_monitor_geometry("
                      "global.display.get_primary_monitor()); return [r.x, r.y, r.width, "
                      "r.height].join(' '); })()");
        int x, y, w, h;
        if (std::sscanf(found.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4)
            return QRect(x, y, w, h);
    }
    return {};
}

bool TestBed::HasFullScreenWindow() const {
    // Relies on the " full screen" text that DescribeWindows writes for both compositors, so
    // changing that wording changes this result.
    return DescribeWindows().find(" full screen") != std::string::npos;
}

std::string TestBed::DescribeWindows() const {
    std::string out = "windows:\n";
    if (IsSway()) {
        const auto json = nlohmann::json::parse(Run("swaymsg -r -t get_tree"), nullptr, false);
        if (!json.is_discarded())
            DescribeSwayNode(json, "", out);
    } else if (IsGnome()) {
        // GNOME entries come on one line separated by "; ", unlike sway's one line per window.
        out +=
            GnomeEval("global.get_window_actors().map(a => { const w = a.meta_window;"
                      " const r = w.get_frame_rect(); return '  ' + w.get_title() + ' at ' +"
                      " [r.x, r.y, r.width, r.height].join(' ') + (w.is_fullscreen() ?"
                      " ' full screen' : '') + ' monitor ' + w.get_monitor() + '; '; }).join('')");
    }
    return out;
}

const QImage& TestBed::InputMonitorPicture() const {
    static const QImage none;
    size_t index = 0;
    const std::string output = Variable("OCRSNAP_TESTBED_VNC_OUTPUT");
    // "HEADLESS-3" gives index 2; on GNOME or with the variable unset the index stays 0, matching
    // the HEADLESS-1 default. A suffix that is not a number makes stoul throw.
    if (IsSway() && output.rfind("HEADLESS-", 0) == 0)
        index = std::stoul(output.substr(9)) - 1;
    // An index past the pictures gives the static empty image, so the returned reference stays
    // valid.
    return index < pictures_.size() ? pictures_[index] : none;
}

std::string TestBed::Clipboard() const {
    // sway hands a Wayland selection to X11 only while an X11 window has the focus; its
    // data-control protocol lets wl-paste read it at any time. Mutter bridges it always.
    if (IsSway())
        return Run("timeout 5 wl-paste --no-newline 2>/dev/null");
    return Run("timeout 5 xclip -selection clipboard -o 2>/dev/null");
}

std::string TestBed::Run(const std::string& command) {
    return CommandOutput(command);
}
