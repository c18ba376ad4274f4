#pragma once

#include "voice/VoiceFacility.h"

#include <QDialog>

class QComboBox;

namespace tellux {

// Which microphone and which output calls use: each list starts with the desktop's default, which follows
// the desktop when its default changes, then the devices there are now. The choice is read once exec()
// has returned.
class SoundDeviceDialog final : public QDialog {
    Q_OBJECT

public:
    SoundDeviceDialog(VoiceFacility& voice, QWidget* parent = nullptr);

    QString microphone() const;
    QString output() const;

    static QString title() { return QStringLiteral("Sound devices"); }
    static QString defaultEntry() { return QStringLiteral("The desktop's default"); }

    QComboBox* microphoneBox = nullptr;
    QComboBox* outputBox = nullptr;
};

} // namespace tellux
