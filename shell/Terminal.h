#pragma once

#include "call/LinkFactory.h"
#include "capture/CaptureFacility.h"
#include "platform/Services.h"
#include "reach/PortMapper.h"
#include "voice/VoiceFacility.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tellux {

class Call;
class Form1;
class Form2;
class Form3;
class Form4;

// Where a terminal keeps its files. A portable copy (a build folder or an unpacked copy) keeps them all in
// its program folder; an installed copy follows the desktop's conventions.
struct Folders {
    QString config; // Config.ini
    QString data;   // Incoming/ and Capture.avi
    QString sounds; // the cues
    static Folders portable(const QString& programFolder) {
        return {programFolder, programFolder, programFolder + QStringLiteral("/Sounds")};
    }
};

// The services a terminal is given. Tests hand in fakes; main() hands in the real ones.
struct Platform {
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<SoundPlayer> sounds;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<Screen> screen;
    std::unique_ptr<FileChooser> files;
    // Declared after the clock: a capture back end may keep alarms on it.
    std::unique_ptr<CaptureFacility> capture;
    // Voice with a peer that is a copy of this program; none leaves voice out altogether.
    std::unique_ptr<VoiceFacility> voice;
    // Video over the media port with a copy of this program, when voice is there to agree it.
    bool mediaVideo = true;
    Folders folders;
    // The address every link listens on (and calls from, when it is a specific one).
    QHostAddress listenAddress = QHostAddress::Any;
    // How the call's links are made; none makes them in the clear on their four ports.
    std::unique_ptr<LinkFactory> links;
    // Asks the router to forward the terminal's ports; none leaves the router alone.
    std::unique_ptr<PortMapper> portMapper;
    // Which callers are outside the local networks (reach::isOutside; tests name their own).
    std::function<bool(const QString&)> isOutside;
};

// One complete terminal: the call, the four forms and the services they share. Nothing is global, so several
// terminals can live in one process.
class Terminal : public QObject {
    Q_OBJECT

public:
    explicit Terminal(Platform platform, QObject* parent = nullptr);
    ~Terminal() override;

    // Runs the start-up and shows the window. False when the terminal refused to start; it has
    // ended then.
    bool start();
    // Ends the terminal at once: every window goes away and finished() is raised.
    void end();
    bool hasEnded() const { return m_ended; }

    // The session with the peer; the forms show it.
    Call& call() { return *m_call; }
    Form1& form1() { return *m_form1; }
    Form2& form2() { return *m_form2; }
    Form3& form3() { return *m_form3; }
    Form4& form4() { return *m_form4; }

    Dialogs& dialogs() { return *m_platform.dialogs; }
    SoundPlayer& sounds() { return *m_platform.sounds; }
    Clock& clock() { return *m_platform.clock; }
    Screen& screen() { return *m_platform.screen; }
    FileChooser& files() { return *m_platform.files; }
    CaptureFacility& capture() { return *m_platform.capture; }
    VoiceFacility* voice() { return m_platform.voice.get(); }
    bool mediaVideo() const { return m_platform.mediaVideo; }
    const Folders& folders() const { return m_platform.folders; }
    const QHostAddress& listenAddress() const { return m_platform.listenAddress; }
    // The links listen on base: the router is asked to forward the ports to this computer.
    void listeningOn(quint16 base);
    // Whether a call from this address waits for the user's Accept: one from outside the local networks
    // does while the router forwards the ports here.
    bool asksCaller(const QString& address) const;

    // Caption of message boxes and questions.
    static QString applicationTitle() { return QStringLiteral("TELLUX Communication Terminal"); }

signals:
    void finished();

private:
    // What came of asking the router: a line in the chat display (once per change) and the address
    // field's tooltip.
    void showMapping(const reach::MappingResult& result, quint16 base);
    class Parts;

    Platform m_platform;
    std::unique_ptr<Parts> m_parts;
    // Made before the forms, which show its flags; it goes after them.
    std::unique_ptr<Call> m_call;
    std::unique_ptr<Form1> m_form1;
    std::unique_ptr<Form2> m_form2;
    std::unique_ptr<Form3> m_form3;
    std::unique_ptr<Form4> m_form4;
    bool m_ended = false;
    QString m_mappingLine;
};

} // namespace tellux
