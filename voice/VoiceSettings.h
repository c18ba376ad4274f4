#pragma once

#include <QByteArray>
#include <QStringList>

namespace tellux::voicesettings {

// Voice.ini, beside Config.ini (whose nine lines stay as they are): the microphone as the user left it.
//
//   [Voice]
//   Microphone=on
//
// Lines end in CR LF. A missing file, line or value leaves the microphone off.
inline constexpr char kFileName[] = "Voice.ini";

struct Values {
    bool microphoneOpen = false;
    friend bool operator==(const Values&, const Values&) = default;
};

QByteArray build(const Values& values);
Values parse(const QStringList& lines);

} // namespace tellux::voicesettings
