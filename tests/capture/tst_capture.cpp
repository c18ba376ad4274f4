/*
 * Tests the capture side of the terminal: the placement, nearest-size, size-parsing and
 * missing-element helpers on their own, then CaptureController driven through Form1 commands and
 * Form2 calls. Most runs use the fake capture facility, whose clock the test advances so that
 * pictures, warm-ups and failures arrive on demand. The VirtualCamera tests build real GStreamer
 * pipelines and therefore wait with timeouts of several seconds. The fixtures record every dialog
 * shown, so message text, icon and title are checked alongside window geometry, driver index and
 * the driver label.
 */
#include "capture/CaptureController.h"
#include "capture/GstBuild.h"
#include "capture/GstCameras.h"
#include "capture/Placement.h"
#include "capture/VirtualCamera.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/support/FakeCapture.h"
#include "tests/support/Fakes.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tellux;
using test::FakeCapture;
using test::TestTerminal;

namespace {

using Fixture = test::CaptureFixture;

// A fake driver named name offering two pictures of the given size, made by FakeCapture::picture
// with 0 and 200 as its second argument.
FakeCapture::Driver camera(const QString& name, QSize size) {
    return {name, {FakeCapture::picture(size, 0), FakeCapture::picture(size, 200)}};
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before the application object exists, so GStreamer is ready for
    // every test, including those that build pipelines directly.
    static void initMain() { gst_init(nullptr, nullptr); }

private slots:
    // The rows fit a 320x240 area at (10,249) with the picture centred: 160x120 gives 10 + 80 and
    // 249 + 60; for 161x121 the halves 79.5 and 59.5 round to 80 and 60; a side larger than the
    // area gives a negative offset, as 480 wide gives 10 − 80 = −70.
    void placement_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("resizedTo"); // invalid: keeps its size
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("160x120 centred") << QSize(160, 120) << QPoint(90, 309) << QSize() << false;
        QTest::newRow("161x121 halves to even") << QSize(161, 121) << QPoint(90, 309) << QSize() << false;
        QTest::newRow("317 wide: 1.5 gives 2") << QSize(317, 240) << QPoint(12, 249) << QSize() << false;
        QTest::newRow("319 wide: 0.5 gives 0") << QSize(319, 240) << QPoint(10, 249) << QSize() << false;
        QTest::newRow("320x240 at the origin") << QSize(320, 240) << QPoint(10, 249) << QSize() << false;
        QTest::newRow("640x480 cut, told") << QSize(640, 480) << QPoint(10, 249) << QSize(320, 240) << true;
        QTest::newRow("321x240 cut, told") << QSize(321, 240) << QPoint(10, 249) << QSize(320, 240) << true;
        QTest::newRow("160x480 centred both ways") << QSize(160, 480) << QPoint(90, 129) << QSize() << false;
        QTest::newRow("480x160 centred both ways") << QSize(480, 160) << QPoint(-70, 289) << QSize() << false;
    }
    void placement() {
        QFETCH(QSize, image);
        QFETCH(QPoint, position);
        QFETCH(QSize, resizedTo);
        QFETCH(bool, tooLarge);
        const CapturePlacement place = placeCaptureWindow(image);
        QCOMPARE(place.position, position);
        QCOMPARE(place.size.value_or(QSize()), resizedTo);
        QCOMPARE(place.tooLarge, tooLarge);
    }

