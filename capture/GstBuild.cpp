/*
 * Helpers for building GStreamer pipelines whose failures become readable sentences. make() and
 * link() fill *failure only when they are given one. missingElement() adds the Debian package name
 * when the factory is in a fixed table. messageText() splits an error or warning into a short
 * reason and a one-line log entry. text() takes a GLib string it is handed, so callers do not free
 * it themselves.
 */
#include "capture/GstBuild.h"

#include <cstring>

namespace tellux::gstbuild {

namespace {

// Where the elements this program uses come from on Debian.
const char* packageOf(const char* factory) {
    // Looked up by exact name; a factory not in this table gives null, and missingElement() then
    // names no package.
    static constexpr std::pair<const char*, const char*> kPackages[] = {
        {"tee", "libgstreamer1.0-0"},
        {"queue", "libgstreamer1.0-0"},
        {"capsfilter", "libgstreamer1.0-0"},
        {"filesink", "libgstreamer1.0-0"},
        {"videotestsrc", "gstreamer1.0-plugins-base"},
        {"videoconvert", "gstreamer1.0-plugins-base"},
        {"videorate", "gstreamer1.0-plugins-base"},
        {"appsink", "gstreamer1.0-plugins-base"},
        {"audioconvert", "gstreamer1.0-plugins-base"},
        {"audioresample", "gstreamer1.0-plugins-base"},
        {"audiotestsrc", "gstreamer1.0-plugins-base"},
        {"jpegenc", "gstreamer1.0-plugins-good"},
        {"jpegdec", "gstreamer1.0-plugins-good"},
        {"avimux", "gstreamer1.0-plugins-good"},
        {"videobalance", "gstreamer1.0-plugins-good"},
        {"v4l2src", "gstreamer1.0-plugins-good"},
        {"pulsesrc", "gstreamer1.0-plugins-good"},
        {"timeoverlay", "gstreamer1.0-x"},
    };
    for (const auto& [name, package] : kPackages)
        if (std::strcmp(name, factory) == 0)
            return package;
    return nullptr;
}

QString nameOf(GstElement* element) {
    return element ? text(gst_object_get_name(GST_OBJECT(element))) : QStringLiteral("(none)");
}

} // namespace

QString missingElement(const char* factory) {
    const char* package = packageOf(factory);
    QString text = QStringLiteral("The GStreamer element \"%1\" is missing").arg(QLatin1String(factory));
    if (package)
        text += QStringLiteral(" (it comes with %1)").arg(QLatin1String(package));
    return text;
}

gsth::Element make(const char* factory, QString* failure, const char* name) {
    gsth::Element element = gsth::make(factory, name);
    if (!element && failure)
        *failure = missingElement(factory);
    return element;
}

bool link(std::initializer_list<GstElement*> chain, QString* failure) {
    GstElement* previous = nullptr;
    // Each element is linked to the one before it, and the first has none. The walk stops at the
    // first pair that fails, and links already made stay made.
    for (GstElement* element : chain) {
        if (previous && !gst_element_link(previous, element)) {
            if (failure)
                *failure =
                    QStringLiteral("GStreamer cannot link %1 to %2").arg(nameOf(previous), nameOf(element));
            return false;
        }
        previous = element;
    }
    return true;
}

void add(GstElement* bin, std::initializer_list<GstElement*> elements) {
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(bin), element); // an owned element is not floating: the bin adds a reference
}

MessageText messageText(GstMessage* message) {
    GError* rawError = nullptr;
    gchar* rawDetails = nullptr;
    // Only error and warning messages are parsed; any other type gives a MessageText with both
    // texts empty.
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        gst_message_parse_error(message, &rawError, &rawDetails);
        break;
    case GST_MESSAGE_WARNING:
        gst_message_parse_warning(message, &rawError, &rawDetails);
        break;
    default:
        return {};
    }
    const gsth::Error error(rawError);
    // One line in the log: GStreamer's details run over several.
    const QString details = text(rawDetails).simplified();
    MessageText result;
    result.what = error ? QString::fromUtf8(error->message).trimmed() : QString();
    // Trailing full stops are cut, so that "Could not open device." becomes "Could not open
    // device" and can be set inside a longer sentence.
    while (result.what.endsWith(u'.'))
        result.what.chop(1);
    // The log text names the element that posted the message, e.g. "Internal data stream error
    // (v4l2src0)", and then the details when there are any.
    result.forLog = QStringLiteral("%1 (%2)").arg(
        result.what, QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))));
    if (!details.isEmpty())
        result.forLog += QStringLiteral(": ") + details;
    return result;
}

// A null string gives an empty QString.
QString text(gchar* owned) {
    const gsth::String held(owned);
    return held ? QString::fromUtf8(held.get()) : QString();
}

} // namespace tellux::gstbuild
