#pragma once

#include "call/LinkFactory.h"
#include "link/ChatSession.h"
#include "platform/RefusalLines.h"
#include "platform/WarningGate.h"
#include "platform/Winsock.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

namespace tellux {

class Clock;
class SessionCalls;
class VoiceFacility;
class VoicePort;
class VoiceSession;

// The session's flags, all false at start. The main window shows them under its own names.
struct CallFlags {
    bool withAudio = false;
    bool whiteBoard = false;
    bool fileTransfer = false;
    bool sendVideo = false;
    bool resizeVideo = false;
    bool connected = false;
};

// What the rest of the terminal does at the call's steps, and what the call reads from the window. The
// call decides when and in which order; these only do their own part.
class CallParts {
public:
    virtual ~CallParts() = default;
    // The base port as typed, and the user's name.
    virtual qint64 basePort() const = 0;
    virtual QString userName() const = 0;
    // The video stream starts over: half a frame or an answer still waiting belongs to a link that ended.
    virtual void videoRestarts() = 0;
    // This side has taken the peer's video call.
    virtual void videoTaken() = 0;
    // The whiteboard link is up, or has closed.
    virtual void boardUp() = 0;
    virtual void boardClosed() = 0;
    // The peer's call on the file link has been taken: its offer follows.
    virtual void fileOffered() = 0;
    // The session ends: a transfer under way ends with it.
    virtual void transferEnds() = 0;
    // The session ends with the whiteboard on: it goes off.
    virtual void boardOff() = 0;
    // The program ends: the capture, a transfer and the drawing stop without a word.
    virtual void shuttingDown() = 0;
    // Whether a call from caller waits for the user's word, and that word; no call waits by default.
    virtual bool asksFor(const QString& caller) {
        Q_UNUSED(caller);
        return false;
    }
    virtual bool admits(const QString& caller) {
        Q_UNUSED(caller);
        return true;
    }
};

// The session with the peer: the four links and voice, made and ended in one place. Calling, taking calls
// (every link belongs to the peer of the video link), the order in which a session ends, the base port's
// change and the program's end are decided here; how a link is made is the LinkFactory's. What happened
// is told by signals; the forms show it, and move the bytes of their own link.
class Call : public QObject, private ChatLink, private ChatView {
    Q_OBJECT

public:
    Call(CallParts& parts, Clock& clock, const QHostAddress& listenAddress, VoiceFacility* voice,
         std::unique_ptr<VoicePort> voicePort, std::unique_ptr<LinkFactory> links);
    ~Call() override;

    CallFlags flags;

    // Listens on the four ports of the base port; the port warning says whether all four listen. A base port
    // out of range listens nowhere. Nothing once the program has begun to end.
    void listen();
    // Calls host's video, chat and whiteboard ports; a call that cannot even start ends as a refused one.
    void call(const QString& host);
    // Ends the session: chat lines already come are shown, a transfer ends, voice ends, the links close
    // (video, chat, whiteboard, file), the ports listen again, the whiteboard goes off, "Disconnected!".
    void hangUp();
    // The base port changed: a session cannot stay on ports nobody listens on any more, so it ends (which
    // listens on the new ports); otherwise the ports listen anew.
    void basePortChanged();
    // The program ends: voice, capture, transfer and every link stop, and nothing listens again.
    void shutDown();
    bool hasShutDown() const { return m_shutDown; }

    // Listens on one link's port again (after a transfer, or a stray call on the whiteboard port); false
    // once the program has begun to end.
    bool listenOn(Link link);
    // Calls one link of host, closing what that link was doing; false when the call cannot start.
    bool callLink(Link link, const QString& host);
    // Calls the file port of the video link's peer; false when there is no peer or the call cannot start.
    bool callFile();
    // A chat line from the user.
    void say(const QString& text);

    Winsock& socket(Link link);
    // How the links are made.
    LinkFactory& links() { return *m_links; }
    // The peer of the video link while it is connected; empty otherwise.
    QString videoPeer() const;
    SessionCalls& sessionCalls() { return *m_calls; }
    VoiceSession& voice() { return *m_voice; }

    // The four ports must all be valid ones.
    static bool basePortInRange(qint64 base) { return base >= 1 && base + 3 <= 65535; }

signals:
    // A line for the chat display; a chat line from the peer (the user's attention is asked for).
    void line(const QString& text);
    void peerLine(const QString& text);
    // The cover over the incoming video; the warning that a port could not be opened.
    void coverShown(bool shown);
    void portWarning(bool shown);
    // All four links listen on the ports of base.
    void listening(quint16 base);
    // This side has taken a call.
    void answered();

private:
    void takeVideo(qint32 requestID);
    // Whether the caller of a video call may come in; one turned away is refused with a line.
    bool admit(qint32 requestID);
    void takeChat(qint32 requestID);
    void takeBoard(qint32 requestID);
    void takeFile(qint32 requestID);
    void chatArrival(qint32 bytesTotal);
    void boardClosed();
    // callFailed: the link's call never connected.
    void linkFailed(int number, const QString& description, bool callFailed);
    void closeAll();
    void beginVoice();
    // What kind of call this is, said as the session starts.
    void tellKind();
    // A failure of the links in the log, at most once a minute per cause.
    void warn(QStringView cause, const QString& text);

    // ChatLink
    bool connected() const override;
    void send(QByteArrayView bytes) override;
    // ChatView
    void write(const QString& text) override;
    void writeFromPeer(const QString& text) override;

    CallParts& m_parts;
    Clock& m_clock;
    std::unique_ptr<LinkFactory> m_links;
    Winsock m_video; // base port
    Winsock m_file;  // base port + 1
    Winsock m_chat;  // base port + 2
    Winsock m_board; // base port + 3
    std::unique_ptr<ChatSession> m_chatSession;
    std::unique_ptr<SessionCalls> m_calls;
    std::unique_ptr<VoicePort> m_voicePort; // outlives the session that uses it
    std::unique_ptr<VoiceSession> m_voice;
    // Offers of files from strangers, told once a minute per address.
    RefusalLines m_fileRefusals;
    WarningGate m_warnings;
    // Set once the program has begun to end: a close or error still queued must not make a link listen.
    bool m_shutDown = false;
};

} // namespace tellux