    // Sizes are chosen toward 320x240: 340 and 300 wide are both 20 away, and the smaller wins; an
    // empty list gives an invalid size.
    void nearestSize_data() {
        QTest::addColumn<QList<QSize>>("offered");
        QTest::addColumn<QSize>("chosen");
        QTest::newRow("320x240 offered")
            << QList<QSize>{{640, 480}, {320, 240}, {160, 120}} << QSize(320, 240);
        QTest::newRow("nearest above") << QList<QSize>{{1280, 720}, {352, 288}} << QSize(352, 288);
        QTest::newRow("nearest below") << QList<QSize>{{176, 144}, {640, 480}} << QSize(176, 144);
        QTest::newRow("tie: the smaller") << QList<QSize>{{340, 240}, {300, 240}} << QSize(300, 240);
        QTest::newRow("nothing offered") << QList<QSize>{} << QSize();
    }
    void nearestSize() {
        QFETCH(QList<QSize>, offered);
        QFETCH(QSize, chosen);
        QCOMPARE(GstCameras::nearestSize(offered, QSize(320, 240)), chosen);
    }

    // Only an exact width-x-height text within bounds is accepted; 8x8, 4000x3000, a missing
    // height, words and a leading blank are refused.
    void virtualCameraSizes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size"); // invalid: refused
        QTest::newRow("320x240") << "320x240" << QSize(320, 240);
        QTest::newRow("160x120") << "160x120" << QSize(160, 120);
        QTest::newRow("1920x1080") << "1920x1080" << QSize(1920, 1080);
        QTest::newRow("too small") << "8x8" << QSize();
        QTest::newRow("too large") << "4000x3000" << QSize();
        QTest::newRow("no height") << "320x" << QSize();
        QTest::newRow("words") << "large" << QSize();
        QTest::newRow("blank around") << " 320x240" << QSize();
    }
    void virtualCameraSizes() {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QCOMPARE(VirtualCamera::parseSize(text).value_or(QSize()), size);
    }

    // A 320x240 picture fills the outgoing area exactly; the window is a child of Form1, capwnd
    // becomes positive, and label 5 shows the driver's name.
    void startingShowsThePreviewOverTheOutgoingArea() {
        Fixture x;
        QCOMPARE(x.f2().capwnd(), 0);
        x.f1().press(Command::SendVideo);
        QVERIFY(x.window());
        QVERIFY(x.window()->isVisible());
        QCOMPARE(x.window()->geometry(), QRect(10, 249, 320, 240));
        QCOMPARE(x.window()->parentWidget(), &x.f1());
        QVERIFY(x.f2().capwnd() > 0);
        QCOMPARE(x.f2().DriverCount(), 1);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("Fake camera"));
        QVERIFY(x.messages().isEmpty());
        // The newest picture shows, unscaled.
        QTRY_VERIFY(x.f2().capture().previewNumber().value_or(0) >= 1);
        QCOMPARE(x.window()->picture().pixelColor(5, 5),
                 FakeCapture::picture({320, 240}, 0).pixelColor(5, 5));
        // Painted as it is, whatever format the window paints from.
        QCOMPARE(x.window()->grab().toImage().pixelColor(5, 5), x.window()->picture().pixelColor(5, 5));
        // After 66 ms on the fake clock the preview has moved on to the picture
        // FakeCapture::picture builds with 120.
        x.advance(66);
        QCOMPARE(x.window()->picture().pixelColor(5, 5),
                 FakeCapture::picture({320, 240}, 120).pixelColor(5, 5));
    }

    // Small pictures are centred, large ones cut and the user told, every time the window is placed.
    void theWindowTakesThePicturesSize_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("warnings");
        QTest::newRow("160x120") << QSize(160, 120) << QRect(90, 309, 160, 120) << 0;
        QTest::newRow("640x480") << QSize(640, 480) << QRect(10, 249, 320, 240) << 1;
    }
    // PosCaptureWindow repeats the placement and its warning, so the warning count doubles while
    // the geometry stays the same.
    void theWindowTakesThePicturesSize() {
        QFETCH(QSize, image);
        QFETCH(QRect, geometry);
        QFETCH(int, warnings);
        Fixture x;
        x.t.capture->cameras = {camera(QStringLiteral("cam"), image)};
        x.f2().StartCapture();
        QCOMPARE(x.window()->geometry(), geometry);
        const QString warning = QStringLiteral("Resolutions higher than 320x240 cannot be displayed!");
        QCOMPARE(x.messages().count(warning), warnings);
        x.f2().PosCaptureWindow();
        QCOMPARE(x.window()->geometry(), geometry);
        QCOMPARE(x.messages().count(warning), 2 * warnings);
        if (warnings) {
            QCOMPARE(x.t.dialogs->shown.back().icon, MessageIcon::Exclamation);
            QCOMPARE(x.t.dialogs->shown.back().title, QStringLiteral("TELLUX Communication Terminal"));
        }
    }

    // With no camera the command shows a stop-icon message, makes no window and leaves capwnd at
    // 0.
    void noDriverMeansNoWindow() {
        Fixture x;
        x.t.capture->cameras.clear();
        x.f1().press(Command::SendVideo);
        QCOMPARE(x.messages(), QStringList{"No capture hardware detected!"});
        QCOMPARE(x.t.dialogs->shown.back().icon, MessageIcon::Stop);
        QVERIFY(!x.window());
        QCOMPARE(x.f2().capwnd(), 0);
    }

    // Nine indices are probed: a tenth driver is never reached.
    void onlyNineDriversCount() {
        // With ten drivers the count stops at 9, and twelve steps up stop at index 8, whose label
        // shows the name "8".
        Fixture x;
        x.t.capture->cameras.clear();
        for (int i = 0; i < 10; ++i)
            x.t.capture->cameras.push_back(camera(QString::number(i), {320, 240}));
        x.f2().StartCapture();
        QCOMPARE(x.f2().DriverCount(), 9);
        for (int i = 0; i < 12; ++i)
            x.f2().SwitchDriverUp();
        QCOMPARE(x.f2().DriverIndex(), 8);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("8"));
    }

    // A refused connection still makes the window at the default geometry, resets label 5 to its
    // default text and produces no preview.
    void aRefusedConnectionLeavesAnEmptyWindow() {
        Fixture x;
        x.t.capture->refuse = true;
        x.f2().StartCapture();
        QCOMPARE(x.messages(), QStringList{"Could not connect to capture driver!\nThe fake camera refuses."});
        QCOMPARE(x.t.dialogs->shown.back().icon, MessageIcon::Information);
        QVERIFY(x.window());
        QCOMPARE(x.window()->geometry(), QRect(10, 249, 320, 240));
        QVERIFY(x.f2().capwnd() > 0);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("Capture Driver"));
        QVERIFY(!x.f2().capture().previewNumber());
    }

    // Switching does nothing before a start and never wraps at either end; only the start and the
    // two switches that moved connect, giving 3 connections.
    void switchingStepsThroughTheDriversWithoutWrapping() {
        Fixture x;
        x.t.capture->cameras = {camera(QStringLiteral("first"), {320, 240}),
                                camera(QStringLiteral("second"), {160, 120})};
        x.f2().SwitchDriverUp(); // before any start: nothing
        QVERIFY(!x.window());
        QCOMPARE(x.f2().DriverIndex(), 0);

        x.f2().StartCapture();
        const qint32 first = x.f2().capwnd();
        x.f2().SwitchDriverDown(); // at the bottom: nothing
        QCOMPARE(x.f2().capwnd(), first);
        x.f2().SwitchDriverUp();
        QCOMPARE(x.f2().DriverIndex(), 1);
        QVERIFY(x.f2().capwnd() > first);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("second"));
        QCOMPARE(x.window()->geometry(), QRect(90, 309, 160, 120));
        x.f2().SwitchDriverUp(); // at the top: nothing
        QCOMPARE(x.f2().DriverIndex(), 1);
        x.f2().SwitchDriverDown();
        QCOMPARE(x.f2().DriverIndex(), 0);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("first"));
        QCOMPARE(x.t.capture->connections, 3);

        // The second driver goes away while it is chosen: the next start takes the first.
        x.f2().SwitchDriverUp();
        // Removing the chosen driver makes the next start fall back to index 0.
        x.t.capture->cameras.pop_back();
        x.f2().StopCapture();
        x.f2().StartCapture();
        QCOMPARE(x.f2().DriverIndex(), 0);
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("first"));
    }

    // The second press turns capture off: the window goes, capwnd keeps its old value, and
    // repositioning or stopping again shows no message.
    void stoppingDestroysTheWindowButKeepsItsHandle() {
        Fixture x;
        x.f1().press(Command::SendVideo);
        const qint32 handle = x.f2().capwnd();
        x.f1().press(Command::SendVideo);
        QVERIFY(!x.window());
        QCOMPARE(x.f2().capwnd(), handle);
        QVERIFY(!x.f2().capture().previewNumber());
        x.f2().PosCaptureWindow(); // fails without effect
        QVERIFY(x.messages().isEmpty());
        x.f2().StopCapture(); // again: nothing to do
        QVERIFY(!x.window());
    }

    // The real back end: GStreamer's test picture, no camera needed.
    void theVirtualCameraDeliversPicturesOfItsSize() {
        // Connecting starts the camera asynchronously: isStarted is false at first and started is
        // signalled later, before the first picture.
        VirtualCamera camera({QSize(160, 120), QSize(640, 480)});
        QCOMPARE(camera.drivers(), QStringList({"Virtual camera 160x120", "Virtual camera 640x480"}));
        QString failure;
        std::unique_ptr<CaptureSource> source =
            camera.connect(0, CaptureController::kPreviewInterval, {}, &failure);
        QVERIFY(source);
        QSignalSpy pictures(source.get(), &CaptureSource::newPicture);
        QSignalSpy started(source.get(), &CaptureSource::started);
        QVERIFY(!source->isStarted());
        QVERIFY(started.wait(10000));
        QCOMPARE(source->imageSize(), QSize(160, 120));
        QVERIFY(pictures.wait(10000));
        const PreviewPicture first = source->latest();
        QCOMPARE(first.size(), QSize(160, 120));
        QCOMPARE(first.format(), QImage::Format_BGR888);
        // It moves.
        QTRY_VERIFY_WITH_TIMEOUT(source->latest() != first, 10000);
        // An index past the drivers returns no source and puts the reason in failure.
        QVERIFY(!camera.connect(2, CaptureController::kPreviewInterval, {}, &failure));
        QCOMPARE(failure, QStringLiteral("There is no virtual camera 2"));
    }

    void switchingBetweenTwoVirtualCameras() {
        // Switching to the 640x480 camera cuts the window to 320x240 with one warning, while the
        // preview picture keeps its full size.
        Fixture x(std::make_unique<VirtualCamera>(QList<QSize>{{160, 120}, {640, 480}}));
        x.f2().StartCapture();
        QCOMPARE(x.f2().DriverCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(x.f2().capture().previewNumber().value_or(0) >= 1, 10000);
        QCOMPARE(x.window()->geometry(), QRect(90, 309, 160, 120));
        QCOMPARE(x.window()->picture().size(), QSize(160, 120));
        x.f2().SwitchDriverUp();
        QTRY_COMPARE_WITH_TIMEOUT(x.f1().lblCapture[5]->text(), QStringLiteral("Virtual camera 640x480"),
                                  10000);
        QCOMPARE(x.window()->geometry(), QRect(10, 249, 320, 240));
        QCOMPARE(x.messages(), QStringList{"Resolutions higher than 320x240 cannot be displayed!"});
        const quint64 before = *x.f2().capture().previewNumber();
        QTRY_VERIFY_WITH_TIMEOUT(*x.f2().capture().previewNumber() > before, 10000);
        QCOMPARE(x.window()->picture().size(), QSize(640, 480));
    }

    // The camera's start is not waited for: the command returns with a black window, and the window is
    // placed and the driver named once the first picture comes.
    void startingDoesNotWaitForTheFirstPicture() {
        // While connecting, the window sits at the default geometry with the default label; both
        // change only once the first picture arrives.
        Fixture x(std::make_unique<VirtualCamera>(QList<QSize>{{160, 120}}));
        x.f1().press(Command::SendVideo);
        QVERIFY(x.window());
        QCOMPARE(x.window()->geometry(), QRect(10, 249, 320, 240));
        QVERIFY(x.capture().connecting());
        QVERIFY(!x.capture().previewNumber());
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("Capture Driver"));
        QVERIFY(x.f1().SendVideo);
        QTRY_VERIFY_WITH_TIMEOUT(x.capture().previewNumber().value_or(0) >= 1, 10000);
        QCOMPARE(x.window()->geometry(), QRect(90, 309, 160, 120));
        QCOMPARE(x.f1().lblCapture[5]->text(), QStringLiteral("Virtual camera 160x120"));
        QVERIFY(x.messages().isEmpty());
    }

    // A camera that warms up for seconds: the links go on meanwhile, and the commands that need its
    // picture say why they cannot run yet.
    void aSlowCameraHoldsNothingUp() {
        // Two terminals in a call; terminal a's fake camera warms up for 5000 ms on its clock,
        // during which b's chat still reaches a.
        test::TwoTerminals t;
        QVERIFY(t.call());
        t.a.capture->warmUp = 5000;
        Form1& a = t.a.terminal->form1();
        a.press(Command::SendVideo);
        QVERIFY(a.SendVideo);
        CaptureController& capture = t.a.terminal->form2().capture();
        QVERIFY(capture.connecting());
        t.b.terminal->form2().SendChat(QStringLiteral("hello while your camera starts"));
        QTRY_VERIFY(a.ChatScreen->toPlainText().contains(QStringLiteral("hello while your camera starts")));
        QVERIFY(capture.connecting());

        // VideoFormat answers with a dialog, while Record writes its refusal into label 2.
        a.press(Command::VideoFormat);
        a.press(Command::Record);
        QCOMPARE(
            t.a.dialogs->shown.back().text,
            QStringLiteral("The video format cannot be chosen: the capture driver is still starting. Try "
                           "again in a moment."));
        QCOMPARE(
            a.lblCapture[2]->text(),
            QStringLiteral("Cannot record: the capture driver is still starting. Try again in a moment."));

        // Advancing a's clock past the warm-up lets the first picture through.
        t.a.clock->advance(5000);
        QTRY_VERIFY(capture.previewNumber().has_value());
        QCOMPARE(a.lblCapture[5]->text(), QStringLiteral("Fake camera"));
        QVERIFY(a.SendVideo);
    }

    // When the capture cannot start, the video command goes back off: its light out, the cover back,
    // no window left over it; the user is told why.
    void aCaptureThatCannotStartTurnsTheVideoOff_data() {
        // Three ways of failing: no driver, a refused connection, and a failure that arrives after
        // a warm-up.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no driver") << "no driver"
                                   << "No capture hardware detected!"
                                   << "No capture driver found";
        QTest::newRow("refused")
            << "refused"
            << "Could not connect to capture driver!\nThe fake camera refuses."
            << "Could not connect to capture driver 0 (Fake camera): The fake camera refuses";
        QTest::newRow("fails while starting")
            << "fails"
            << "Could not connect to capture driver!\nThe camera is unplugged."
            << "Could not connect to capture driver 0 (Fake camera): The camera is unplugged";
    }
    void aCaptureThatCannotStartTurnsTheVideoOff() {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        // QTest fails the test if the expected warning is never logged.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        Fixture x;
        if (how == "no driver")
            x.t.capture->cameras.clear();
        x.t.capture->refuse = how == "refused";
        // The failure waits for a 3000 ms warm-up, so until the clock is advanced the video is on
        // and no message has been shown.
        if (how == "fails") {
            x.t.capture->warmUp = 3000;
            x.t.capture->startFailure = QStringLiteral("The camera is unplugged");
        }
        x.f1().press(Command::SendVideo);
        if (how == "fails") {
            QVERIFY(x.f1().SendVideo);
            QVERIFY(x.messages().isEmpty());
            x.t.clock->advance(3000);
        }
        QTRY_COMPARE(x.messages(), QStringList{message});
        QVERIFY(!x.f1().SendVideo);
        QVERIFY(x.f1().Image2[2]->isHidden());
        QVERIFY(!x.f1().Picture1[0]->isHidden());
        QVERIFY(!x.window());
        // Record tells the truth now: the video is off.
        x.f1().press(Command::Record);
        QCOMPARE(x.f1().lblCapture[2]->text(),
                 QStringLiteral("Cannot record: there is no picture. Press the 'send video' button first."));
        // And the command turns it on again as before.
        x.t.capture->cameras = {camera(QStringLiteral("plugged in"), {320, 240})};
        x.t.capture->refuse = false;
        x.t.capture->warmUp = 0;
        x.f1().press(Command::SendVideo);
        QVERIFY(x.f1().SendVideo);
        QTRY_VERIFY(x.capture().previewNumber().has_value());
    }

    // Without a camera the command still sends its one frame, so the exchange never waits on it.
    void withoutACameraTheFirstFrameStillGoes() {
        // Terminal b's received frame count rises by one even though a's capture found no camera.
        test::TwoTerminals t;
        t.a.capture->cameras.clear();
        QVERIFY(t.call());
        const quint64 before = t.b.terminal->form2().frameStream().counts().received;
        t.a.terminal->form1().press(Command::SendVideo);
        QCOMPARE(t.a.dialogs->shown.back().text, QStringLiteral("No capture hardware detected!"));
        QVERIFY(!t.a.terminal->form1().SendVideo);
        QTRY_COMPARE(t.b.terminal->form2().frameStream().counts().received, before + 1);
    }

    // A pipeline that cannot be built names the part that is missing, and where it comes from.
    void aMissingElementIsNamed_data() {
        // A known factory name adds where it comes from; an unknown one names only the element.
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("failure");
        QTest::newRow("known") << "avimux"
                               << "The GStreamer element \"avimux\" is missing (it comes with "
                                  "gstreamer1.0-plugins-good)";
        QTest::newRow("unknown") << "nosuchelement"
                                 << "The GStreamer element \"nosuchelement\" is missing";
    }
    void aMissingElementIsNamed() {
        QFETCH(QString, factory);
        QFETCH(QString, failure);
        QCOMPARE(gstbuild::missingElement(factory.toLatin1().constData()), failure);
        QString made;
        // make returns nothing and fills the message for a missing element, and succeeds for
        // queue.
        QVERIFY(!gstbuild::make("nosuchelement", &made));
        QCOMPARE(made, QStringLiteral("The GStreamer element \"nosuchelement\" is missing"));
        QVERIFY(gstbuild::make("queue", &made));
    }

    // The main window owns the capture window: whichever of the two goes first, nothing is freed twice.
    void theCaptureWindowHasOneOwner() {
        // The controller is built directly on a plain QWidget; the QPointer becomes null when the
        // parent deletes the window, and StopCapture afterwards must not touch it.
        test::FakeClock clock;
        FakeCapture facility(clock);
        test::FakeDialogs dialogs;
        auto mainWindow = std::make_unique<QWidget>();
        CaptureController controller(facility, dialogs, *mainWindow, QStringLiteral("title"), QString());
        controller.StartCapture();
        QPointer<CaptureWindow> window = controller.window();
        QVERIFY(window);
        QCOMPARE(window->parentWidget(), mainWindow.get());
        mainWindow.reset();
        QVERIFY(!window);
        QVERIFY(!controller.window());
        controller.StopCapture();
    }
};

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
