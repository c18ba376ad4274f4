#include "voice/VoiceSettings.h"

namespace tellux::voicesettings {

QByteArray build(const Values& values) {
    return QByteArray("[Voice]\r\nMicrophone=") + (values.microphoneOpen ? "on" : "off") + "\r\n";
}

Values parse(const QStringList& lines) {
    Values values;
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed().compare(u"Microphone", Qt::CaseInsensitive) != 0)
            continue;
        values.microphoneOpen = line.mid(equals + 1).trimmed().compare(u"on", Qt::CaseInsensitive) == 0;
    }
    return values;
}

} // namespace tellux::voicesettings
