#pragma once

#include <QKeyCombination>
#include <array>

namespace tellux {

// The main window's commands. Each one's value is its index in the window's Button array and for
// Button_Click, so the two stay one list.
enum class Command {
    Connect,
    Disconnect,
    SendVideo,
    VideoFormat,
    VideoCompress,
    AudioFormat,
    WithAudio,
    Record,
    StopRecording,
    Exit,
    Minimize,
    FullScreen,
    VideoSource,
    PreviousDriver,
    NextDriver,
    RescaleView,
    BoardScreen,
    FileTransfer,
    ClearScreen,
};

inline constexpr int kCommandCount = 19;

constexpr int indexOf(Command command) {
    return static_cast<int>(command);
}

struct CommandInfo {
    Command command;
    const char* name; // the painted caption, or what a symbol shows: the name accessibility tools read
    const char* tip;  // what it does, for the tooltip
    QKeyCombination key;
};

// The commands in index order. Every key holds Ctrl or is a function key, so none types text into a
// field; none is one that the fields use for editing (Ctrl+A, C, K, V, X, Z and the like).
inline constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    {Command::Connect, "Connect", "Connect", Qt::CTRL | Qt::Key_N},
    {Command::Disconnect, "Disconnect", "Disconnect", Qt::CTRL | Qt::Key_D},
    {Command::SendVideo, "Send video", "Video on/off", Qt::CTRL | Qt::Key_E},
    {Command::VideoFormat, "Video format", "Video format", Qt::CTRL | Qt::Key_1},
    {Command::VideoCompress, "Video compress", "Video compression", Qt::CTRL | Qt::Key_2},
    {Command::AudioFormat, "Audio format", "Audio format", Qt::CTRL | Qt::Key_3},
    {Command::WithAudio, "With audio", "Record audio with the video", Qt::CTRL | Qt::Key_U},
    {Command::Record, "Record", "Record video", Qt::CTRL | Qt::Key_R},
    {Command::StopRecording, "Stop", "Stop recording", Qt::CTRL | Qt::Key_Period},
    {Command::Exit, "Exit", "Quit", Qt::CTRL | Qt::Key_Q},
    {Command::Minimize, "Minimize", "Minimize", Qt::CTRL | Qt::SHIFT | Qt::Key_M},
    {Command::FullScreen, "Full screen view", "Full-screen view", QKeyCombination(Qt::Key_F11)},
    {Command::VideoSource, "Config.", "Video source", Qt::CTRL | Qt::Key_4},
    {Command::PreviousDriver, "Previous driver", "Previous driver", Qt::CTRL | Qt::Key_PageUp},
    {Command::NextDriver, "Next driver", "Next driver", Qt::CTRL | Qt::Key_PageDown},
    {Command::RescaleView, "Rescale view", "Rescale small video", Qt::CTRL | Qt::Key_G},
    {Command::BoardScreen, "Board screen", "Whiteboard", Qt::CTRL | Qt::Key_B},
    {Command::FileTransfer, "File transfer", "Send file", Qt::CTRL | Qt::Key_O},
    {Command::ClearScreen, "Clear screen", "Clear whiteboard", Qt::CTRL | Qt::Key_L},
}};

constexpr bool inIndexOrder() {
    for (int i = 0; i < kCommandCount; ++i)
        if (indexOf(kCommands[static_cast<std::size_t>(i)].command) != i)
            return false;
    return true;
}
static_assert(inIndexOrder(), "kCommands lists the commands in index order");

constexpr const CommandInfo& commandInfo(Command command) {
    return kCommands[static_cast<std::size_t>(indexOf(command))];
}

} // namespace tellux
