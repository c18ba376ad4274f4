#include "capture/CaptureStatus.h"

#include "platform/Numbers.h"

#include <QLocale>
#include <cmath>

namespace tellux {

namespace {

// Blanks are spaces, as the status procedure's trimming knows them.
QStringView trimBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.sliced(start, end - start);
}

// A number in its shortest decimal form: "125", "12.5".
QString shortestDecimal(double value) {
    if (value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

CaptureStatusView captureStatus(QStringView text) {
    const QStringView t = trimBlanks(text);
    CaptureStatusView view;
    if (t.isEmpty())
        return view;
    if (!t.endsWith(u's')) {
        view.kind = CaptureStatusView::Kind::Text;
        view.text = t.toString();
        return view;
    }
    view.kind = CaptureStatusView::Kind::Progress;
    // Only the count: where the file really is, the status line says when it is saved (and the frame
    // count's tooltip all along).
    view.frames = QStringLiteral("Frames: %1").arg(shortestDecimal(leadingNumber(t)));
    const qsizetype bracket = t.indexOf(u')');
    const QStringView rest = bracket < 0 ? t : t.sliced(bracket + 1);
    view.time = elapsedText(wholePart(leadingNumber(rest)));
    return view;
}

QString elapsedText(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString progressText(quint64 frames, quint64 dropped, double seconds) {
    return QStringLiteral("%1 frames (%2 dropped) %3 s").arg(frames).arg(dropped).arg(seconds, 0, 'f', 2);
}

QString statusSentence(QString text) {
    if (text.endsWith(u's'))
        text += u'.';
    return text;
}

} // namespace tellux
