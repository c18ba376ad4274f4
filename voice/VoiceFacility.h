#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tellux {

// What a call on this computer can do: send the microphone's sound, play the peer's.
struct VoiceAbility {
    bool microphone = false;
    bool output = false;
    // Why neither works, when something besides the devices is missing ("GStreamer's webrtcdsp is not
    // installed"); empty otherwise.
    QString reason;
    friend bool operator==(const VoiceAbility&, const VoiceAbility&) = default;
};

// A call's sound while it runs: the microphone's, encoded into RTP packets for the peer, and the peer's
// packets, decoded and played; either half alone when the other device is missing. The work runs on
// threads of its own; the members say which thread may call them.
class VoiceCall : public QObject {
    Q_OBJECT

public:
    enum class Device { Microphone, Output, Both };

    // One RTP packet of the peer, in the order they came. Never waits: false when the call has not yet
    // taken the packets before it, and the packet is dropped. Any thread.
    virtual bool receive(const QByteArray& packet) = 0;
    // A muted microphone sends silence, so the peer still hears that the call is up.
    virtual void setMuted(bool muted) = 0;
    // Peaks of the last moments of sound sent and played, 0 (silence) to 1 (full scale). Any thread.
    virtual float sentLevel() const = 0;
    virtual float playedLevel() const = 0;

signals:
    // The first packet of the peer has been decoded, on the user-interface thread.
    void decoded();
    // A device failed (a device went away, the sound server ended) and the call cannot go on with it, on
    // the user-interface thread.
    void failed(VoiceCall::Device device, const QString& reason);
};

// A sound device the user can choose for calls: id is what Voice.ini keeps, name what the user reads.
struct SoundDevice {
    QString id;
    QString name;
    friend bool operator==(const SoundDevice&, const SoundDevice&) = default;
};

// The sound devices and codec of this computer, as voice needs them. Back ends: GStreamer with the
// desktop's devices, GStreamer with test devices, and a fake for tests.
class VoiceFacility {
public:
    virtual ~VoiceFacility() = default;
    // What a call could do now.
    virtual VoiceAbility ability() = 0;
    // Opens the devices use names and starts the codec. Packets for the peer go to send, on the call's own
    // threads, as they are made. Null, with the reason in failure, when it does not start. A call ends when
    // it is destroyed, without waiting for its threads: what they still do is finished elsewhere.
    virtual std::unique_ptr<VoiceCall> start(const VoiceAbility& use, std::function<void(QByteArray)> send,
                                             QString* failure) = 0;

    // The microphones and outputs there are now, for the user to choose from; none where there is no
    // choice.
    virtual QList<SoundDevice> microphones() { return {}; }
    virtual QList<SoundDevice> outputs() { return {}; }
    // The devices the next calls use, by id; an empty id (or one no longer there) follows the desktop's
    // default, also when the default changes during a call.
    virtual void chooseDevices(const QString& microphone, const QString& output) {
        m_chosenMicrophone = microphone;
        m_chosenOutput = output;
    }
    QString chosenMicrophone() const { return m_chosenMicrophone; }
    QString chosenOutput() const { return m_chosenOutput; }

private:
    QString m_chosenMicrophone, m_chosenOutput;
};

} // namespace tellux
