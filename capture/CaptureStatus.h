#pragma once

#include <QString>
#include <QStringView>

namespace tellux {

// What the status procedure makes of one status text of the capture facility. A text ending in a lower-case
// "s" is a recording's progress ("125 frames (3 dropped) 12.48 s"): it sets the frame label and the time
// label. Any other text goes to the status label; a blank one is ignored.
struct CaptureStatusView {
    enum class Kind { Nothing, Progress, Text };
    Kind kind = Kind::Nothing;
    QString frames; // Progress: the frame label's caption
    QString time;   // Progress: the time label's caption
    QString text;   // Text: the status label's caption
};

CaptureStatusView captureStatus(QStringView text);

// An elapsed time as H:MM:SS ("0:00:12"), whatever the locale; hours go on past 23. Negative gives 0:00:00.
QString elapsedText(qint64 seconds);

// A recording's progress as the recorder reports it: "125 frames (3 dropped) 12.48 s".
QString progressText(quint64 frames, quint64 dropped, double seconds);

// A status text that is not progress, made safe from being read as progress: one that ends in a lower-case
// "s" gets a full stop.
QString statusSentence(QString text);

} // namespace tellux
