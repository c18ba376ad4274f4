#pragma once

#include "platform/Services.h"
#include "shell/Terminal.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FreePorts.h"
#include "tests/support/ScriptedAnswers.h"

#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellux::test {

// Records every box and answers questions from a script.
class FakeDialogs final : public Dialogs, public ScriptedAnswers {
public:
    struct Shown {
        QString text;
        QString title;
        MessageIcon icon;
        bool question;
        bool closed = false; // a question closed from outside while it was shown
    };
    std::vector<Shown> shown;
    int attentionRequests = 0;

    void message(const QString& text, const QString& title, MessageIcon icon) override {
        shown.push_back({text, title, icon, false});
    }
    bool question(const QString& text, const QString& title) override {
        QuestionCloser closer;
        return closableQuestion(text, title, closer);
    }
    // A question closed from outside takes no answer from the script: the user never gave one.
    bool closableQuestion(const QString& text, const QString& title, QuestionCloser& closer) override {
        if (closer.isClosed())
            return false;
        const size_t index = shown.size();
        shown.push_back({text, title, MessageIcon::None, true});
        return answer(closer, [this, index] { shown[index].closed = true; });
    }
    void requestAttention(QWidget&) override { ++attentionRequests; }
};

// Records the cues played, by name ("Beep", "Tick", ...).
class RecordingSoundPlayer final : public SoundPlayer {
public:
    QStringList played;
    void play(const QString& wavPath) override;
};

class FakeCapture;

class FakeScreen final : public Screen {
public:
    QSize value{1280, 1024};
    QSize size() const override { return value; }
};

// Chooses the file in answer (nothing, as if cancelled, while it is empty) and records what it was asked.
class FakeFileChooser final : public FileChooser {
public:
    QString answer;
    std::vector<OpenFileOptions> asked;
    // Runs while the chooser is shown, as the user takes time to choose and events go on meanwhile.
    std::function<void()> whileChoosing;
    std::optional<OpenFileChoice> chooseFile(const OpenFileOptions& options) override {
        asked.push_back(options);
        if (whileChoosing)
            whileChoosing();
        if (answer.isEmpty())
            return std::nullopt;
        return OpenFileChoice{answer, options.filterIndex, options.readOnly};
    }
};

// A terminal on fakes, in a program folder of its own unless given other folders. The fakes stay reachable
// through the pointers. A capture facility given replaces the fake one (capture is null then). Video over
// the media port is off unless adjust turns it on.
struct TestTerminal {
    explicit TestTerminal(const QString& listenAddress, QSize screen = {1280, 1024},
                          std::optional<Folders> folders = std::nullopt,
                          std::unique_ptr<CaptureFacility> realCapture = nullptr,
                          std::unique_ptr<VoiceFacility> voice = nullptr,
                          const std::function<void(Platform&)>& adjust = {});

    QTemporaryDir folder;
    FakeDialogs* dialogs = nullptr;
    RecordingSoundPlayer* sounds = nullptr;
    FakeClock* clock = nullptr;
    FakeScreen* screen = nullptr;
    FakeFileChooser* files = nullptr;
    FakeCapture* capture = nullptr;
    VoiceFacility* voice = nullptr; // none: the terminal has no voice
    std::unique_ptr<Terminal> terminal;
};

// A loopback address of this test's own, for a terminal whose ports need not be known: terminals of
// test programs running side by side then never meet on the design ports.
QString ownLoopback();

// Two terminals in one process, A on 127.0.0.1 and B on 127.0.0.2, both started on the same free base
// port and each given the other's address. A capture facility given is A's instead of the fake camera.
struct TwoTerminals {
    explicit TwoTerminals(std::unique_ptr<CaptureFacility> captureA = nullptr);
    // Terminals with voice, each platform adjusted by adjust.
    TwoTerminals(std::unique_ptr<VoiceFacility> voiceA, std::unique_ptr<VoiceFacility> voiceB,
                 const std::function<void(Platform&)>& adjust = {});
    // Terminals whose platforms adjust changes before they are made (each is handed its own).
    explicit TwoTerminals(const std::function<void(Platform&)>& adjust);
    // A calls B and waits until both sides have settled: B accepted, A greeted, the board link up.
    bool call();

    quint16 base;
    TestTerminal a;
    TestTerminal b{QStringLiteral("127.0.0.2")};

private:
    void start();
};

} // namespace tellux::test
