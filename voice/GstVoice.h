#pragma once

#include "voice/VoiceFacility.h"

#include <QString>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace tellux {

// Where a call's sound comes from and where it plays, as GStreamer elements.
class VoiceDevices {
public:
    virtual ~VoiceDevices() = default;
    // Whether there is a microphone, and a sound output.
    virtual bool hasMicrophone() = 0;
    virtual bool hasOutput() = 0;
    // A new live source of the microphone's sound, and a new sink that plays sound; floating references,
    // null when there is none.
    virtual GstElement* makeMicrophone() = 0;
    virtual GstElement* makeOutput() = 0;
    // The devices to choose from, and the choice (by id; empty for the default). None by default.
    virtual QList<SoundDevice> microphones() { return {}; }
    virtual QList<SoundDevice> outputs() { return {}; }
    virtual void choose(const QString& /*microphone*/, const QString& /*output*/) {}
};

// The desktop's devices, of whichever sound server or system GStreamer finds (PipeWire, PulseAudio or
// ALSA): the ones the user chose while they are there, else the desktop's default. A sound server
// (PulseAudio, or PipeWire's stand-in for it) routes a stream opened without a device to its default
// and moves it when the default changes, so that is how the default is opened there; elsewhere the device
// the running device monitor reports as the default. With the test tone, a steady tone is the microphone.
class DesktopSound final : public VoiceDevices {
public:
    explicit DesktopSound(bool testTone = false);
    bool hasMicrophone() override;
    bool hasOutput() override;
    GstElement* makeMicrophone() override;
    GstElement* makeOutput() override;
    QList<SoundDevice> microphones() override;
    QList<SoundDevice> outputs() override;
    void choose(const QString& microphone, const QString& output) override;

private:
    bool m_testTone;
    QString m_microphone, m_output;
};

struct VoiceOptions {
    // Echo cancellation; off only to show what it does.
    bool echoCancel = true;
    // Noise suppression and automatic gain control, which treat a steady tone as hum and move its level:
    // off only where a test measures a tone's level.
    bool noiseSuppression = true;
    bool gainControl = true;
    // What the jitter buffer holds back for packets that come late.
    int jitterMs = 40;
};

// Voice with GStreamer: one pipeline per call carries both directions, so the echo canceller finds the
// probe of the sound played:
//
//   microphone ! convert to 48 kHz mono ! webrtcdsp ! volume (mute) ! opusenc ! rtpopuspay ! rtpredenc
//     ! appsink
//   appsrc ! rtpreddec ! rtpjitterbuffer ! rtpopusdepay ! opusdec ! convert ! webrtcechoprobe ! convert
//     ! output
//
// Without a microphone the first line is left out, without an output the second (and the canceller, which
// has no echo to cancel then). The appsink hands each packet to the port on the encoding thread; the port
// hands the peer's packets to the appsrc, whose short queue drops a packet rather than make the port's
// thread wait, and whose own thread pushes them on. A call ends without waiting: its pipeline is stopped
// on a thread of its own, since stopping waits for the streaming threads, and one stuck in a stalled sound
// server may never return.
class GstVoice final : public VoiceFacility {
public:
    // Buffer times asked of real sound devices: what a sound waits in the microphone's device before it is
    // delivered, and what the output device holds before it is heard. The capture period is the encoder's
    // frame: a frame is sent once its last sample is in, so a shorter period brings nothing forward and only
    // wakes the thread more often.
    static constexpr int kDeviceCaptureMs = 20;
    static constexpr int kDeviceOutputMs = 40;
    // The peer's packets waiting for the call's thread: 640 ms of sound, far more than the jitter buffer
    // holds back, so only a call that has stopped taking them drops any.
    static constexpr int kWaitingPackets = 32;
    // When it is destroyed, the facility waits this long at most for the calls still stopping (the program
    // ends within two seconds in any case); what they still hold is then left to the end of the process.
    static constexpr int kStopWaitMs = 1000;
    // How firmly the echo canceller suppresses what is left of an echo ("low", "moderate", "high").
    static constexpr char kEchoSuppression[] = "high";

    explicit GstVoice(std::unique_ptr<VoiceDevices> devices, VoiceOptions options = {});
    ~GstVoice() override;

    VoiceAbility ability() override;
    std::unique_ptr<VoiceCall> start(const VoiceAbility& use, std::function<void(QByteArray)> send,
                                     QString* failure) override;

    QList<SoundDevice> microphones() override { return m_devices->microphones(); }
    QList<SoundDevice> outputs() override { return m_devices->outputs(); }
    void chooseDevices(const QString& microphone, const QString& output) override;

    VoiceDevices& devices() { return *m_devices; }
    const VoiceOptions& options() const { return m_options; }
    // Waits at most ms for the calls ended so far to have stopped; true when they have.
    bool waitForStops(int ms);

    class Stopper;

private:
    std::unique_ptr<VoiceDevices> m_devices;
    VoiceOptions m_options;
    std::shared_ptr<Stopper> m_stopper;
};

// What a running GStreamer call has seen of the peer's packets, for measuring.
struct VoiceStatistics {
    quint64 pushed = 0;     // packets the jitter buffer passed on
    quint64 resent = 0;     // packets taken from the copy in the packet after them
    quint64 lost = 0;       // packets it gave up on
    quint64 late = 0;       // packets that came after their time
    quint64 gaps = 0;       // missing stretches the decoder filled in (from the next packet's FEC or by
                            // concealment)
    double concealedMs = 0; // sound the decoder made up by concealment
};
// The statistics of call, when it is a GStreamer call.
std::optional<VoiceStatistics> voiceStatistics(const VoiceCall& call);

} // namespace tellux
