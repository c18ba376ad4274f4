#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tellux::voicesettings {

// Voice.ini, beside Config.ini (whose nine lines stay as they are): the microphone as the user left it,
// and the sound devices the user chose for calls.
//
//   [Voice]
//   Microphone=on
//   Input=alsa_input.usb-0d8c_USB_Headset-00.mono-fallback
//   Output=alsa_output.pci-0000_00_1f.3.analog-stereo
//
// Lines end in CR LF. A missing file, line or value leaves the microphone off; Input and Output are
// written only when the user chose a device, and a missing or empty one follows the desktop's default.
inline constexpr char kFileName[] = "Voice.ini";

struct Values {
    bool microphoneOpen = false;
    QString input; // the device's id, as the voice facility names it
    QString output;
    friend bool operator==(const Values&, const Values&) = default;
};

QByteArray build(const Values& values);
Values parse(const QStringList& lines);

} // namespace tellux::voicesettings
