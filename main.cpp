#include "call/SealedLinks.h"
#include "capture/CaptureDrivers.h"
#include "capture/GstCameras.h"
#include "capture/VirtualCamera.h"
#include "link/Form2.h"
#include "platform/GstHandles.h"
#include "platform/GstSoundPlayer.h"
#include "platform/Identity.h"
#include "platform/QtServices.h"
#include "platform/TerminationSignals.h"
#include "shell/Form1.h"
#include "shell/Installation.h"
#include "shell/ScreenFit.h"
#include "shell/Terminal.h"
#include "voice/GstVoice.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace tellux;

int main(int argc, char* argv[]) {
    // GStreamer once, for the sound cues, the cameras and recordings; it takes its own options (--gst-*)
    // out of the command line.
    GError* rawGstError = nullptr;
    if (!gst_init_check(&argc, &argv, &rawGstError)) {
        const gsth::Error gstError(rawGstError);
        std::fprintf(stderr, "GStreamer cannot start: %s\n",
                     gstError ? gstError->message : "no reason given");
        return 1;
    }
    // Options are read before the window system is opened, so --help works without a display.
    QCoreApplication::setApplicationName(QStringLiteral("tellux"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TELLUX_VERSION));
    QStringList arguments;
    const QString virtualCamera = QStringLiteral("--virtual-camera");
    for (int i = 0; i < argc; ++i) {
        QString argument = QString::fromLocal8Bit(argv[i]);
        // The parser has no optional values: the bare option, unless a size follows it, means the default.
        if (i > 0 && argument == virtualCamera &&
            !(i + 1 < argc && VirtualCamera::parseSize(QString::fromLocal8Bit(argv[i + 1]))))
            argument += QStringLiteral("=320x240");
        arguments << argument;
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TELLUX Communication Terminal: video, chat, whiteboard and "
                       "file transfer between two computers."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption cameraOption(
        QStringLiteral("virtual-camera"),
        QStringLiteral("Offer a moving test picture as capture driver 0, before any camera; WxH is its size "
                       "(320x240 when left out). Given again, it adds another one."),
        QStringLiteral("WxH"));
    const QCommandLineOption bindOption(QStringLiteral("bind"),
                                        QStringLiteral("Listen on, and call from, this address only."),
                                        QStringLiteral("ADDRESS"));
    const QCommandLineOption callOption(
        QStringLiteral("call"), QStringLiteral("Call this peer once started."), QStringLiteral("HOST"));
    const QCommandLineOption toneOption(
        QStringLiteral("test-tone"),
        QStringLiteral("Use a steady test tone instead of the microphone, for calls and recordings."));
    parser.addOptions({cameraOption, toneOption, bindOption, callOption});
    const auto refuse = [](const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 2;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(help)) {
        // Without an application object yet, the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QCoreApplication::applicationName());
        std::printf("%s\n%s", qPrintable(text), qPrintable(foldersHelp(builtAs(), ownFolders())));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tellux %s\n", TELLUX_VERSION);
        return 0;
    }

    QList<QSize> virtualSizes;
    for (const QString& value : parser.values(cameraOption)) {
        const std::optional<QSize> size = VirtualCamera::parseSize(value);
        if (!size)
            return refuse(QStringLiteral("--virtual-camera: \"%1\" is not a size such as 320x240 (16x16 to "
                                         "1920x1080).")
                              .arg(value));
        virtualSizes << *size;
    }
    QHostAddress bindAddress = QHostAddress::Any;
    if (parser.isSet(bindOption) && !bindAddress.setAddress(parser.value(bindOption)))
        return refuse(QStringLiteral("--bind: \"%1\" is not an address.").arg(parser.value(bindOption)));
    const QString callHost = parser.value(callOption);

    // Qt takes its own options out of the command line; a second start needs them again.
    int qtArgc = argc;
    std::vector<char*> qtArgv(argv, argv + argc + 1);
    std::optional<QApplication> application(std::in_place, argc, argv);
    // A high-density screen scaled so far that the window no longer fits (1920 x 1080 at 150% is 1280 x
    // 720) while its pixels would hold it: the window is shown at the largest scale that fits. Qt reads
    // its scale once, as it starts.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const double ratio = screen->devicePixelRatio();
        if (const auto scale =
                fittingScale(screen->geometry().size(), ratio, QSize(Form1::kWidth, Form1::kHeight))) {
            bool given = false;
            double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&given);
            if (!given || factor <= 0)
                factor = 1;
            application.reset();
            qputenv("QT_SCALE_FACTOR", QByteArray::number(factor * *scale / ratio, 'g', 12));
            application.emplace(qtArgc, qtArgv.data());
        }
    }
    QApplication& app = *application;
    QApplication::setQuitOnLastWindowClosed(false);

    Platform platform;
    platform.dialogs = std::make_unique<QtDialogs>();
    platform.sounds = std::make_unique<GstSoundPlayer>();
    platform.clock = std::make_unique<SteadyClock>();
    platform.screen = std::make_unique<QtScreen>();
    platform.files = std::make_unique<QtFileChooser>();
    platform.folders = ownFolders();
    platform.listenAddress = bindAddress;
    // Calls to and from other copies are sealed, under this installation's identity (made at the first
    // start); a peer that cannot seal is called in the clear.
    platform.links = std::make_unique<SealedLinks>(
        loadIdentity(platform.folders.config),
        QDir(platform.folders.config).filePath(QLatin1StringView(KnownPeers::kFileName)));
    if (const reach::RouterChoice router = reach::loadRouterChoice(platform.folders.config); router.mapping) {
        RouterSettings settings;
        settings.natPmp = router.natPmp;
        settings.upnp = router.upnp;
        settings.natPmpGateway = QHostAddress(router.gateway);
        platform.portMapper = std::make_unique<PortMapper>(settings);
    }
    const bool testTone = parser.isSet(toneOption);
    auto drivers = std::make_unique<CaptureDrivers>();
    if (!virtualSizes.isEmpty() || testTone)
        drivers->add(
            std::make_unique<VirtualCamera>(virtualSizes, VirtualCamera::kFramesPerSecond, testTone));
    drivers->add(std::make_unique<GstCameras>());
    platform.capture = std::move(drivers);
    platform.voice = std::make_unique<GstVoice>(std::make_unique<DesktopSound>(testTone));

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
    if (!callHost.isEmpty()) {
        // The address field shows whom the terminal called, when it fits.
        if (callHost.size() <= terminal.form1().RemoteIP->maxLength())
            terminal.form1().RemoteIP->setText(callHost);
        terminal.form2().Connect(callHost);
    }
    return app.exec();
}
