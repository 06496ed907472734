// Loaded only by tests/wayland/testbed-gnome into a throwaway headless shell.
const Main = imports.ui.main;

function init() {}

function leaveOverview() {
    Main.overview.hide();
}

function enable() {
    // The tests read window rectangles through org.gnome.Shell.Eval.
    global.context.unsafe_mode = true;
    if (Main.layoutManager._startingUp)
        Main.layoutManager.connect('startup-complete', leaveOverview);
    else
        leaveOverview();
}

function disable() {
    global.context.unsafe_mode = false;
}
