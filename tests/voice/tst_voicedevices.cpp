// Voice through a real sound server of the test's own (a PulseAudio daemon with null sinks, no sound
// card): A's terminal opens the desktop's devices, B's a test sound card that keeps what it played. The
// server offers a second microphone added after the default one, as a webcam's is; the peer hears the
// default, follows it when the user changes it during the call, and hears what the user chose in the
// sound device dialog.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/support/Fakes.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SoundCard.h"
#include "voice/GstVoice.h"
#include "voice/SoundDeviceDialog.h"
#include "voice/VoiceSession.h"

#include <QComboBox>
#include <QFile>
#include <QtTest>

using namespace tellux;
using namespace tellux::test;

namespace {

constexpr double kMouth = 440;  // the default microphone's voice
constexpr double kWebcam = 660; // the second microphone's
constexpr double kPeer = 1000;  // B's voice

// A steady tone's level is left alone: the noise suppressor and the gain control would move it.
VoiceOptions tonesKept() {
    VoiceOptions options;
    options.noiseSuppression = false;
    options.gainControl = false;
    return options;
}

std::unique_ptr<VoiceFacility> desktop() {
    return std::make_unique<GstVoice>(std::make_unique<DesktopSound>(), tonesKept());
}

std::unique_ptr<VoiceFacility> card(double hz, SoundCard** made) {
    auto c = std::make_unique<SoundCard>(SoundCard::Settings{hz});
    *made = c.get();
    return std::make_unique<GstVoice>(std::move(c), tonesKept());
}

VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

bool talking(TwoTerminals& t) {
    t.a.terminal->form1().toggleMicrophone();
    t.b.terminal->form1().toggleMicrophone();
    return t.call() &&
           QTest::qWaitFor([&] { return voice(t.a).connected() && voice(t.b).connected(); }, 20000);
}

// hz dominates what was heard in the last half second: loud, and every other voice 20 dB below it.
bool dominates(const std::function<double(double)>& amplitude, double hz) {
    const double level = amplitude(hz);
    if (level < 0.02)
        return false;
    for (double other : {kMouth, kWebcam, kPeer})
        if (other != hz && amplitude(other) > level / 10)
            return false;
    return true;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestVoiceDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (const QString missing = PulseServer::unavailable(); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no sound server to test with: ") + missing));
        QString failure;
        QVERIFY2(m_server.start(&failure), qPrintable(failure));
        QVERIFY(m_server.addMicrophone(QStringLiteral("webcam")));
        QVERIFY(m_server.addSpeaker(QStringLiteral("headset")));
        m_server.useInThisProcess();
        m_mouth = std::make_unique<PulseMouth>(m_server.address(), QStringLiteral("mouth"), kMouth, 0.25);
        m_webcam = std::make_unique<PulseMouth>(m_server.address(), QStringLiteral("webcam"), kWebcam, 0.25);
        QVERIFY(m_mouth->playing() && m_webcam->playing());
    }

    void theDefaultMicrophoneIsHeardAndFollowed() {
        SoundCard* cardB = nullptr;
        TwoTerminals t(desktop(), card(0, &cardB));
        QVERIFY(talking(t));
        const auto heardAtB = [cardB](double hz) { return cardB->recentAmplitude(hz, 500); };
        QTRY_VERIFY_WITH_TIMEOUT(dominates(heardAtB, kMouth), 20000);
        // The user makes the webcam the default during the call.
        QVERIFY(m_server.pactl({QStringLiteral("set-default-source"), QStringLiteral("webcam")}));
        QTRY_VERIFY_WITH_TIMEOUT(dominates(heardAtB, kWebcam), 20000);
        QVERIFY(m_server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mouth")}));
    }

    // Ctrl+5 opens the dialog; the devices chosen there are heard, kept in Voice.ini and chosen again at
    // the next start.
    void theChosenDevicesAreUsedAndKept() {
        SoundCard* cardB = nullptr;
        TwoTerminals t(desktop(), card(kPeer, &cardB));
        Form1& f = t.a.terminal->form1();
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QStringList microphones, outputs;
        WhenModal<SoundDeviceDialog> choose([&](SoundDeviceDialog& dialog) {
            for (int i = 0; i < dialog.microphoneBox->count(); ++i)
                microphones << dialog.microphoneBox->itemData(i).toString();
            for (int i = 0; i < dialog.outputBox->count(); ++i)
                outputs << dialog.outputBox->itemData(i).toString();
            dialog.microphoneBox->setCurrentIndex(dialog.microphoneBox->findData(QStringLiteral("webcam")));
            dialog.outputBox->setCurrentIndex(dialog.outputBox->findData(QStringLiteral("headset")));
            dialog.accept();
        });
        QTest::keyClick(f.txtChat, Qt::Key_5, Qt::ControlModifier);
        QTRY_VERIFY(choose.answered);
        // The default first, then the devices; the monitors of the outputs are no microphones.
        QCOMPARE(microphones.value(0), QString());
        QVERIFY2(microphones.contains(QStringLiteral("mouth")) &&
                     microphones.contains(QStringLiteral("webcam")),
                 qPrintable(microphones.join(u' ')));
        QVERIFY2(!microphones.join(u' ').contains(QStringLiteral(".monitor")),
                 qPrintable(microphones.join(u' ')));
        QVERIFY2(outputs.contains(QStringLiteral("speaker")) && outputs.contains(QStringLiteral("headset")),
                 qPrintable(outputs.join(u' ')));
        const QString voiceIni = t.a.folder.path() + QStringLiteral("/Voice.ini");
        QCOMPARE(fileBytes(voiceIni),
                 QByteArray("[Voice]\r\nMicrophone=off\r\nInput=webcam\r\nOutput=headset\r\n"));

        PulseEar headset(m_server.address(), QStringLiteral("headset"));
        QVERIFY(headset.listening());
        QVERIFY(talking(t));
        QTRY_VERIFY_WITH_TIMEOUT(
            dominates([cardB](double hz) { return cardB->recentAmplitude(hz, 500); }, kWebcam), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            dominates([&headset](double hz) { return headset.recentAmplitude(hz, 500); }, kPeer), 20000);

        TestTerminal again(ownLoopback(), {1280, 1024}, Folders::portable(t.a.folder.path()), nullptr,
                           desktop());
        QVERIFY(again.terminal->start());
        QCOMPARE(again.voice->chosenMicrophone(), QStringLiteral("webcam"));
        QCOMPARE(again.voice->chosenOutput(), QStringLiteral("headset"));
    }

private:
    PulseServer m_server;
    std::unique_ptr<PulseMouth> m_mouth, m_webcam;
};

QTEST_MAIN(TestVoiceDevices)
#include "tst_voicedevices.moc"
