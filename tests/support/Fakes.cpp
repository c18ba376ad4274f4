/*
 * Builds terminals on fake platform services for tests, and pairs two of them on loopback
 * addresses so that one can call the other. TestTerminal makes each fake, keeps a raw pointer to
 * it, and only then moves ownership into a Platform that the Terminal is built from, so a test
 * reaches the very objects the terminal was given. TwoTerminals picks one free base port, builds A
 * and B, and start() writes the shared port and each side's peer address into the main window.
 * call() then presses Connect on A and polls until both sides report the link.
 */
#include "tests/support/Fakes.h"

#include "shell/Form1.h"
#include "tests/support/FakeCapture.h"
#include "whiteboard/Form3.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace tellux::test {

void RecordingSoundPlayer::play(const QString& wavPath) {
    // completeBaseName drops the folder and only the last extension, so "/sounds/Beep.wav" is
    // recorded as "Beep".
    played << QFileInfo(wavPath).completeBaseName();
}

TestTerminal::TestTerminal(const QString& listenAddress, QSize screenSize, std::optional<Folders> folders,
                           std::unique_ptr<CaptureFacility> realCapture,
                           std::unique_ptr<VoiceFacility> voice_,
                           const std::function<void(Platform&)>& adjust) {
    Platform platform;
    auto d = std::make_unique<FakeDialogs>();
    auto s = std::make_unique<RecordingSoundPlayer>();
    auto c = std::make_unique<FakeClock>();
    auto sc = std::make_unique<FakeScreen>();
    auto f = std::make_unique<FakeFileChooser>();
    // A capture facility that is passed in replaces the fake one, and capture then stays null. The
    // FakeCapture is built on the fake clock, so it has to be made while c still owns that clock.
    std::unique_ptr<CaptureFacility> cam = std::move(realCapture);
    if (!cam) {
        auto fake = std::make_unique<FakeCapture>(*c);
        capture = fake.get();
        cam = std::move(fake);
    }
    // The raw pointers are taken before the moves below, because each unique_ptr is empty once it
    // has been moved from.
    dialogs = d.get();
    sounds = s.get();
    clock = c.get();
    screen = sc.get();
    files = f.get();
    sc->value = screenSize;
    platform.dialogs = std::move(d);
    platform.sounds = std::move(s);
    platform.clock = std::move(c);
    platform.screen = std::move(sc);
    platform.files = std::move(f);
    platform.capture = std::move(cam);
    voice = voice_.get();
    platform.voice = std::move(voice_);
    // Without folders, the terminal gets a portable layout inside its own temporary folder, so two
    // terminals never share files.
    platform.folders = folders ? *folders : Folders::portable(folder.path());
    platform.listenAddress = QHostAddress(listenAddress);
    // Tests that show video over the media port ask for it.
    platform.mediaVideo = false;
    // adjust runs after every setting above, so it sees them all and can override any of them,
    // mediaVideo included.
    if (adjust)
        adjust(platform);
    terminal = std::make_unique<Terminal>(std::move(platform));
}

TwoTerminals::TwoTerminals(std::unique_ptr<CaptureFacility> captureA)
    : base(freeBasePort()), a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, std::move(captureA)) {
    start();
}

TwoTerminals::TwoTerminals(std::unique_ptr<VoiceFacility> voiceA, std::unique_ptr<VoiceFacility> voiceB,
                           const std::function<void(Platform&)>& adjust)
    : base(freeBasePort()),
      a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, std::move(voiceA), adjust),
      b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, std::move(voiceB), adjust) {
    start();
}

TwoTerminals::TwoTerminals(const std::function<void(Platform&)>& adjust)
    : base(freeBasePort()),
      a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr, adjust),
      b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, nullptr, adjust) {
    start();
}

void TwoTerminals::start() {
    // Both terminals get the same base port, which works because they listen on different
    // addresses. The port text is written before that terminal's start() is called.
    for (TestTerminal* t : {&a, &b}) {
        t->terminal->form1().RemotePort->setText(QString::number(base));
        t->terminal->start();
    }
    a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.2"));
    b.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.1"));
}

bool TwoTerminals::call() {
    a.terminal->form1().press(Command::Connect);
    // qWaitFor runs the event loop for up to 15 s. It returns true as soon as all three conditions
    // hold, and false on timeout.
    return QTest::qWaitFor(
        [&] {
            return b.terminal->form1().Connected &&
                   a.terminal->form1().ChatScreen->toPlainText().contains(QStringLiteral("connected...")) &&
                   a.terminal->form3().Winsock1.State() == Winsock::sckConnected;
        },
        15000);
}

QString ownLoopback() {
    QRandomGenerator* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(100 + random->bounded(100))
        .arg(random->bounded(256))
        .arg(1 + random->bounded(254));
}

} // namespace tellux::test
