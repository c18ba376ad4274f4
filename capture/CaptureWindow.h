#pragma once

#include "capture/CaptureFacility.h"
#include "codec/DrawingSurface.h"

#include <QWidget>

namespace tellux {

// The capture window: a child of the main window that shows the newest preview picture at its own size,
// from its top-left corner; what does not fit is cut off, and where there is no picture it is black. The
// video stream copies from hDC() the pixels it shows.
class CaptureWindow final : public QWidget {
    Q_OBJECT

public:
    explicit CaptureWindow(QWidget* parent);

    void setPicture(PreviewPicture picture);
    const PreviewPicture& picture() const { return m_picture; }
    // The window's rectangle on the screen.
    QRect screenRect() const { return QRect(mapToGlobal(QPoint(0, 0)), size()); }
    // What the window shows, as a surface to copy from.
    const DrawingSurface* hDC() const { return &m_surface; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Surface final : public DrawingSurface {
    public:
        explicit Surface(const CaptureWindow& window) : m_window(window) {}
        QSize size() const override { return m_window.size(); }
        QImage read(const QRect& rect) const override;
        void write(const QPoint&, const QImage&) override {}

    private:
        const CaptureWindow& m_window;
    };

    PreviewPicture m_picture;
    // The picture as painted, made at the first paint after it came.
    QImage m_shown;
    bool m_shownStale = false;
    Surface m_surface{*this};
};

} // namespace tellux
