#pragma once

#include "voice/GstVoice.h"

#include <QMutex>
#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

typedef struct _GstAppSrc GstAppSrc;

typedef struct _GstAppSink GstAppSink;

namespace tellux::test {

// Hands each sample an appsink receives, as 16-bit samples, to take, from the sink's streaming thread.
void takeSamples(GstAppSink* sink, std::function<void(const qint16*, qsizetype)> take);

// The amplitude (0 to 1 of full scale) of the frequency hz in 16-bit samples, by a Goertzel filter.
double toneAmplitude(const qint16* samples, qsizetype count, double hz, int rate = 48000);

// A voice for tests: the first harmonics of a fundamental, each weaker than the one below, spoken in
// syllables (the level rises and falls about four times a second, never below a third of its top). Unlike
// a single tone it lets an echo canceller tell the echo's delay, and its partials, at multiples of the
// fundamental, can be measured apart from another voice's.
class SyntheticVoice {
public:
    static constexpr int kPartials = 8;
    SyntheticVoice(double fundamentalHz, double level, int rate = 48000);
    void fill(qint16* samples, qsizetype count);
    double next();
    // The amplitude of the voice with this fundamental in samples (the root of the sum of its partials'
    // squared amplitudes): one partial at full scale is 1.
    static double amplitude(const qint16* samples, qsizetype count, double fundamentalHz, int rate = 48000);

private:
    double m_level;
    std::complex<double> m_phase[kPartials], m_turn[kPartials];
    std::complex<double> m_syllable{1, 0}, m_syllableTurn;
};

// A sound card for tests and benchmarks, without hardware. Its microphone delivers in real time, a period
// (as real devices are asked for) at a time (one microphone at a time), a tone, clicks and an echo of what
// the card itself played (a room's echo path); its output plays at the pipeline's clock and keeps what it
// played with the steady time it played it.
class SoundCard final : public VoiceDevices {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChunkMs = GstVoice::kDeviceCaptureMs;
    static constexpr int kChunk = kRate / 1000 * kChunkMs;

    struct Settings {
        double toneHz = 0; // none at 0
        double toneLevel = 0.25;
        int echoDelayMs = 0;    // the output comes back into the microphone this much later ...
        double echoGain = 0;    // ... at this gain (0: no echo)
        int clickEveryMs = 0;   // a click into the microphone this often (0: none)
        double keepSeconds = 0; // how much of the output to keep (0: all)
        bool microphone = true; // whether the card has one ...
        bool output = true;     // ... and an output
        double voiceHz = 0;     // a synthetic voice with this fundamental, at toneLevel (none at 0)
    };

    explicit SoundCard(Settings settings);
    ~SoundCard() override;

    bool hasMicrophone() override { return m_settings.microphone; }
    bool hasOutput() override { return m_settings.output; }
    GstElement* makeMicrophone() override;
    GstElement* makeOutput() override;

    // The microphone's tone and voice stop while silenced (an echo and clicks go on).
    void setSilenced(bool silenced) { m_silenced = silenced; }

    // The microphones and outputs made and not yet freed.
    int devicesAlive() const { return m_alive; }

    // While stalled, the output's thread waits before its next buffer, as it would in a sound server that
    // stopped answering; nothing stops it but release.
    void stallOutput();
    void releaseOutput();
    // Whether the output's thread is waiting in a stall.
    bool outputStalled() const { return m_waitingInStall; }

    // What the output played: samples in order, and the steady time (nanoseconds) each buffer began to
    // play at, with the index of its first sample. Buffers play back to back at the sample rate, as on a
    // device, unless the output's thread strays by more than 20 ms from that.
    struct Played {
        std::vector<qint16> samples;
        std::vector<std::pair<qint64, qint64>> buffers; // (steady ns, first sample index)
        qint64 firstIndex = 0; // index of samples[0] since the first sample ever played
    };
    Played played() const;
    qint64 playedCount() const;
    // The amplitude of hz over the last ms milliseconds played.
    double recentAmplitude(double hz, int ms) const;

    // Steady times (ns) of the clicks put into the microphone, and of the clicks heard at the output: the
    // first loud sample after a quiet spell.
    std::vector<qint64> clicksSent() const;
    std::vector<qint64> clicksHeard() const;

private:
    // Waits for the next chunk to be complete and pushes it into source, on the source's thread.
    void capture(GstAppSrc* source);
    void onPlayed(const qint16* samples, qsizetype count);
    double echoAt(qint64 steadyNs) const; // requires m_mutex

    Settings m_settings;
    std::atomic<int> m_alive{0};
    std::mutex m_stallMutex;
    std::condition_variable m_stallEnded;
    bool m_stalled = false;
    std::atomic<bool> m_waitingInStall{false};
    std::atomic<bool> m_silenced{false};

    mutable QMutex m_mutex;
    std::chrono::steady_clock::time_point
        m_due;                          // when the microphone's next chunk is complete (none: not started)
    std::complex<double> m_phase{1, 0}; // of the tone, turned by each sample
    SyntheticVoice m_voice;
    int m_sinceClick = 0;
    std::deque<qint16> m_played;
    std::deque<std::pair<qint64, qint64>> m_buffers;
    qint64 m_steadyFromNs = 0, m_steadyFromIndex = 0; // where the output last started to play steadily
    qint64 m_firstIndex = 0;
    qint64 m_total = 0;
    std::vector<qint64> m_clicksSent;
    std::vector<qint64> m_clicksHeard;
    qint64 m_quietSince = 0; // sample index where the output last became quiet
    bool m_loud = false;
};

} // namespace tellux::test
