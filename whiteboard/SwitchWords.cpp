/*
 * Splits one link read into the switch words at its front, the batch bytes between and the switch
 * words at its back. Both runs are cut to their last word, with the opposite word before it when
 * the run held a change.
 */
#include "whiteboard/SwitchWords.h"

#include <optional>

namespace tellux::board {

namespace {

// Keeps at most two words: a word equal to the run's last adds nothing, and a different one
// replaces the run with the old last word and itself, so On, Off, On gives Off, On.
void addToRun(std::vector<Switch>& run, Switch word) {
    if (run.empty())
        run = {word};
    else if (run.back() != word)
        run = {run.back(), word};
}

} // namespace

LinkRead splitRead(QByteArrayView read) {
    LinkRead parts;
    for (;;) {
        if (read.startsWith(kActivate)) {
            addToRun(parts.before, Switch::On);
            read = read.sliced(kActivate.size());
        } else if (read.startsWith(kDeactivate)) {
            addToRun(parts.before, Switch::Off);
            read = read.sliced(kDeactivate.size());
        } else {
            break;
        }
    }
    // Taken from the back, the run's last word comes first; the others only tell whether it changed.
    std::optional<Switch> last;
    bool changed = false;
    for (;;) {
        Switch word;
        if (read.endsWith(kActivate)) {
            word = Switch::On;
            read.chop(kActivate.size());
        } else if (read.endsWith(kDeactivate)) {
            word = Switch::Off;
            read.chop(kDeactivate.size());
        } else {
            break;
        }
        // A read ending On, Off, Off gives last Off and changed true, so after becomes On, Off.
        changed = changed || (last && word != *last);
        if (!last)
            last = word;
    }
    parts.batch = read;
    if (last) {
        if (changed)
            parts.after.push_back(*last == Switch::On ? Switch::Off : Switch::On);
        parts.after.push_back(*last);
    }
    return parts;
}

} // namespace tellux::board
