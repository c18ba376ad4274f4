#pragma once

#include "platform/Services.h"

#include <chrono>
#include <functional>

namespace tellux {

// Plays WAV cues through GStreamer and returns once the cue has sounded, holding up the caller like the
// classic synchronous call. A file that cannot be played, or an audio output that cannot start, gives the
// fallback sound instead; nothing is reported.
class GstSoundPlayer final : public SoundPlayer {
public:
    // sinkDescription: the GStreamer sink to play into, in gst-launch syntax ("fakesink sync=true" plays
    // in real time without a sound card). fallback: the default sound; empty means QApplication::beep().
    // limit: the longest a cue may hold up the caller, so that a broken sink can never hang the window.
    explicit GstSoundPlayer(QString sinkDescription = QStringLiteral("autoaudiosink"),
                            std::function<void()> fallback = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(3));

    void play(const QString& wavPath) override;

private:
    enum class Outcome { Played, Unplayable, TimedOut };
    Outcome playToEnd(const QString& wavPath);

    QString m_sink;
    std::function<void()> m_fallback;
    std::chrono::milliseconds m_limit;
};

} // namespace tellux
