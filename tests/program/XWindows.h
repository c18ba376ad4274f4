#pragma once

#include <QtGlobal>
#include <X11/Xlib.h>

namespace tellux::test {

// The first window below root (root included) whose title is name; 0 when there is none.
inline Window findWindow(Display* display, Window root, const char* name) {
    char* title = nullptr;
    if (XFetchName(display, root, &title) && title) {
        const bool match = qstrcmp(title, name) == 0;
        XFree(title);
        if (match)
            return root;
    }
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findWindow(display, children[i], name);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace tellux::test
