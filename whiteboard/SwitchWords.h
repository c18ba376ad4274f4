#pragma once

// The switch messages of the whiteboard link, sent as plain ASCII with nothing around them:
//   "Activate"     the sender switched its whiteboard on
//   "Deactivate"   the sender switched it off
// Everything else on the link is a compressed batch. A batch always begins with the byte 0x03 (its first
// code is a digit of the colour prefix), so a switch word that one read joins to a batch, or to another
// switch word, is told apart at either end of the read.

#include <QByteArrayView>
#include <vector>

namespace tellux::board {

inline constexpr QByteArrayView kActivate = "Activate";
inline constexpr QByteArrayView kDeactivate = "Deactivate";

enum class Switch : bool { Off, On };

// One read of the whiteboard link, taken apart: the switch words at its start, the batch between, the
// switch words at its end.
//
// A run of switch words ends in the state its last word asks for, and at most one change away and back
// can show on the way; so each run is cut to its last word, with the opposite word before it when the run
// held one. A peer flooding the link with words costs one or two switches a read.
struct LinkRead {
    std::vector<Switch> before;
    QByteArrayView batch;
    std::vector<Switch> after;
};

LinkRead splitRead(QByteArrayView read);

} // namespace tellux::board
