// The real program on high-density screens, each a virtual X server of its own: it starts where the
// desktop's scale leaves too small a screen but its pixels suffice, and at twice the density its skin is
// drawn finer, not enlarged, with the layout of the ordinary density.
#include "tests/program/PortableCopy.h"
#include "tests/program/VirtualDisplay.h"
#include "tests/support/Fakes.h"

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>

// Last: Xlib's macros would spoil the Qt headers above.
#include "tests/program/XWindows.h"

namespace {

constexpr int kLongWait = 60000;

using tellux::test::findWindow;
using tellux::test::portTaken;

// A virtual X server of the given size.
struct VirtualScreen {
    QProcess server;
    QString display;
    Display* x = nullptr;

    ~VirtualScreen() {
        if (x)
            XCloseDisplay(x);
        tellux::test::endProcess(server);
    }

    bool start(QSize size) {
        display = tellux::test::startVirtualDisplay(server, QStringLiteral(XVFB), size,
                                                    QProcess::nullDevice(), kLongWait);
        if (display.isEmpty())
            return false;
        // A window that goes away while it is looked at is no reason to end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x = XOpenDisplay(display.toLatin1().constData());
        return x != nullptr;
    }

    Window window(const char* title) const { return findWindow(x, DefaultRootWindow(x), title); }

    QSize sizeOf(Window w) const {
        XWindowAttributes a;
        return XGetWindowAttributes(x, w, &a) ? QSize(a.width, a.height) : QSize();
    }

    // Nothing while the window is not shown.
    QImage shot(Window w) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable)
            return {};
        const QSize size(a.width, a.height);
        XImage* image =
            XGetImage(x, w, 0, 0, unsigned(size.width()), unsigned(size.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage out(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int i = 0; i < size.width(); ++i)
                out.setPixel(i, y, QRgb(XGetPixel(image, i, y)) | 0xff000000u);
        XDestroyImage(image);
        return out;
    }
};

// The program in a portable copy of its own, run on a screen at a Qt scale factor.
struct Program {
    QTemporaryDir folder;
    quint16 base = tellux::test::freeBasePort({QStringLiteral("127.0.0.1")});
    QProcess process;

    Program() { tellux::test::makePortableCopy(folder.path(), base, "Tester"); }
    ~Program() { stop(); }

    bool start(const VirtualScreen& screen, const QString& scale) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), screen.display);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(folder.path() + QStringLiteral("/tellux"),
                      {QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
        return process.waitForStarted(10000) && QTest::qWaitFor([&] { return portTaken(base); }, kLongWait);
    }
    bool stop() {
        if (process.state() == QProcess::NotRunning)
            return true;
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }
};

// The window's picture once it has settled: two shots in a row alike and not blank.
QImage settledShot(const VirtualScreen& screen, const char* title) {
    QImage last;
    QImage settled;
    (void)QTest::qWaitFor(
        [&] {
            const Window w = screen.window(title);
            const QImage now = w ? screen.shot(w) : QImage();
            if (!now.isNull() && now == last && now.pixel(now.width() / 2, 4) != qRgb(0, 0, 0))
                settled = now;
            last = now;
            return !settled.isNull();
        },
        kLongWait);
    return settled;
}

// Each 2 x 2 block averaged: a picture at half the size.
QImage halved(const QImage& image) {
    QImage out(image.size() / 2, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            int sum[3] = {};
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                const QRgb p = image.pixel(2 * x + d.x(), 2 * y + d.y());
                sum[0] += qRed(p);
                sum[1] += qGreen(p);
                sum[2] += qBlue(p);
            }
            out.setPixel(x, y, qRgb((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4));
        }
    return out;
}

