#include "platform/GstSoundPlayer.h"
#include "platform/QtServices.h"
#include "platform/TerminationSignals.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

using namespace tellux;

int main(int argc, char* argv[]) {
    // Options are read before the window system is opened, so --help works without a display.
    QCoreApplication::setApplicationName(QStringLiteral("tellux"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TELLUX_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TELLUX Communication Terminal: video, chat, whiteboard and "
                       "file transfer between two computers."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        // Without an application object yet, the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QCoreApplication::applicationName());
        std::printf("%s", qPrintable(text));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tellux %s\n", TELLUX_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    Platform platform;
    platform.dialogs = std::make_unique<QtDialogs>();
    platform.sounds = std::make_unique<GstSoundPlayer>();
    platform.clock = std::make_unique<SteadyClock>();
    platform.screen = std::make_unique<QtScreen>();
    platform.files = std::make_unique<QtFileChooser>();
    platform.folders = Folders::portable(executableFolder());

    Terminal terminal(std::move(platform));
    QObject::connect(&terminal, &Terminal::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A session ending or the system shutting down closes the window like any other close request. Before
    // the start has finished, only the too-small-screen box can be waiting: nothing was started or loaded
    // then, so the program ends at once without saving.
    bool started = false;
    const auto closeRequested = [&] {
        if (!started)
            std::_Exit(0);
        terminal.form1().close();
    };
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &terminal.form1(), closeRequested);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &terminal.form1(), closeRequested);
    if (!terminal.start())
        return 0;
    started = true;
    return app.exec();
}
