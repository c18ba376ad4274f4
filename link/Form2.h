#pragma once

#include "link/ChatDisplay.h"
#include "platform/Winsock.h"

#include <QWidget>
#include <memory>

namespace tellux {

class Call;
class CaptureController;
class FrameStream;
class MediaVideo;
class SessionCalls;
class Terminal;
class VoiceSession;

// The video and chat links as the main window reaches them, the video stream, the status output, and the
// full-screen backdrop: while visible, this is an empty black maximised window behind the main window,
// without a frame or a task-bar entry of its own. The session itself is the call's; this form asks it and
// shows what it tells.
class Form2 : public QWidget {
    Q_OBJECT

public:
    explicit Form2(Terminal& terminal);
    ~Form2() override;

    // The session, as the call makes and ends it.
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
    // Video over the media port, between two copies.
    MediaVideo& mediaVideo() { return *m_media; }
    // The calls on the chat and whiteboard ports, held until the video link is up.
    SessionCalls& sessionCalls();
    VoiceSession& voice();

    // The full-screen backdrop. The minimise command takes it down with the main window, and it comes
    // back, maximised, when the main window is restored.
    void showBackdrop();
    void minimiseBackdrop();
    bool backdropMinimised() const;

    // The chat display keeps at most this many characters, the newest ones.
    static constexpr qsizetype kChatHistoryLimit = ChatDisplay::kCharacterLimit;

    Winsock& Winsock1; // video, base port
    Winsock& Winsock3; // chat, base port + 2

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The status procedure: the capture facility's progress and status texts into the capture labels.
    void CaptureStatusCallback(const QString& text);
    void Form_Click();
    void Form_GotFocus();

    class Screen;

    Terminal& m_terminal;
    Call& m_call;
    std::unique_ptr<Screen> m_screen;
    std::unique_ptr<CaptureController> m_capture;
    std::unique_ptr<FrameStream> m_stream;
    std::unique_ptr<MediaVideo> m_media;
    ChatDisplay m_chat;
    bool m_backdropMinimised = false;
};

} // namespace tellux
