#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tellux {

// A call's sound while it runs: the microphone's, encoded into RTP packets for the peer, and the peer's
// packets, decoded and played. The work runs on threads of its own; the members say which thread may call
// them.
class VoiceCall : public QObject {
    Q_OBJECT

public:
    // One RTP packet of the peer, in the order they came. Any thread.
    virtual void receive(const QByteArray& packet) = 0;
    // A muted microphone sends silence, so the peer still hears that the call is up.
    virtual void setMuted(bool muted) = 0;
    // Peaks of the last moments of sound sent and played, 0 (silence) to 1 (full scale). Any thread.
    virtual float sentLevel() const = 0;
    virtual float playedLevel() const = 0;

signals:
    // The call cannot go on (a device went away, the sound server ended), on the user-interface thread.
    void failed(const QString& reason);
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
    // Why no call can start now, in a few words ("no microphone", "no sound output"); empty when one can.
    virtual QString unavailable() = 0;
    // Opens the devices and starts the codec. Packets for the peer go to send, on the call's own threads,
    // as they are made. Null, with the reason in failure, when it does not start.
    virtual std::unique_ptr<VoiceCall> start(std::function<void(QByteArray)> send, QString* failure) = 0;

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
