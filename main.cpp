#include "platform/QtServices.h"
#include "shell/Terminal.h"

#include <QApplication>
#include <QCommandLineParser>

using namespace tellux;

namespace {

// Until the cue player lands, every cue is the system's default sound.
class BeepPlayer final : public SoundPlayer {
public:
    void play(const QString&) override { QApplication::beep(); }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tellux"));
    QApplication::setApplicationVersion(QStringLiteral(TELLUX_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TELLUX Communication Terminal: video, chat, whiteboard and "
                       "file transfer between two computers."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    Platform platform;
    platform.dialogs = std::make_unique<QtDialogs>();
    platform.sounds = std::make_unique<BeepPlayer>();
    platform.clock = std::make_unique<SteadyClock>();
    platform.screen = std::make_unique<QtScreen>();
    platform.files = std::make_unique<QtFileChooser>();
    platform.programFolder = executableFolder();

    Terminal terminal(std::move(platform));
    QObject::connect(&terminal, &Terminal::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!terminal.start())
        return 0;
    return app.exec();
}
