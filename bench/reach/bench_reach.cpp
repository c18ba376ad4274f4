// How soon the real program (on a virtual X server) is reachable from outside: from its start to the line
// that says where others can call it, with a NAT-PMP router (of the tests' own, on a loopback address) that
// answers; and that a router that does not answer delays nothing, by the time from the start until the
// program listens on its base port, against the same time with port mapping off. Each figure is the median of
// alternating runs.
//
//   bench_reach [--runs 7]
#include "bench/support/Processes.h"
#include "tests/program/PortableCopy.h"
#include "tests/program/VirtualDisplay.h"
#include "tests/reach/NatPmpRouter.h"
#include "tests/support/FreePorts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace tellux;

namespace {

const QString kRouter = QStringLiteral("127.0.0.10");

struct Run {
    double listening = -1; // seconds from the start until the base port listens
    double line = -1;      // until the mapping's line, when there is one
};

enum class Router { Off, Answers, Silent };

Run once(Router router, const QString& display) {
    test::NatPmpRouter nat{QHostAddress(kRouter)};
    nat.setSilent(router == Router::Silent);
    const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.1")});
    QTemporaryDir folder;
    test::makePortableCopy(folder.path(), base, "Home",
                           router == Router::Off
                               ? QByteArray("[General]\nPortMapping=false\n")
                               : "[General]\nGateway=" + kRouter.toLatin1() + "\nUPnP=false\n");
    QProcess program;
    program.setProgram(folder.path() + QStringLiteral("/tellux"));
    program.setArguments({QStringLiteral("--virtual-camera")});
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A screen the window fits on: on a smaller one the program asks before it starts.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;tellux.link.debug=true"));
    program.setProcessEnvironment(env);
    Run run;
    const double start = bench::steadySeconds();
    program.start();
    if (!program.waitForStarted(10000))
        return run;
    while (program.state() == QProcess::Running && bench::steadySeconds() - start < 30) {
        // A probe that binds the port, as a connection would be a call.
        if (test::portTaken(base)) {
            run.listening = bench::steadySeconds() - start;
            break;
        }
        QThread::msleep(2);
    }
    if (router != Router::Off) {
        QByteArray line;
        const char* prefix = router == Router::Answers ? "tellux.link: chat: \"Others can call you"
                                                       : "tellux.link: chat: \"No router answered";
        if (bench::waitForLine(program, prefix, &line, 30000))
            run.line = bench::steadySeconds() - start;
    }
    bench::stop(program);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    const int runs = at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : 7;
    const std::vector<std::pair<Router, const char*>> routers{
        {Router::Off, "port mapping off"},
        {Router::Answers, "a router that answers"},
        {Router::Silent, "a router that does not answer"}};
    std::map<Router, std::vector<double>> listen, line;
    QProcess server;
    QTemporaryDir logs;
    const QString display = test::startVirtualDisplay(server, QStringLiteral(XVFB), QSize(1280, 1024),
                                                      logs.filePath(QStringLiteral("xvfb.log")), 30000);
    if (display.isEmpty()) {
        std::fprintf(stderr, "no virtual X server\n");
        return 2;
    }
    std::printf("load before: %s\n", load().constData());
    for (int i = 0; i < runs; ++i)
        for (const auto& [router, name] : routers) {
            const Run run = once(router, display);
            if (run.listening >= 0)
                listen[router].push_back(run.listening);
            if (run.line >= 0)
                line[router].push_back(run.line);
        }
    std::printf("load after: %s\n", load().constData());
    std::printf("%-32s %18s %18s   (medians of %d runs, seconds from the start)\n", "", "listening",
                "its line", runs);
    for (const auto& [router, name] : routers)
        std::printf("%-32s %18.3f %18.3f\n", name, median(listen[router]), median(line[router]));
    const double answered = median(line[Router::Answers]);
    const double delay = median(listen[Router::Silent]) - median(listen[Router::Off]);
    std::printf("start to the mapping line with a router that answers: %.3f s (%s 2 s)\n", answered,
                answered >= 0 && answered < 2 ? "under" : "NOT under");
    std::printf("listening with a silent router, beyond port mapping off: %+.3f s\n", delay);
    test::endProcess(server);
    return answered >= 0 && answered < 2 ? 0 : 1;
}
