#pragma once

// Stand-ins for what a terminal asks of a desktop, for a benchmark's terminal in a process of its own:
// boxes answered at once, silent cues, a large screen and a file chooser that picks one given file.

#include "platform/QtServices.h"
#include "platform/Services.h"
#include "shell/Terminal.h"

#include <memory>
#include <optional>

namespace tellux::bench {

class AnsweringDialogs final : public Dialogs {
public:
    explicit AnsweringDialogs(bool yes) : m_yes(yes) {}
    void message(const QString&, const QString&, MessageIcon) override {}
    bool question(const QString&, const QString&) override { return m_yes; }

private:
    bool m_yes;
};

class Silence final : public SoundPlayer {
public:
    void play(const QString&) override {}
};

class LargeScreen final : public Screen {
public:
    QSize size() const override { return {1280, 1024}; }
};

// Chooses path; nothing, as if cancelled, when it is empty.
class OneFile final : public FileChooser {
public:
    explicit OneFile(QString path) : m_path(std::move(path)) {}
    std::optional<OpenFileChoice> chooseFile(const OpenFileOptions&) override {
        if (m_path.isEmpty())
            return std::nullopt;
        return OpenFileChoice{m_path, 1, false};
    }

private:
    QString m_path;
};

// Every service but the capture facility, which is the benchmark's own, on the steady clock: the program
// folder, the address to listen on, the answer to every question and the file to choose.
inline Platform quietPlatform(const QString& folder, const QString& address, bool answerYes = false,
                              const QString& file = {}) {
    Platform platform;
    platform.dialogs = std::make_unique<AnsweringDialogs>(answerYes);
    platform.sounds = std::make_unique<Silence>();
    platform.clock = std::make_unique<SteadyClock>();
    platform.screen = std::make_unique<LargeScreen>();
    platform.files = std::make_unique<OneFile>(file);
    platform.folders = Folders::portable(folder);
    platform.listenAddress = QHostAddress(address);
    return platform;
}

} // namespace tellux::bench
