#pragma once

#include "link/ChatDisplay.h"
#include "platform/WarningGate.h"
#include "platform/Winsock.h"

#include <QWidget>
#include <memory>

namespace tellux {

class CaptureController;
class ChatSession;
class FrameStream;
class SessionCalls;
class Terminal;
class VoicePort;
class VoiceSession;

// The video and chat links to the peer, the status output, and the full-screen backdrop: while visible,
// this is an empty black maximised window behind the main window, without a frame or a task-bar entry
// of its own.
class Form2 : public QWidget {
    Q_OBJECT

public:
    explicit Form2(Terminal& terminal);
    ~Form2() override;

    // Link sessions.
    void Listen();
    void Connect(const QString& ip);
    void Disconnect();
    void TerminateService();

    // Text chat and status output.
    void SendChat(const QString& txt);
    void WriteChat(const QString& txt);

    // Capture window and driver.
    qint32 capwnd() const;
    qint32 DriverIndex() const;
    qint32 DriverCount() const;
    qint32 MenuHeight() const;
    qint32 CaptionHeight() const;
    qint32 XBorder() const;
    qint32 YBorder() const;
    void StartCapture();
    void StopCapture();
    void SendPic();
    // The whiteboard or a file transfer that paused the video exchange has ended.
    void ResumeVideo();
    void PosCaptureWindow();
    void ShowVideoFormatDlg();
    void ShowVideoCompressDlg();
    void ShowAudioFormatDlg();
    void ShowVideoSourceDlg();
    void StartFileCapture();
    void StopFileCapture();
    void SwitchDriverDown();
    void SwitchDriverUp();

    CaptureController& capture() { return *m_capture; }
    FrameStream& frameStream() { return *m_stream; }
    // The calls on the chat and whiteboard ports, held until the video link is up.
    SessionCalls& sessionCalls() { return *m_calls; }
    VoiceSession& voice() { return *m_voice; }

    // The full-screen backdrop. The minimise command takes it down with the main window, and it comes
    // back, maximised, when the main window is restored.
    void showBackdrop();
    void minimiseBackdrop();
    bool backdropMinimised() const;

    // The chat display keeps at most this many characters, the newest ones.
    static constexpr qsizetype kChatHistoryLimit = ChatDisplay::kCharacterLimit;

    Winsock Winsock1; // video, base port
    Winsock Winsock3; // chat, base port + 2

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Winsock1_ConnectionRequest(qint32 requestID);
    // A call from outside the local networks, while the router forwards the ports here, waits for the
    // user's Accept; false when the user turned it away.
    bool admitCaller(qint32 requestID);
    void Winsock3_ConnectionRequest(qint32 requestID);
    void acceptChat(qint32 requestID);
    void Winsock3_DataArrival(qint32 bytesTotal);
    // callFailed: the link's call never connected.
    void Winsock_Error(int Number, const QString& Description, bool callFailed);
    void closeAllLinks();
    // A failure of the links in the log, at most once a minute per cause.
    void warn(QStringView cause, const QString& text);
    // The call is up: voice goes to the chat link's peer and no one else.
    void beginVoice();
    // The status procedure: the capture facility's progress and status texts into the capture labels.
    void CaptureStatusCallback(const QString& text);
    void Form_Click();
    void Form_GotFocus();

    class Screen;
    class Chat;

    Terminal& m_terminal;
    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<Chat> m_chatPorts;
    std::unique_ptr<ChatSession> m_chatSession;
    std::unique_ptr<CaptureController> m_capture;
    std::unique_ptr<FrameStream> m_stream;
    std::unique_ptr<SessionCalls> m_calls;
    std::unique_ptr<VoicePort> m_voicePort; // outlives the session that uses it
    std::unique_ptr<VoiceSession> m_voice;
    ChatDisplay m_chat;
    WarningGate m_warnings;
    bool m_backdropMinimised = false;
    // Set once the service has ended: a close or error still queued must not make the links listen again.
    bool m_terminated = false;
};

} // namespace tellux
