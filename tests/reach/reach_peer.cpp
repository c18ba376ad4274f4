// A terminal for the tests' network of namespaces, run in a namespace of its own: a whole terminal on the
// steady clock with the virtual camera and voice on a test sound card (its microphone on), whose questions
// are all answered yes, driven by lines on its input and telling on its output what its chat display
// shows, how many frames it has decoded and how loud the peer's tone is at its output.
//
//   reach_peer ADDRESS BASE [--gateway ADDRESS [--upnp]] [--tone HZ --hear HZ]
//
// --gateway: ask that NAT-PMP router to forward the ports; --upnp: and the UPnP-IGD routers that answer;
// --tone: the microphone's tone; --hear: the peer's, whose amplitude (0 to 1) is told.
//
//   in:  call HOST | chat TEXT | video | send PATH          out: folder PATH | started | chat: LINE |
//                                                                frames: N | heard: AMPLITUDE
// (each chat line once, when it first shows)
// It ends when its input closes, removing its forwards on the way.
#include "capture/VirtualCamera.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "platform/QtServices.h"
#include "reach/PortMapper.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/SoundCard.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <gst/gst.h>
#include <unistd.h>

using namespace tellux;

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    gst_init(&argc, &argv);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: reach_peer ADDRESS BASE [--gateway ADDRESS]\n");
        return 2;
    }
    const qsizetype gatewayAt = args.indexOf(QStringLiteral("--gateway"));
    const QString gateway = gatewayAt > 0 && gatewayAt + 1 < args.size() ? args[gatewayAt + 1] : QString();
    const auto number = [&](const QString& option) {
        const qsizetype at = args.indexOf(option);
        return at > 0 && at + 1 < args.size() ? args[at + 1].toDouble() : 0.0;
    };
    const double hear = number(QStringLiteral("--hear"));
    auto card =
        std::make_unique<test::SoundCard>(test::SoundCard::Settings{number(QStringLiteral("--tone"))});
    test::SoundCard& sound = *card;
    test::TestTerminal t(args[1], {1280, 1024}, std::nullopt, std::make_unique<VirtualCamera>(),
                         std::make_unique<GstVoice>(std::move(card)),
                         [&gateway, upnp = args.contains(QStringLiteral("--upnp"))](Platform& platform) {
                             platform.clock = std::make_unique<SteadyClock>();
                             if (gateway.isEmpty())
                                 return;
                             RouterSettings settings;
                             settings.upnp = upnp;
                             settings.natPmpGateway = QHostAddress(gateway);
                             platform.portMapper = std::make_unique<PortMapper>(settings);
                         });
    // The fake clock went with the platform's first clock.
    t.clock = nullptr;
    t.dialogs->answers.assign(1000, true);
    Form1& f = t.terminal->form1();
    f.RemotePort->setText(args[2]);
    say(QStringLiteral("folder ") + t.folder.path());
    if (!t.terminal->start())
        return 1;
    // The microphone starts off at a first run.
    f.toggleMicrophone();
    say(QStringLiteral("started"));

    // The display shows the newest line first: a line is new when it shows more often than it was told.
    QHash<QString, int> told;
    quint64 frames = 0;
    int turns = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QHash<QString, int> shown;
        const QStringList lines = f.ChatScreen->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (++shown[*line] > told.value(*line)) {
                told[*line] = shown[*line];
                say(QStringLiteral("chat: ") + *line);
            }
        if (const quint64 decoded = t.terminal->form2().frameStream().counts().decoded; decoded != frames)
            say(QStringLiteral("frames: %1").arg(frames = decoded));
        if (hear > 0 && ++turns % 10 == 0)
            say(QStringLiteral("heard: %1").arg(sound.recentAmplitude(hear, 200), 0, 'f', 3));
    });
    watch.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char bytes[4096];
        const ssize_t read = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (read <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(bytes, read);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.first(end));
            pending.remove(0, end + 1);
            const QString command = line.section(u' ', 0, 0);
            const QString rest = line.section(u' ', 1);
            if (command == u"call") {
                f.RemoteIP->setText(rest);
                f.press(Command::Connect);
            } else if (command == u"chat") {
                emit f.txtChat->enterReleased(rest);
            } else if (command == u"video") {
                f.press(Command::SendVideo);
            } else if (command == u"send") {
                t.files->answer = rest;
                f.press(Command::FileTransfer);
            }
        }
    });
    return app.exec();
}
