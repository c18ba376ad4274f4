#include "platform/GstSoundPlayer.h"

#include "platform/GstHandles.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

namespace tellux {

namespace {

using gsth::Bus;
using gsth::Element;
using gsth::Error;
using gsth::Message;
using gsth::Pipeline;
using gsth::String;

// Whether a message comes from the sink part of the pipeline (the pipeline itself also carries the sink
// flag).
bool fromSink(GstObject* source) {
    for (GstObject* object = source; object && !GST_IS_PIPELINE(object); object = GST_OBJECT_PARENT(object))
        if (GST_OBJECT_FLAG_IS_SET(object, GST_ELEMENT_FLAG_SINK))
            return true;
    return false;
}

void systemBeep() {
    // beep() needs a GUI application; without one (command-line tools, tests) there is nothing to sound.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

} // namespace

GstSoundPlayer::GstSoundPlayer(QString sinkDescription, std::function<void()> fallback,
                               std::chrono::milliseconds limit)
    : m_sink(std::move(sinkDescription)), m_fallback(fallback ? std::move(fallback) : systemBeep),
      m_limit(limit) {}

void GstSoundPlayer::play(const QString& wavPath) {
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = playToEnd(wavPath);
    qCDebug(lcSound) << wavPath
                     << (outcome == Outcome::Played       ? "played"
                         : outcome == Outcome::Unplayable ? "unplayable, default sound"
                                                          : "cut off at the time limit")
                     << "in" << timer.elapsed() << "ms";
    if (outcome == Outcome::Unplayable)
        m_fallback();
}

GstSoundPlayer::Outcome GstSoundPlayer::playToEnd(const QString& wavPath) {
    const QByteArray description =
        "filesrc name=cue ! wavparse ! audioconvert ! audioresample ! " + m_sink.toUtf8();
    GError* rawParseError = nullptr;
    Pipeline pipeline(
        gst_parse_launch_full(description.constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawParseError));
    const Error parseError(rawParseError);
    if (!pipeline) {
        qCDebug(lcSound) << "cannot build" << description << (parseError ? parseError->message : "");
        return Outcome::Unplayable;
    }

    // The location is set as a property, not in the description, so any path works as it is.
    const Element file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "cue"));
    g_object_set(file.get(), "location", QFile::encodeName(wavPath).constData(), nullptr);

    // A missing file or a sink without a device usually fails right here, so such a machine never waits.
    const GstStateChangeReturn change = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    if (change == GST_STATE_CHANGE_FAILURE) {
        qCDebug(lcSound) << "cannot start" << wavPath << "into" << m_sink;
        return Outcome::Unplayable;
    }
    bool started = change == GST_STATE_CHANGE_SUCCESS;

    // Blocking on the bus rather than running the event loop keeps the window held up while the cue sounds.
    const Bus bus(gst_element_get_bus(pipeline.get()));
    const auto deadline = std::chrono::steady_clock::now() + m_limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Outcome::TimedOut;
        const Message message(gst_bus_timed_pop_filtered(
            bus.get(), static_cast<GstClockTime>(left.count()),
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING |
                                        GST_MESSAGE_ASYNC_DONE)));
        if (!message)
            return Outcome::TimedOut;
        GstObject* source = GST_MESSAGE_SRC(message.get());
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            return Outcome::Played;
        case GST_MESSAGE_ASYNC_DONE:
            started = true;
            break;
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING: {
            const bool isError = GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR;
            GError* rawError = nullptr;
            gchar* rawDetails = nullptr;
            if (isError)
                gst_message_parse_error(message.get(), &rawError, &rawDetails);
            else
                gst_message_parse_warning(message.get(), &rawError, &rawDetails);
            const Error error(rawError);
            const String details(rawDetails);
            qCDebug(lcSound) << (isError ? "error from" : "warning from") << GST_OBJECT_NAME(source)
                             << error->message << (details ? details.get() : "");
            // With no usable output, autoaudiosink warns while opening and plugs in a silent stand-in;
            // playing into that would only hold up the window for nothing.
            if (isError || (!started && fromSink(source)))
                return Outcome::Unplayable;
            break;
        }
        default:
            break;
        }
    }
}

} // namespace tellux
