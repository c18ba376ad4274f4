/*
 * Checks, under the openbox window manager, that a terminal's full-screen backdrop behaves as one.
 * Desktop reads the desktop's view through an Xlib connection of its own. openbox is started once
 * for the whole case. The test then drives the terminal's commands and polls window states,
 * stacking and frame extents until they match or the wait runs out. Desktop is built with the test
 * object, so its display is already open when initTestCase checks it.
 */
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"

#include <QProcess>
#include <QtTest>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <vector>

using namespace tellux;

namespace {

// What a desktop knows of the windows, read over a connection of the test's own.
struct Desktop {
    // Opened on the display named by DISPLAY; stays null when none can be reached.
    Display* display = XOpenDisplay(nullptr);
    ~Desktop() {
        if (display)
            XCloseDisplay(display);
    }
    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    std::vector<unsigned long> property(Window window, const char* name, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        // Reads at most 1024 32-bit units from the start and leaves the property in place, so a
        // longer list would be cut short.
        if (XGetWindowProperty(display, window, atom(name), 0, 1024, False, type, &actual, &format, &count,
                               &after, &data) == Success &&
            data) {
            // Xlib hands 32-bit property data back as an array of long, so the cast matches; 8-
            // and 16-bit properties give an empty vector.
            if (format == 32)
                values.assign(reinterpret_cast<unsigned long*>(data),
                              reinterpret_cast<unsigned long*>(data) + count);
            XFree(data);
        }
        return values;
    }
    bool hasState(Window window, const char* state) const {
        const auto states = property(window, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), atom(state)) != states.end();
    }
    bool viewable(Window window) const {
        XWindowAttributes attributes = {};
        // IsViewable needs the window and every ancestor mapped, so a minimised window reads as
        // not viewable.
        return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }
    // Bottom to top.
    int stackingPlace(Window window) const {
        const auto stack = property(DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        const auto at = std::find(stack.begin(), stack.end(), window);
        // Gives -1 when the window is not in the stacking list, which isBackdrop rules out before
        // comparing places.
        return at == stack.end() ? -1 : static_cast<int>(at - stack.begin());
    }
    bool managed() const {
        // An EWMH window manager sets this on the root window once it runs; until then the list is
        // empty.
        return !property(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    }
    // What a task bar sends when the user clicks a window's entry.
    void activate(Window window) const {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager or task bar
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks so that the window manager, which redirects the root's
        // substructure, receives it.
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Nothing reads events on this connection, so the request is pushed out at once.
        XFlush(display);
    }
};

} // namespace

// The full-screen backdrop under a real window manager.
class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_desktop.display);
        // Started with its session-manager connection disabled.
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_manager.waitForStarted(10000), "the window manager openbox is needed");
        // The window manager needs time to take over the screen; checks made before that would see
        // unmanaged windows.
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop.managed(), 20000);
    }
    void cleanupTestCase() {
        m_manager.terminate();
        m_manager.waitForFinished(10000);
    }

    // Frameless, off the task bar, maximised and below the main window; after the minimise command
    // and a restore from the task bar, again and again, it is back in the same way.
    void theBackdropStaysABackdropThroughMinimiseAndRestore() {
        test::TestTerminal t(test::ownLoopback(), QSize(1280, 1024));
        Form1& f = t.terminal->form1();
        // RemotePort's signals stay blocked for the whole test.
        f.RemotePort->blockSignals(true);
        QVERIFY(t.terminal->start());
        Form2& backdrop = t.terminal->form2();
        const auto main = static_cast<Window>(f.winId());
        f.press(Command::FullScreen);
        // The backdrop's id is taken after the full-screen command, which is what brings the
        // backdrop up in this test.
        const auto back = static_cast<Window>(backdrop.winId());

        // Both windows shown; the backdrop kept off the task bar, kept below and maximised both
        // ways; and listed lower in the stacking order than the main window. A stacking place of
        // -1 fails the check.
        const auto isBackdrop = [&] {
            return m_desktop.viewable(back) && m_desktop.viewable(main) &&
                   m_desktop.hasState(back, "_NET_WM_STATE_SKIP_TASKBAR") &&
                   m_desktop.hasState(back, "_NET_WM_STATE_BELOW") &&
                   m_desktop.hasState(back, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                   m_desktop.hasState(back, "_NET_WM_STATE_MAXIMIZED_HORZ") &&
                   m_desktop.stackingPlace(back) >= 0 &&
                   m_desktop.stackingPlace(back) < m_desktop.stackingPlace(main);
        };
        QTRY_VERIFY_WITH_TIMEOUT(isBackdrop(), 20000);
        // Frame extents are left, right, top and bottom; all four 0 means the manager drew no
        // decoration.
        QCOMPARE(m_desktop.property(back, "_NET_FRAME_EXTENTS", XA_CARDINAL),
                 std::vector<unsigned long>({0, 0, 0, 0}));

        // Three rounds, so that a restore which works only once fails.
        for (int round = 0; round < 3; ++round) {
            f.press(Command::Minimize);
            // Minimise must hide the backdrop as well as the main window.
            QTRY_VERIFY_WITH_TIMEOUT(!m_desktop.viewable(main) && !m_desktop.viewable(back), 20000);
            // Only the main window is activated; the backdrop must come back with it.
            m_desktop.activate(main);
            QTRY_VERIFY_WITH_TIMEOUT(isBackdrop(), 20000);
            // Qt's own window state must agree with what the window manager shows.
            QVERIFY(!f.isMinimized());
        }
    }

private:
    Desktop m_desktop;
    QProcess m_manager;
};

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
