#pragma once

// Building GStreamer pipelines with every step checked: an element that cannot be made names itself and
// the package it comes with, a link that fails names both ends, and an error message becomes a sentence.

#include "platform/GstHandles.h"

#include <QString>
#include <initializer_list>

namespace tellux::gstbuild {

// "The GStreamer element "avimux" is missing (it comes with gstreamer1.0-plugins-good)".
QString missingElement(const char* factory);

// A new element of factory (owned, not floating), named name when given; null with *failure set when the
// factory is missing.
gsth::Element make(const char* factory, QString* failure, const char* name = nullptr);

// Links the elements in order; false with *failure naming the two that would not link.
bool link(std::initializer_list<GstElement*> chain, QString* failure);

// Adds the elements to bin (the bin takes a reference of its own; the handles keep theirs).
void add(GstElement* bin, std::initializer_list<GstElement*> elements);

// The text of an error or warning message: "what (element): details" for the log, and only "what" for
// the user.
struct MessageText {
    QString what;
    QString forLog;
};
MessageText messageText(GstMessage* message);

// A GStreamer name in a QString, freed.
QString text(gchar* owned);

} // namespace tellux::gstbuild
