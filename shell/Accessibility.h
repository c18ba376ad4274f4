#pragma once

class QWidget;

namespace tellux {

// Lets accessibility tools see the main window's own controls for what they are: each command label as a
// button named for its command (a toggle checkable, checked while lit), whose press action gives the
// command; each slider as a slider whose value they can read and set; the video pictures and their covers
// as pictures with a description; and nothing of the pictures that only decorate. Installing again does
// nothing.
void installAccessibility();

// Leaves a picture that only decorates (a lit overlay, a drag strip, a knob's picture) out of what
// accessibility tools see.
void setDecorative(QWidget& picture);

} // namespace tellux