// Mean squared difference of the grey levels of two pictures of one size, the second moved by shift.
double difference(const QImage& a, const QImage& b, QPoint shift = {}) {
    double sum = 0;
    qint64 count = 0;
    for (int y = qMax(0, -shift.y()); y < a.height() && y + shift.y() < b.height(); ++y)
        for (int x = qMax(0, -shift.x()); x < a.width() && x + shift.x() < b.width(); ++x) {
            const double d = qGray(a.pixel(x, y)) - qGray(b.pixel(x + shift.x(), y + shift.y()));
            sum += d * d;
            ++count;
        }
    return count ? sum / double(count) : 0;
}

// Detail finer than half the resolution: how far each pixel lies from the mean of its 2 x 2 block.
double fineDetail(const QImage& image) {
    const QImage coarse = halved(image);
    double sum = 0;
    for (int y = 0; y < coarse.height() * 2; ++y)
        for (int x = 0; x < coarse.width() * 2; ++x) {
            const double d = qGray(image.pixel(x, y)) - qGray(coarse.pixel(x / 2, y / 2));
            sum += d * d;
        }
    return sum / double(coarse.width() * coarse.height() * 4);
}

const char* const kTitle = "TELLUX Communication Terminal 1.0";

} // namespace

class TestHighDensity : public QObject {
    Q_OBJECT

private slots:
    // 1920 x 1080 at 150% leaves 1280 x 720, below the window: it starts at the largest scale that fits.
    void itStartsAt150PercentOnFullHd() {
        VirtualScreen screen;
        QVERIFY(screen.start(QSize(1920, 1080)));
        Program program;
        QVERIFY(program.start(screen, QStringLiteral("1.5")));
        Window window = 0;
        QVERIFY(QTest::qWaitFor([&] { return (window = screen.window(kTitle)) != 0; }, kLongWait));
        QTRY_COMPARE_WITH_TIMEOUT(screen.sizeOf(window), QSize(1440, 1080), kLongWait);
        QVERIFY(!screen.window("TELLUX Communication Terminal")); // no complaint about the screen
        QVERIFY(program.stop());
    }

    // At scale factor 2 the skin has detail that the ordinary one enlarged lacks, and halved it is the
    // ordinary one: the same layout at half the coordinates.
    void atTwiceTheDensityTheSkinIsSharperWithTheSameLayout() {
        VirtualScreen screen;
        QVERIFY(screen.start(QSize(2048, 1536)));
        QImage ordinary;
        QImage dense;
        for (const QString& scale : {QStringLiteral("1"), QStringLiteral("2")}) {
            Program program;
            QVERIFY(program.start(screen, scale));
            (scale == "1" ? ordinary : dense) = settledShot(screen, kTitle);
            QVERIFY(program.stop());
            QTRY_VERIFY_WITH_TIMEOUT(!screen.window(kTitle), kLongWait);
        }
        QCOMPARE(ordinary.size(), QSize(1024, 768));
        QCOMPARE(dense.size(), QSize(2048, 1536));

        // The banner holds nothing but the skin: the terminal's name, painted.
        const QRect banner(8, 130, 1008, 54);
        const QRect bannerPixels(banner.topLeft() * 2, banner.size() * 2);
        const QImage enlarged =
            ordinary.scaled(dense.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double denseDetail = fineDetail(dense.copy(bannerPixels));
        const double enlargedDetail = fineDetail(enlarged.copy(bannerPixels));
        qInfo("fine detail of the skin: %.1f drawn at 2x, %.1f enlarged from 1x", denseDetail,
              enlargedDetail);
        QVERIFY(denseDetail > 2.5 * enlargedDetail);

        const double halvedOff = difference(ordinary, halved(dense));
        const double movedOff = difference(ordinary, halved(dense), QPoint(2, 0));
        qInfo("halved 2x against 1x: %.1f in place, %.1f two pixels aside", halvedOff, movedOff);
        QVERIFY(halvedOff * 4 < movedOff);
        QVERIFY(halvedOff < 150);
    }
};

QTEST_GUILESS_MAIN(TestHighDensity)
#include "tst_highdensity.moc"
