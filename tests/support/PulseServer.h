#pragma once

#include "platform/GstHandles.h"
#include "tests/support/SoundCard.h"

#include <QMutex>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

namespace tellux::test {

// A sound server of a test's own: a PulseAudio daemon in a private folder, with null sinks instead of a
// sound card, which the test stops when it is done. A microphone is a source over a null sink's monitor
// that the test plays into; a loudspeaker is a null sink whose monitor the test records.
class PulseServer {
public:
    // Why no daemon can be started here (its programs are not installed); empty when one can.
    static QString unavailable();

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the daemon with a loudspeaker "speaker" as the default output and a microphone "mouth" as the
    // default input; false with the reason when it does not answer.
    bool start(QString* failure);
    // Where clients find it (PULSE_SERVER's value).
    QString address() const;
    // Points this process's sound clients (GStreamer's pulse elements and device monitor) at this server.
    void useInThisProcess() const;

    // pactl against this server: what it printed, or nothing when it failed.
    std::optional<QByteArray> pactl(const QStringList& arguments);
    // A microphone name fed through the null sink name + "-in"; a loudspeaker name. True when made.
    bool addMicrophone(const QString& name);
    bool addSpeaker(const QString& name);
    // A loop from what speaker plays into what microphone hears (a room's echo path), latencyMs long and
    // gainDb loud (0 or below). True when made.
    bool addEcho(const QString& speaker, const QString& microphone, int latencyMs, double gainDb);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// Sound into a microphone of a server (by its address), played in real time: a steady tone of hz, or with
// voice a synthetic voice of that fundamental (see SyntheticVoice), or silence (hz 0).
class PulseMouth {
public:
    PulseMouth(const QString& server, const QString& microphone, double hz, double level, bool voice = false);
    ~PulseMouth();
    bool playing() const { return bool(m_pipeline); }

private:
    gsth::Pipeline m_pipeline;
    std::unique_ptr<SyntheticVoice> m_voice;
    quint64 m_samples = 0;
};

// What a loudspeaker of a server (by its address) plays, as 48 kHz mono samples, kept for the last
// keepSeconds.
class PulseEar {
public:
    PulseEar(const QString& server, const QString& speaker, double keepSeconds = 10);
    ~PulseEar();
    bool listening() const { return bool(m_pipeline); }
    qint64 heardCount() const;
    // The amplitude (0 to 1) of hz over the last ms milliseconds heard.
    double recentAmplitude(double hz, int ms) const;
    // The samples heard since sample index from (of all ever heard), as far as they are kept.
    std::vector<qint16> since(qint64 from) const;
    // Steady times (ns) of the clicks heard: the first loud sample after a quiet spell, dated by the arrival
    // of its buffer (two ears with the same settings are late by the same amount).
    std::vector<qint64> clicksHeard() const;

private:
    void onSamples(const qint16* samples, qsizetype count);

    gsth::Pipeline m_pipeline;
    qint64 m_keep;
    mutable QMutex m_mutex;
    std::vector<qint16> m_samples;
    qint64 m_first = 0; // index of m_samples[0]
    std::vector<qint64> m_clicks;
    qint64 m_quietSince = 0;
    bool m_loud = false;
};

} // namespace tellux::test
