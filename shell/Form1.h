#pragma once

#include "platform/WarningGate.h"
#include "shell/ChatEntry.h"
#include "shell/Commands.h"
#include "shell/Controls.h"
#include "shell/Sliders.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

namespace tellux {

class LevelMeter;
class Terminal;

// The main window: a borderless, fixed 1024 x 768 skinned window that owns every visible control and
// shows the session's flags.
class Form1 : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    explicit Form1(Terminal& terminal);
    ~Form1() override;

    // The session's flags, all false at start: the call's, read and written through these names.
    bool& WithAudio;
    bool& WhiteBoard;
    bool& FileTransfer;
    bool& SendVideo;
    bool& ResizeVideo;
    bool& Connected;
    // Whiteboard drawing colour: red + 256 * green + 65536 * blue; always the swatch's colour.
    qint32 color = 0;

    // Plays the short tick cue.
    void Alert();
    // Asks the desktop for the user's attention when the window is not the active one: a call was
    // accepted or a chat line arrived while the window was minimised or behind others.
    void requestAttention();
    // Runs command Index (0-18, see Commands.h); any other index does nothing.
    void Button_Click(int Index);
    // Runs a command, as its button does.
    void press(Command command) { Button_Click(indexOf(command)); }
    // The command's button.
    CommandLabel* button(Command command) const { return Button[indexOf(command)]; }
    // The capture could not start (the user has been told): outgoing video goes back off, as the video
    // command turns it off, without its cue.
    void captureFailed();

    // The base port: the number at the start of the port field, rounded.
    qint64 basePort() const;
    // The peer's address and the user's name as typed.
    QString remoteIP() const { return RemoteIP->text(); }
    // Where others call this terminal from outside, as the router told it: the address field's tooltip,
    // and the address Ctrl+I copies. Empty when the router forwards nothing.
    void setReachable(const QString& tip, const QString& address);
    QString userName() const { return ChatUser->text(); }

    // What the other forms show on this window, by meaning; only this window knows its control indices.
    // The compression slider's caption, such as "80%".
    QString compressionCaption() const;
    // The warning that one of the ports could not be opened.
    void setPortWarning(bool shown);
    // The cover over the incoming video.
    void setIncomingCover(bool shown);
    // What the incoming picture shows, for accessibility tools: nothing, a transfer's progress, the peer's
    // video or the whiteboard.
    QString incomingDescription() const;
    // The data-stream captions under the two pictures (frame rates).
    void setOutgoingCaption(const QString& text);
    void setIncomingCaption(const QString& text);
    // The capture driver's name, and the capture's progress (frames and time) and status lines.
    void setDriverName(const QString& name);
    void setCaptureProgress(const QString& frames, const QString& time);
    void setCaptureStatus(const QString& text);
    // Where the last recording really is, as the frame count's tooltip.
    void setRecordingPath(const QString& path);
    // The file transfer's indicator and the incoming picture's caption and status line: shown during a
    // transfer (with its progress in the status line), back to the video's once it has ended.
    void showTransfer(const QString& status, bool videoBeside);
    void setTransferStatus(const QString& status);
    void endTransfer();
    // Whether the video goes on beside the transfer under way (a peer that streams) or is paused for it
    // (a peer that waits for every answer). Paused, the cover hides the picture and the incoming caption
    // says why; beside, the peer's picture shows through the cover, under the transfer's lines.
    void setVideoBesideTransfer(bool beside);
    bool videoBesideTransfer() const { return m_videoBesideTransfer; }
    bool transferPausesVideo() const { return FileTransfer && !m_videoBesideTransfer; }
    // The levels of the user's own voice as sent and of the peer's as played, 0 to 1.
    void setVoiceLevels(float sent, float played);

    // Start-up: false when the screen is too small, after telling the user; nothing has been started then.
    bool Form_Load();

