// The capture dialogs and the sound format chooser, worked as a user would, over the fake and the virtual
// camera.
#include "capture/CaptureDialogs.h"
#include "capture/GstMicrophones.h"
#include "capture/VirtualCamera.h"
#include "tests/capture/CaptureFixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

using namespace tellux;
using test::CaptureFixture;
using test::WhenModal;

namespace {

// The warning expected once when the chosen size is larger than the display area; the format test
// counts how often it appears among the messages.
const QString kTooLarge = QStringLiteral("Resolutions higher than 320x240 cannot be displayed!");

// A sound input that cannot be asked, for the reason given.
class SilentMicrophone final : public Microphone {
public:
    // Keeps the reason text, which formats hands back on every call.
    explicit SilentMicrophone(QString failure) : m_failure(std::move(failure)) {}
    QString name() const override { return QStringLiteral("Silent"); }
    // Returns an empty list and writes the stored reason into *failure, so a caller gets no
    // formats together with the reason; failure must point at a string.
    QList<WaveFormat> formats(QString* failure) override {
        *failure = m_failure;
        return {};
    }

private:
    QString m_failure;
};

// A virtual camera with no sizes given, for fixtures that need real GStreamer pictures rather than
// the default fake camera.
std::unique_ptr<CaptureFacility> virtualCamera() {
    return std::make_unique<VirtualCamera>();
}

// The largest difference between the colour channels along the middle of the picture's top band, where
// the test picture has its colour bars.
int colourfulness(const QImage& picture) {
    // Samples every seventh column from x = 2 on one row a quarter of the way down; a grey picture
    // gives differences near 0, so the tests read below 16 as grey and above 100 as coloured.
    int most = 0;
    for (int x = 2; x < picture.width(); x += 7) {
        const QColor c = picture.pixelColor(x, picture.height() / 4);
        // The largest of the three channel gaps wins: a sample of (255, 0, 0) gives gaps of 255, 0
        // and 255, so most becomes 255.
        most = std::max({most, std::abs(c.red() - c.green()), std::abs(c.green() - c.blue()),
                         std::abs(c.red() - c.blue())});
    }
    return most;
}

} // namespace

class TestCaptureDialogs : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before it creates the application object, so GStreamer is ready
    // before any camera or microphone is made.
    static void initMain() { gst_init(nullptr, nullptr); }

