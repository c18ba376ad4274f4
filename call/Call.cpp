#include "call/Call.h"

#include "link/Logging.h"
#include "link/SessionCalls.h"
#include "platform/Services.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

namespace tellux {

namespace {

// Why a call never connected, in the words people know from other programs; the socket's own description
// follows on the next line.
QString callFailure(int number, const QString& description) {
    switch (number) {
    case 10061:
        return QStringLiteral("Connection refused");
    case 10065:
        return QStringLiteral("No route to host");
    case 10060:
        return QStringLiteral("No answer");
    case 11001:
        return QStringLiteral("Unknown host");
    default:
        return description;
    }
}

} // namespace

Call::Call(CallParts& parts, Clock& clock, const QHostAddress& listenAddress, VoiceFacility* voice,
           std::unique_ptr<VoicePort> voicePort, std::unique_ptr<LinkFactory> links)
    : m_parts(parts), m_clock(clock), m_links(links ? std::move(links) : std::make_unique<ClearLinks>()),
      m_voicePort(std::move(voicePort)),
      m_fileRefusals(clock, [this](const QString& text) { emit line(text); }) {
    for (Winsock* socket : {&m_video, &m_file, &m_chat, &m_board})
        socket->setBindAddress(listenAddress);
    connect(&m_video, &Winsock::ConnectionRequest, this, &Call::takeVideo);
    connect(&m_chat, &Winsock::ConnectionRequest, this, [this](qint32 id) {
        if (!m_links->admits(m_chat, Link::Chat, id))
            return;
        m_calls->request(SessionCalls::Link::Chat, m_chat, id, [this](qint32 taken) { takeChat(taken); });
    });
    // The whiteboard's call can come before the video call.
    connect(&m_board, &Winsock::ConnectionRequest, this, [this](qint32 id) {
        if (!m_links->admits(m_board, Link::Whiteboard, id))
            return;
        m_calls->request(SessionCalls::Link::Whiteboard, m_board, id,
                         [this](qint32 taken) { takeBoard(taken); });
    });
    connect(&m_file, &Winsock::ConnectionRequest, this, &Call::takeFile);
    connect(&m_chat, &Winsock::DataArrival, this, &Call::chatArrival);
    connect(&m_video, &Winsock::CloseEvent, this, &Call::hangUp);
    connect(&m_chat, &Winsock::CloseEvent, this, &Call::hangUp);
    connect(&m_board, &Winsock::ConnectEvent, this, [this] { m_parts.boardUp(); });
    connect(&m_board, &Winsock::CloseEvent, this, &Call::boardClosed);
    // A link whose call never connected is in the error state until it is closed.
    connect(&m_video, &Winsock::Error, this, [this](int number, const QString& d) {
        warn(u"video link", QStringLiteral("The video link failed: %1").arg(d));
        linkFailed(number, d, m_video.State() == Winsock::sckError);
    });
    connect(&m_chat, &Winsock::Error, this, [this](int number, const QString& d) {
        warn(u"chat link", QStringLiteral("The chat link failed: %1").arg(d));
        linkFailed(number, d, m_chat.State() == Winsock::sckError);
    });
    // Voice starts once the call is up: on the calling side when its chat link has connected, on the called
    // side when it takes the chat link. The video link alone is no call.
    connect(&m_chat, &Winsock::ConnectEvent, this, &Call::tellKind);
    connect(&m_chat, &Winsock::ConnectEvent, this, &Call::beginVoice);

    ChatLink& chatLink = *this;
    ChatView& chatView = *this;
    m_chatSession = std::make_unique<ChatSession>(chatLink, chatView);
    m_calls = std::make_unique<SessionCalls>(
        clock, [this] { return videoPeer(); }, [this](const QString& text) { emit line(text); });
    m_voice = std::make_unique<VoiceSession>(voice, *m_voicePort, clock,
                                             [this](const QString& text) { emit line(text); });
    m_links->setLineSink([this](const QString& text) { emit line(text); });
}

Call::~Call() {
    m_voice.reset();
    m_calls.reset();
}

Winsock& Call::socket(Link link) {
    switch (link) {
    case Link::Video:
        return m_video;
    case Link::File:
        return m_file;
    case Link::Chat:
        return m_chat;
    case Link::Whiteboard:
        break;
    }
    return m_board;
}

QString Call::videoPeer() const {
    return m_video.State() == Winsock::sckConnected ? m_video.RemoteHostIP() : QString();
}

void Call::listen() {
    if (m_shutDown)
        return;
    const qint64 base = m_parts.basePort();
    m_calls->dropAll();
    // A base port out of range listens nowhere until a valid one is typed.
    if (!basePortInRange(base)) {
        closeAll();
        emit portWarning(true);
        warn(u"listen",
             QStringLiteral("Not listening: the base port %1 is out of range (1-65532).").arg(base));
        return;
    }
    // Each link listens only when the ones before it did; the links not reached stay as they were.
    bool ok = true;
    for (Link link : {Link::Video, Link::Chat, Link::File, Link::Whiteboard}) {
        ok = listenOn(link);
        if (!ok)
            break;
    }
    emit portWarning(!ok);
    if (ok)
        emit listening(static_cast<quint16>(base));
}

bool Call::listenOn(Link link) {
    if (m_shutDown)
        return false;
    const qint64 base = m_parts.basePort();
    Winsock& link_ = socket(link);
    if (m_links->listen(link_, link, base))
        return true;
    warn(u"listen", QStringLiteral("Cannot listen for the %1 link on port %2 of %3: %4")
                        .arg(QLatin1StringView(linkName(link)))
                        .arg(linkPort(link, base))
                        .arg(link_.bindAddress().toString(), link_.lastErrorText()));
    return false;
}

void Call::call(const QString& host) {
    const qint64 base = m_parts.basePort();
    if (!basePortInRange(base)) {
        emit line(QStringLiteral("Cannot connect: the base port %1 is out of range (1-65532).").arg(base));
        return;
    }
    // An empty field (erased by mistake, say) calls nobody.
    if (host.trimmed().isEmpty()) {
        emit line(QStringLiteral("Cannot connect: No address given"));
        return;
    }
    // A call to an address where nobody answers can take seconds to fail: the user sees it is under way.
    emit line(QStringLiteral("Calling %1...").arg(host));
    for (Winsock* socket : {&m_video, &m_chat}) {
        if (socket->State() != Winsock::sckClosed)
            socket->Close();
    }
    // This side calls: its chat and whiteboard ports take no call now.
    m_calls->dropAll();
    m_parts.videoRestarts();
    const auto told = [&](Link link) {
        if (callLink(link, host))
            return true;
        emit line(socket(link).lastErrorText());
        return false;
    };
    const bool videoCalled = told(Link::Video);
    const bool chatCalled = told(Link::Chat);
    callLink(Link::Whiteboard, host);
    flags.connected = true;
    // A call that cannot even start fails like one the peer refuses.
    if (!videoCalled || !chatCalled)
        hangUp();
}

void Call::hangUp() {
    // The close that ends the session can be handled before chat bytes that arrived first: those are
    // shown before the links close.
    if (const qsizetype waiting = m_chat.collectWaiting(); waiting > 0)
        chatArrival(static_cast<qint32>(waiting));
    m_parts.transferEnds();
    m_voice->end();
    closeAll();
    m_links->sessionEnded();
    // An answer still waiting, or half a frame, belongs to the session that ended.
    m_parts.videoRestarts();
    listen();
    if (flags.whiteBoard)
        m_parts.boardOff();
    emit line(QStringLiteral("Disconnected!"));
    flags.connected = false;
    emit coverShown(true);
}

void Call::basePortChanged() {
    if (flags.connected)
        hangUp();
    else
        listen();
}

// The four links, in the order a session ends them.
void Call::closeAll() {
    for (Winsock* socket : {&m_video, &m_chat, &m_board, &m_file}) {
        if (socket->State() != Winsock::sckClosed)
            socket->Close();
    }
}

void Call::shutDown() {
    m_shutDown = true;
    m_voice->end();
    m_parts.shuttingDown();
    m_calls->dropAll();
    closeAll();
    m_links->sessionEnded();
}

bool Call::callLink(Link link, const QString& host) {
    Winsock& link_ = socket(link);
    if (link_.State() != Winsock::sckClosed)
        link_.Close();
    const qint64 base = m_parts.basePort();
    if (m_links->call(link_, link, host, base))
        return true;
    warn(u"connect", QStringLiteral("Cannot call %1 on the %2 port %3: %4")
                         .arg(host, QLatin1StringView(linkName(link)))
                         .arg(linkPort(link, base))
                         .arg(link_.lastErrorText()));
    return false;
}

bool Call::callFile() {
    m_file.Close();
    const QString peer = m_video.RemoteHostIP();
    return !peer.isEmpty() && callLink(Link::File, peer);
}

void Call::say(const QString& text) {
    m_chatSession->say(m_parts.userName(), text);
}

void Call::takeVideo(qint32 requestID) {
    if (!m_links->admits(m_video, Link::Video, requestID) || !admit(requestID))
        return;
    if (m_video.State() != Winsock::sckClosed)
        m_video.Close();
    m_parts.videoRestarts();
    if (!m_video.Accept(requestID))
        return;
    emit line(QStringLiteral("Connecting video port..."));
    // The chat and whiteboard calls that came first are answered now, and only those of this peer.
    m_calls->videoUp(m_video.RemoteHostIP());
    m_parts.videoTaken();
}

bool Call::admit(qint32 requestID) {
    const QString caller = m_video.requestAddress(requestID);
    if (!m_parts.asksFor(caller))
        return true;
    // The request must outlive this handler's own turn: the question may let events run.
    m_video.holdRequest(requestID);
    if (m_parts.admits(caller))
        return true;
    m_video.refuseRequest(requestID);
    emit line(QStringLiteral("Refused a call from %1").arg(caller));
    return false;
}

void Call::takeChat(qint32 requestID) {
    if (m_chat.State() != Winsock::sckClosed)
        m_chat.Close();
    if (!m_chat.Accept(requestID))
        return;
    emit line(QStringLiteral("Connecting chat port..."));
    emit line(QStringLiteral("Connection established!"));
    tellKind();
    m_chatSession->greet(m_parts.userName());
    flags.connected = true;
    emit coverShown(false);
    beginVoice();
    emit answered();
}

void Call::takeBoard(qint32 requestID) {
    if (m_board.State() != Winsock::sckClosed)
        m_board.Close();
    if (!m_board.Accept(requestID)) {
        warn(u"accept", QStringLiteral("Cannot take the whiteboard call: %1").arg(m_board.lastErrorText()));
        return;
    }
    m_parts.boardUp();
}

// Only the peer of the session may offer files; anyone else is turned away and the port keeps listening.
void Call::takeFile(qint32 requestID) {
    if (!m_links->admits(m_file, Link::File, requestID))
        return;
    const QString caller = m_file.requestAddress(requestID);
    const QString peer = m_video.RemoteHostIP();
    if (peer.isEmpty() || caller != peer) {
        m_fileRefusals.add(
            QStringLiteral("File transfer refused: an offer came from %1, which is not the connected peer.")
                .arg(caller));
        return;
    }
    m_file.Close();
    if (!m_file.Accept(requestID)) {
        listenOn(Link::File);
        return;
    }
    m_parts.fileOffered();
}

void Call::boardClosed() {
    m_parts.boardClosed();
    // A session's end listens again by itself; a stray caller outside a session must not leave the port
    // deaf until then.
    if (!flags.connected && !m_shutDown && !listenOn(Link::Whiteboard))
        emit portWarning(true);
}

void Call::tellKind() {
    for (const QString& text : m_links->sessionLines(m_chat.RemoteHostIP()))
        emit line(text);
}

void Call::beginVoice() {
    m_voice->begin(m_chat.RemoteHostIP(), m_parts.basePort());
}

// A call that fails, or a link that fails during a session (a peer gone without a close, found by
// keep-alive), ends the session as a hang-up does; the error line stays above "Disconnected!". A call that
// never connected first says why, in plain words.
void Call::linkFailed(int number, const QString& description, bool callFailed) {
    if (callFailed)
        emit line(QStringLiteral("The call to %1 failed: %2")
                      .arg(m_video.RemoteHost(), callFailure(number, description)));
    emit line(description);
    if (flags.connected)
        hangUp();
}

void Call::chatArrival(qint32 bytesTotal) {
    if (bytesTotal == 0)
        return;
    m_chatSession->receive(m_chat.GetData());
}

void Call::warn(QStringView cause, const QString& text) {
    m_warnings.warn(lcLink, cause, text, m_clock.milliseconds());
}

bool Call::connected() const {
    return m_chat.State() == Winsock::sckConnected;
}

void Call::send(QByteArrayView bytes) {
    m_chat.SendData(bytes);
}

void Call::write(const QString& text) {
    emit line(text);
}

void Call::writeFromPeer(const QString& text) {
    emit peerLine(text);
}

} // namespace tellux