    // The controls, by name and index.
    std::array<PictureBox*, 2> Picture1{};
    std::array<Image*, 2> Image3{};
    std::array<Label*, 4> Label1{};
    RetainedPicture* IncomingVideo = nullptr;
    std::array<Label*, 7> lblCapture{};
    Image* Image1 = nullptr;
    std::array<Label*, 4> lblColor{};
    std::array<Image*, 3> colAdjust{};
    QPlainTextEdit* ChatScreen = nullptr;
    QLineEdit* ChatUser = nullptr;
    ChatEntry* txtChat = nullptr;
    std::array<Label*, 2> lblPort{};
    QLineEdit* RemotePort = nullptr;
    QLineEdit* RemoteIP = nullptr;
    std::array<Image*, 5> Image2{};
    std::array<Label*, 4> Label2{};
    Outline* Shape1 = nullptr;
    std::array<CommandLabel*, kCommandCount> Button{};
    // The compression and colour sliders as the keyboard and accessibility tools reach them; the knob
    // pictures (Image1, colAdjust) stay the pointer's.
    SliderControl* compressionSlider = nullptr;
    std::array<SliderControl*, 3> colorSlider{};
    // The ring around the control with the keyboard focus.
    FocusRing* focusRing = nullptr;

    // Voice: the microphone control (also Ctrl+M), its lit picture while the microphone is open, and the
    // level indicators of the user's own voice and of the peer's.
    CommandLabel* micButton = nullptr;
    Image* micLit = nullptr;
    LevelMeter* micLevel = nullptr;
    LevelMeter* peerLevel = nullptr;
    // Opens or mutes the microphone, with a cue; the choice is kept in Voice.ini beside Config.ini.
    void toggleMicrophone();
    bool microphoneOpen() const;
    // The microphone and output for calls (Ctrl+5), chosen in a dialog of their own and kept in Voice.ini.
    void chooseSoundDevices();
    void copyReachableAddress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    static QPixmap artwork(const QString& resource, QSize size, qreal ratio);
    void showArtwork();
    void describeControls();
    void SaveSettings();
    void LoadSettings();
    void Form_QueryUnload();
    void Form_Resize();
    void Label2_MouseDown(int Index, Qt::MouseButton button, QPointF pos);
    void Label2_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos);
    void txtChat_Enter(const QString& message);
    void RemotePort_Change();
    void IncomingVideo_MouseDown();
    void IncomingVideo_MouseMove(Qt::MouseButtons buttons, QPointF twips);
    void playCue(const QString& cue);
    void clearIncomingVideo();
    void SetCompressionSlider(const QString& value);
    void SetColorSliders();
    void Image1_MouseMove(Qt::MouseButtons buttons, QPointF pos);
    void colAdjust_MouseDown(int Index, QPointF pos);
    void colAdjust_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos);
    void placeKnobs();
    void showCompression();
    void showColor(int Index);
    void updateSwatch();
    void applySettingsLine(int line, const QString& text);
    // Tells accessibility tools when what the incoming picture shows has changed.
    void tellIncomingDescription();
    void loadVoiceSettings();
    void saveVoiceSettings();
    void showCoverForTransfer();

    Terminal& m_terminal;
    // The skin, drawn for the screen's density.
    QPixmap m_background;
    // The fixed pictures and their artwork.
    std::vector<std::pair<Image*, QString>> m_pictures;
    // Where the pointer grabbed the window, while the drag strips move it by themselves.
    std::optional<QPoint> m_dragGrab;
    // Knob tops with their fractions of a pixel; the knob widgets show them rounded.
    SliderKnobs m_knobs;
    // Failures of the window's own work (saving the settings and the microphone's state).
    WarningGate m_warnings;
    // During a transfer: the video goes on beside it, and a picture of the peer is there to show.
    bool m_videoBesideTransfer = false;
    bool m_pictureUnderCover = false;
    // The incoming picture's description as accessibility tools were last told it.
    QString m_toldIncoming;
    QString m_reachableAddress;
};

} // namespace tellux
