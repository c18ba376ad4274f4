#pragma once

class QWidget;

namespace tellux {

// Asks the desktop to leave a window out of its task bar and pager. Call it before the window is shown
// (a window manager drops the request when a window is hidden). On an X11 desktop the window's
// _NET_WM_STATE gets SKIP_TASKBAR and SKIP_PAGER; elsewhere nothing happens.
void keepOutOfTaskBar(QWidget& window);

} // namespace tellux
