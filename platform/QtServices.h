#pragma once

#include "platform/Services.h"

#include <QElapsedTimer>

namespace tellux {

// The real services on top of Qt Widgets.

class QtDialogs final : public Dialogs {
public:
    void message(const QString& text, const QString& title, MessageIcon icon) override;
    bool question(const QString& text, const QString& title) override;
    bool closableQuestion(const QString& text, const QString& title, QuestionCloser& closer) override;
    void requestAttention(QWidget& window) override;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() { m_timer.start(); }
    qint64 milliseconds() const override { return m_timer.elapsed(); }
    std::unique_ptr<Alarm> alarm(std::function<void()> wake) override;

private:
    QElapsedTimer m_timer;
};

class QtScreen final : public Screen {
public:
    QSize size() const override;
};

// Qt's own file dialog rather than the desktop's, so tests and desktop automation can drive it.
class QtFileChooser final : public FileChooser {
public:
    std::optional<OpenFileChoice> chooseFile(const OpenFileOptions& options) override;

    // A filter as the dialog takes it: the description as written, the patterns for the dialog in
    // parentheses (hidden from view). "*.*" is every file: on this system many have no dot.
    static QString nameFilter(const QString& description, const QString& pattern);
};

// The folder of the executable (symbolic links followed). A portable copy keeps all its files there.
QString executableFolder();

} // namespace tellux
