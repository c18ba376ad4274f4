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
    // What is missing, in a few words ("no microphone", "no sound output"); empty when both are there.
    virtual QString missing() = 0;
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
    QString missing() override;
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
//   (pad) ! rtpreddec ! rtpjitterbuffer ! rtpopusdepay ! opusdec ! convert ! webrtcechoprobe ! convert
//     ! output
//
// The appsink hands each packet to the link on the encoding thread; the link pushes the peer's packets
// through a pad of the call's own into the jitter buffer, on the link's thread.
class GstVoice final : public VoiceFacility {
public:
    // Buffer times asked of real sound devices: what a sound waits in the microphone's device before it is
    // delivered, and what the output device holds before it is heard. The capture period is the encoder's
    // frame: a frame is sent once its last sample is in, so a shorter period brings nothing forward and only
    // wakes the thread more often.
    static constexpr int kDeviceCaptureMs = 20;
    static constexpr int kDeviceOutputMs = 40;
    // How firmly the echo canceller suppresses what is left of an echo ("low", "moderate", "high").
    static constexpr char kEchoSuppression[] = "high";

    explicit GstVoice(std::unique_ptr<VoiceDevices> devices, VoiceOptions options = {});
    ~GstVoice() override;

    QString unavailable() override;
    std::unique_ptr<VoiceCall> start(std::function<void(QByteArray)> send, QString* failure) override;

    QList<SoundDevice> microphones() override { return m_devices->microphones(); }
    QList<SoundDevice> outputs() override { return m_devices->outputs(); }
    void chooseDevices(const QString& microphone, const QString& output) override;

    VoiceDevices& devices() { return *m_devices; }
    const VoiceOptions& options() const { return m_options; }

private:
    std::unique_ptr<VoiceDevices> m_devices;
    VoiceOptions m_options;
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
