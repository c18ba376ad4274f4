#pragma once

class QString;
class QWidget;

namespace tellux {

class Label;

// Lets accessibility tools see the main window's own controls for what they are: each command label as a
// button named for its command (a toggle as a check box, checked while lit), whose press action gives the
// command; each slider as a slider whose value they can read and set; the video pictures and their covers
// as pictures with a description (the incoming one as one picture, whatever covers it); each label that
// shows a value named by what it is; the level meters with their level; and nothing of the pictures that
// only decorate. Installing again does nothing.
void installAccessibility();

// Names a label that shows a value (such as "143" or "0:00:00") by what it is: tools read "Red: 143".
void setValueName(Label& label, const QString& what);

// Leaves a picture that only decorates (a lit overlay, a drag strip, a knob's picture) out of what
// accessibility tools see.
void setDecorative(QWidget& picture);

} // namespace tellux
