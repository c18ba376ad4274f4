#pragma once

namespace tellux {

// Lets accessibility tools see the main window's own controls for what they are: each command label as a
// button named for its command (a toggle checkable, checked while lit), whose press action gives the
// command; the video pictures and their covers as pictures with a description. Installing again does
// nothing.
void installAccessibility();

} // namespace tellux
