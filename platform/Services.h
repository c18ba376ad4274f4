#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace tellux {

// Each outside facility the terminal uses sits behind one small interface, so that tests can give a
// terminal fakes and two terminals can live in one process.

enum class MessageIcon { None, Stop, Exclamation, Information };

// Lets the one who asks a question take it back while it is shown, when what it asks about has gone: the
// box closes, and the question answers "no". The asker keeps it alive until the question returns.
class QuestionCloser {
public:
    // Closes the question if it is shown; a question asked with this closer afterwards never shows.
    void close() {
        m_closed = true;
        if (auto closeShown = std::exchange(m_closeShown, {}))
            closeShown();
    }
    bool isClosed() const { return m_closed; }
    // For the dialog service: how to close the question while it is shown; cleared once it is gone.
    void setCloseShown(std::function<void()> closeShown) { m_closeShown = std::move(closeShown); }

private:
    bool m_closed = false;
    std::function<void()> m_closeShown;
};

// Modal message boxes with one OK button, and yes/no questions.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void message(const QString& text, const QString& title, MessageIcon icon) = 0;
    // True for "yes".
    virtual bool question(const QString& text, const QString& title) = 0;
    // A question that closer can close while it is shown; false once closed. Services whose boxes cannot
    // be closed from outside ask an ordinary question.
    virtual bool closableQuestion(const QString& text, const QString& title, QuestionCloser& closer) {
        return !closer.isClosed() && question(text, title) && !closer.isClosed();
    }
    // Asks the desktop to draw the user's attention to a window that is not active (a flashing task-bar
    // entry, for example). Services without a desktop ignore it.
    virtual void requestAttention(QWidget&) {}
};

// Plays a named cue ("Beep", "Button", "Tick", "Chirp", "Unavail") and returns when it has sounded.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& wavPath) = 0;
};

// A wake-up measured on a Clock. Destroying it cancels it.
class Alarm {
public:
    virtual ~Alarm() = default;
    // Wakes once, on the event loop of the thread that made the alarm, when the clock has reached at; a
    // time already passed wakes on the loop's next pass. Setting it again moves the wake-up.
    virtual void setAt(qint64 at) = 0;
    virtual void cancel() = 0;
};

// Milliseconds from an arbitrary, steady origin.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 milliseconds() const = 0;
    // An alarm on this clock that calls wake.
    virtual std::unique_ptr<Alarm> alarm(std::function<void()> wake) = 0;
};

// Size of the whole screen in pixels (not just the area a task bar leaves free).
class Screen {
public:
    virtual ~Screen() = default;
    virtual QSize size() const = 0;
};

// What the open-file dialog is asked, in the terms of the classic common dialog.
struct OpenFileOptions {
    QString fileName; // shown in the name field
    // Description and pattern pairs; a pattern may list several, separated by ";" or blanks.
    QList<std::pair<QString, QString>> filters;
    int filterIndex = 1;   // 1-based: the filter shown first
    QString initialFolder; // empty: the dialog's own choice
    QString title;         // empty: the dialog's own caption
    QString defaultExtension;
    bool fileMustExist = false;
    bool allowMultiSelect = false;
    bool readOnly = false;
    bool hideReadOnly = false;
};

struct OpenFileChoice {
    QString path;        // the full path of the (first) chosen file
    int filterIndex = 1; // 1-based: the filter in use when it was chosen
    bool readOnly = false;
};

// The open-file dialog: the choice, or nothing when the user cancelled or the dialog failed.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<OpenFileChoice> chooseFile(const OpenFileOptions& options) = 0;
};

} // namespace tellux
