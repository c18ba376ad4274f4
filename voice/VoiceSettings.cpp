/*
 * Turns the voice settings into the text of their file and back: build always writes the section
 * header and the microphone line, and parse reads key=value lines in any order.
 */
#include "voice/VoiceSettings.h"

namespace tellux::voicesettings {

QByteArray build(const Values& values) {
    QByteArray text = QByteArray("[Voice]\r\nMicrophone=") + (values.microphoneOpen ? "on" : "off") + "\r\n";
    if (!values.input.isEmpty())
        text += "Input=" + values.input.toUtf8() + "\r\n";
    if (!values.output.isEmpty())
        text += "Output=" + values.output.toUtf8() + "\r\n";
    return text;
}

Values parse(const QStringList& lines) {
    Values values;
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // The section header and blank lines have no equals sign and are passed over.
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Keys match in any case, a later line wins over an earlier one, and any value but on,
        // such as 1, leaves the microphone off.
        if (key.compare(u"Microphone", Qt::CaseInsensitive) == 0)
            values.microphoneOpen = value.compare(u"on", Qt::CaseInsensitive) == 0;
        else if (key.compare(u"Input", Qt::CaseInsensitive) == 0)
            values.input = value;
        else if (key.compare(u"Output", Qt::CaseInsensitive) == 0)
            values.output = value;
    }
    return values;
}

} // namespace tellux::voicesettings