private slots:
    // Without a live capture window no dialog comes up, and a message box says why.
    void noDialogWithoutALiveWindow_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("what");
        // The numbers go to Button_Click as they stand; the second column is the opening of each
        // message the test expects.
        QTest::newRow("video format") << 3 << "The video format cannot be chosen";
        QTest::newRow("video compression") << 4 << "The video compression cannot be chosen";
        QTest::newRow("video source") << 12 << "The video source cannot be set up";
    }
    void noDialogWithoutALiveWindow() {
        QFETCH(int, command);
        QFETCH(QString, what);
        CaptureFixture x(virtualCamera());
        // Rejects any dialog that opens and records that it did; the test ends by checking that
        // none opened.
        WhenModal<QDialog> anyDialog([](QDialog& d) { d.reject(); });
        // Three calls in three states: before video was ever sent, right after SendVideo while the
        // driver starts, and after video was turned off again; each adds one message and no
        // dialog.
        x.f1().Button_Click(command); // never started
        x.f1().press(Command::SendVideo);
        x.f1().Button_Click(command); // starting
        QVERIFY(x.waitUntilPreviewing());
        x.f1().press(Command::SendVideo);
        x.f1().Button_Click(command); // on and off again: the window is gone
        // The first and third messages are the same, since in both states there is no picture.
        const QString noPicture =
            what + QStringLiteral(": there is no picture. Press the 'send video' button first.");
        QCOMPARE(x.messages(),
                 QStringList(
                     {noPicture,
                      what + QStringLiteral(": the capture driver is still starting. Try again in a moment."),
                      noPicture}));
        // Every box shown so far is an information box with the terminal's title.
        for (const auto& shown : x.t.dialogs->shown) {
            QCOMPARE(shown.icon, MessageIcon::Information);
            QCOMPARE(shown.title, QStringLiteral("TELLUX Communication Terminal"));
        }

        // A window whose driver refused.
        CaptureFixture y;
        // A default fixture whose capture refuses to connect, so StartCapture leaves a window with
        // no driver behind it.
        y.t.capture->refuse = true;
        y.f2().StartCapture();
        // Clears what StartCapture showed, so only the command's message is compared.
        y.t.dialogs->shown.clear();
        y.f1().Button_Click(command);
        QCOMPARE(y.messages(), QStringList{what + QStringLiteral(": the capture driver is not connected.")});
        // Lets queued events run, so a dialog opened late would still be answered before the
        // check.
        QCoreApplication::processEvents();
        QVERIFY(!anyDialog.answered);
    }

    // The format command: the chosen size renegotiates the camera; the window takes it and is placed as
    // the command's PosCaptureWindow says.
    void choosingAFormatResizesAndPlacesTheWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("warnings");
        // The area is 320 x 240 at (10, 249): 640 x 480 is clipped to it with one warning, 160 x
        // 120 is centred at (10 + 80, 249 + 60) = (90, 309), and 320 x 240 fills it.
        QTest::newRow("640x480: clipped and told") << QSize(640, 480) << QRect(10, 249, 320, 240) << 1;
        QTest::newRow("160x120: centred") << QSize(160, 120) << QRect(90, 309, 160, 120) << 0;
        QTest::newRow("320x240: the area") << QSize(320, 240) << QRect(10, 249, 320, 240) << 0;
    }
    void choosingAFormatResizesAndPlacesTheWindow() {
        QFETCH(QSize, size);
        QFETCH(QRect, geometry);
        QFETCH(int, warnings);
        // The camera lists only 320 x 240, yet the dialog is expected to offer the common sizes as
        // well.
        CaptureFixture x(std::make_unique<VirtualCamera>(QList<QSize>{{320, 240}}));
        x.f1().press(Command::SendVideo);
        QVERIFY(x.waitUntilPreviewing());
        QStringList offered;
        // Runs inside the modal dialog: records each offered line, checks the current size is
        // preselected, then picks the row's size and accepts.
        WhenModal<VideoFormatDialog> answer([&](VideoFormatDialog& d) {
            for (int row = 0; row < d.Formats->count(); ++row)
                offered << d.Formats->item(row)->text();
            // The current format is the one selected.
            QCOMPARE(d.chosen().size, QSize(320, 240));
            QVERIFY(d.selectSize(size));
            d.accept();
        });
        x.f1().press(Command::VideoFormat);
        QVERIFY(answer.answered);
        // Some line must contain each size; lines can carry more text, such as a frame rate.
        for (const char* common : {"160 x 120", "320 x 240", "640 x 480"})
            QVERIFY2(offered.filter(QLatin1String(common)).size() >= 1, common);
        QVERIFY(offered.contains(QStringLiteral("320 x 240, 15 frames/s")));
        // The camera restarts in the new format without holding up the command; the window is placed once
        // its first picture comes.
        QVERIFY(x.waitUntilPreviewing());
        QCOMPARE(x.window()->geometry(), geometry);
        QCOMPARE(x.messages().count(kTooLarge), warnings);
        QCOMPARE(x.capture().window()->isVisible(), true);
        // Early pictures after the switch can still have the old size, so the size is polled for
        // up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(x.window()->picture().size(), size, 10000);

        // The driver keeps its format: video off and on again comes back in it.
        x.f1().press(Command::SendVideo);
        // Video off and straight on again, so the driver restarts without a new format choice.
        x.f1().press(Command::SendVideo);
        QVERIFY(x.waitUntilPreviewing());
        QCOMPARE(x.window()->geometry(), geometry);
        QTRY_COMPARE_WITH_TIMEOUT(x.window()->picture().size(), size, 10000);
    }

    void cancellingTheFormatDialogChangesNothing() {
        CaptureFixture x(virtualCamera());
        x.f1().press(Command::SendVideo);
        QVERIFY(x.waitUntilPreviewing());
        // The window handle is taken before the dialog, so the test can show that cancelling did
        // not make a new window.
        const qint32 handle = x.f2().capwnd();
        WhenModal<VideoFormatDialog> answer([](VideoFormatDialog& d) {
            // A different size is picked before cancelling, so a choice applied anyway would show
            // in the handle or the geometry.
            d.selectSize({640, 480});
            d.reject();
        });
        x.f1().press(Command::VideoFormat);
        QVERIFY(answer.answered);
        QCOMPARE(x.f2().capwnd(), handle);
        QCOMPARE(x.window()->geometry(), QRect(10, 249, 320, 240));
        QVERIFY(x.messages().isEmpty());
    }

    // The source dialog works on the picture as its sliders move; Cancel puts the picture back, OK keeps it.
    void theColourBalanceChangesThePicture() {
        CaptureFixture x(virtualCamera());
        x.f1().press(Command::SendVideo);
        // Waits until the colour bars reach the window before any slider moves.
        QTRY_VERIFY_WITH_TIMEOUT(colourfulness(x.window()->picture()) > 100, 10000);

        QStringList names;
        bool greyWhileOpen = false;
        // Used by both dialog runs: lists which of the four named sliders exist, drops saturation
        // to its minimum, waits up to ten seconds for a grey picture while the dialog is still
        // open, then accepts or rejects as keep says.
        const auto greyOut = [&](VideoSourceDialog& d, bool keep) {
            names.clear();
            for (const char* name : {"Brightness", "Contrast", "Saturation", "Hue"})
                if (d.slider(QLatin1String(name)))
                    names << QLatin1String(name);
            QSlider* saturation = d.slider(QStringLiteral("Saturation"));
            QVERIFY(saturation);
            saturation->setValue(saturation->minimum());
            greyWhileOpen = QTest::qWaitFor([&] { return colourfulness(x.window()->picture()) < 16; }, 10000);
            keep ? d.accept() : d.reject();
        };
        {
            // The block ends this answer's lifetime before the second run sets up its own.
            WhenModal<VideoSourceDialog> answer([&](VideoSourceDialog& d) { greyOut(d, false); });
            x.f1().press(Command::VideoSource);
            QVERIFY(answer.answered);
        }
        QCOMPARE(names, QStringList({"Brightness", "Contrast", "Saturation", "Hue"}));
        QVERIFY(greyWhileOpen);
        // After the rejection the colour bars are expected back, so the saturation change was
        // undone.
        QTRY_VERIFY_WITH_TIMEOUT(colourfulness(x.window()->picture()) > 100, 10000);

        // Reset so the second run has to show grey again on its own.
        greyWhileOpen = false;
        {
            WhenModal<VideoSourceDialog> answer([&](VideoSourceDialog& d) { greyOut(d, true); });
            x.f1().press(Command::VideoSource);
            QVERIFY(answer.answered);
        }
        QVERIFY(greyWhileOpen);
        // The new size's pictures come grey too: the driver keeps its controls.
        WhenModal<VideoFormatDialog> format([](VideoFormatDialog& d) {
            // A format change restarts the camera; the pictures at the new size must still be
            // grey, so the accepted saturation outlives the restart.
            d.selectSize({160, 120});
            d.accept();
        });
        x.f1().press(Command::VideoFormat);
        QVERIFY(x.waitUntilPreviewing());
        QTRY_COMPARE_WITH_TIMEOUT(x.window()->picture().size(), QSize(160, 120), 10000);
        // Waits a little longer so the check sees pictures made well after the restart, not only
        // the first ones.
        QTest::qWait(300);
        QVERIFY(colourfulness(x.window()->picture()) < 16);
    }

    void theFakeCameraHasNoPictureControls() {
        // The default fixture's source dialog still opens, but without the Brightness slider the
        // virtual camera offers.
        CaptureFixture x;
        x.f1().press(Command::SendVideo);
        WhenModal<VideoSourceDialog> answer([](VideoSourceDialog& d) {
            QVERIFY(!d.slider(QStringLiteral("Brightness")));
            d.accept();
        });
        x.f1().press(Command::VideoSource);
        QVERIFY(answer.answered);
    }

    void theCompressionDialogChoosesTheCodec() {
        CaptureFixture x;
        x.f1().press(Command::SendVideo);
        // Motion JPEG is what a new capture starts with.
        QCOMPARE(x.capture().codec().kind, RecordingCodec::Kind::MotionJpeg);
        WhenModal<VideoCompressionDialog> answer([](VideoCompressionDialog& d) {
            // Quality is enabled for the first codec and disabled once the second is chosen; the
            // 60 set before the switch is still kept in the codec.
            QVERIFY(d.Quality->isEnabled());
            d.Quality->setValue(60);
            d.Codec->setCurrentIndex(1);
            QVERIFY(!d.Quality->isEnabled());
            d.accept();
        });
        x.f1().press(Command::VideoCompress);
        QVERIFY(answer.answered);
        QCOMPARE(x.capture().codec(), (RecordingCodec{RecordingCodec::Kind::Uncompressed, 60}));

        // The dialog opens on the codec chosen before; a cancelled change back to the first leaves
        // Uncompressed in place.
        WhenModal<VideoCompressionDialog> cancel([](VideoCompressionDialog& d) {
            QCOMPARE(d.Codec->currentIndex(), 1);
            d.Codec->setCurrentIndex(0);
            d.reject();
        });
        x.f1().press(Command::VideoCompress);
        QVERIFY(cancel.answered);
        QCOMPARE(x.capture().codec().kind, RecordingCodec::Kind::Uncompressed);
    }

    // No sound input to ask: the chooser cannot be filled, and the box says why beneath the text it has
    // always shown.
    void noSoundInputMeansNoChooser_data() {
        // An empty microphone column leaves the default fixture without a microphone; any other
        // text is given to a SilentMicrophone as its failure.
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<QString>("message");
        QTest::newRow("none at all") << ""
                                     << "Windows ACM returned an error\nNo audio input found.";
        // In both rows the message is the same first line, a line break, then the reason ending in
        // a full stop.
        QTest::newRow("the sound server refuses")
            << "No audio input found (the sound server: Failed to connect: Connection refused)"
            << "Windows ACM returned an error\nNo audio input found (the sound server: Failed to connect: "
               "Connection refused).";
    }
    void noSoundInputMeansNoChooser() {
        QFETCH(QString, microphone);
        QFETCH(QString, message);
        CaptureFixture x; // the fake camera has no microphone unless given one
        if (!microphone.isEmpty())
            x.t.capture->sound = std::make_unique<SilentMicrophone>(microphone);
        // Any dialog that opened would be rejected and noted; the check below expects none.
        WhenModal<QDialog> anyDialog([](QDialog& d) { d.reject(); });
        x.f1().press(Command::AudioFormat);
        QCOMPARE(x.messages(), QStringList{message});
        QCOMPARE(x.t.dialogs->shown.back().icon, MessageIcon::Information);
        QCOMPARE(x.t.dialogs->shown.back().title, QStringLiteral("TELLUX Communication Terminal"));
        QVERIFY(!anyDialog.answered);
    }

    // The microphone GStreamer finds gives its formats, or says why it has none.
    void theMicrophoneSaysWhyItHasNoFormats() {
        // Asks the GStreamer microphone on this machine; where it finds formats there is nothing
        // to check, and the test skips.
        GstMicrophone microphone;
        QString failure;
        const QList<WaveFormat> formats = microphone.formats(&failure);
        if (!formats.isEmpty())
            QSKIP("This computer has a sound input");
        // The failure text goes into the log if the opening does not match.
        QVERIFY2(failure.startsWith(QStringLiteral("No audio input found")), qPrintable(failure));
    }

    void theSoundFormatIsKeptAsAWaveFormatRecord() {
        CaptureFixture x(virtualCamera());
        x.f1().press(Command::SendVideo);
        QVERIFY(x.waitUntilPreviewing());
        // 22050 Hz, 8 bit, stereo differs from the window's starting 44100 Hz, 16 bit, mono, so
        // the change is visible.
        const WaveFormat chosen = WaveFormat::pcm(22050, 8, 2);
        QStringList listed;
        WhenModal<AudioFormatDialog> answer([&](AudioFormatDialog& d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("Select Sound Format"));
            for (int row = 0; row < d.Formats->count(); ++row)
                listed << d.Formats->item(row)->text();
            QCOMPARE(d.chosen(), std::optional(WaveFormat::pcm(44100, 16, 1))); // the window's format
            QVERIFY(d.select(chosen));
            d.accept();
        });
        x.f1().press(Command::AudioFormat);
        QVERIFY(answer.answered);
        // Each rate is samples per second × bytes per sample × channels ÷ 1024, rounded: 22050 × 1
        // × 2 = 44100 gives 43 KB/s, and 48000 × 2 × 2 = 192000 gives 187.5, shown as 188.
        QVERIFY(listed.contains(QStringLiteral("22.050 kHz, 8 Bit, Stereo, 43 KB/s")));
        QVERIFY(listed.contains(QStringLiteral("48.000 kHz, 16 Bit, Stereo, 188 KB/s")));
        // The stored record is compared byte for byte with the wave format record expected for the
        // chosen format.
        QCOMPARE(x.capture().audioFormat()->toBytes(),
                 QByteArray::fromHex("0100 0200 2256 0000 44ac 0000 0200 0800 0000"));
        QVERIFY(x.messages().isEmpty());

        // The dialog opens on the format accepted before; the cancelled pick of 8000 Hz mono must
        // not reach the capture.
        WhenModal<AudioFormatDialog> cancel([&](AudioFormatDialog& d) {
            QCOMPARE(d.chosen(), std::optional(chosen));
            d.select(WaveFormat::pcm(8000, 8, 1));
            d.reject();
        });
        x.f1().press(Command::AudioFormat);
        QVERIFY(cancel.answered);
        QCOMPARE(x.capture().audioFormat(), std::optional(chosen));
        QVERIFY(x.messages().isEmpty());
    }

    // As the capture window's format: with no window there is none to start from, and none to set.
    void withoutAWindowTheChoiceIsRefused() {
        // No SendVideo here, so there is no capture window.
        CaptureFixture x(virtualCamera());
        // With no window the dialog has no current format to select, yet still lets a choice be
        // accepted; the refusal comes afterwards as a message.
        WhenModal<AudioFormatDialog> answer([](AudioFormatDialog& d) {
            QVERIFY(!d.chosen());
            d.select(WaveFormat::pcm(11025, 16, 1));
            d.accept();
        });
        x.f1().press(Command::AudioFormat);
        QVERIFY(answer.answered);
        QCOMPARE(x.messages(), QStringList{"Could not set new audio format"});
        QCOMPARE(x.t.dialogs->shown.back().icon, MessageIcon::Information);
        // Nothing is stored when the refusal comes.
        QVERIFY(!x.capture().audioFormat());
    }

    // A record the recording cannot take is refused as the capture window would.
    void onlyRecordablePcmIsTaken_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("taken");
        // The one row that must be taken: a well-formed PCM record the recording can use.
        QTest::newRow("PCM 11.025 kHz 8 bit mono") << WaveFormat::pcm(11025, 8, 1).toBytes() << true;
        QTest::newRow("empty") << QByteArray() << false;
        // Cut to 17 bytes, the record is one byte short of its 18-byte fixed part.
        QTest::newRow("cut short") << WaveFormat::pcm(11025, 8, 1).toBytes().left(17) << false;
        // A non-PCM tag with 32 extra bytes attached.
        WaveFormat adpcm = WaveFormat::pcm(22050, 4, 1);
        adpcm.formatTag = 2;
        adpcm.extra = QByteArray(32, '\1');
        QTest::newRow("ADPCM") << adpcm.toBytes() << false;
        QTest::newRow("24 bit") << WaveFormat::pcm(48000, 24, 2).toBytes() << false;
        WaveFormat wrongAverage = WaveFormat::pcm(22050, 16, 1);
        // Only the average rate is broken, so the refusal shows that the field is checked against
        // the rest: 22050 × 2 × 1 would give 44100, not 1.
        wrongAverage.avgBytesPerSec = 1;
        QTest::newRow("inconsistent average") << wrongAverage.toBytes() << false;
    }
    void onlyRecordablePcmIsTaken() {
        QFETCH(QByteArray, record);
        QFETCH(bool, taken);
        CaptureFixture x(virtualCamera());
        x.f1().press(Command::SendVideo);
        QVERIFY(x.waitUntilPreviewing());
        // The window's format before the attempt; a refused record must leave it unchanged.
        const WaveFormat before = *x.capture().audioFormat();
        QCOMPARE(x.capture().setAudioFormat(record), taken);
        // Taken records are stored exactly as given; refused ones leave the earlier bytes.
        QCOMPARE(x.capture().audioFormat()->toBytes(), taken ? record : before.toBytes());
    }
};

QTEST_MAIN(TestCaptureDialogs)
#include "tst_capturedialogs.moc"
