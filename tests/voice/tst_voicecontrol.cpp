// The microphone control and the voice level indicators of the main window, and the file that keeps the
// microphone's state between runs.
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/LevelMeter.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/Fakes.h"
#include "voice/VoiceSession.h"

#include <QFile>
#include <QtTest>

using namespace tellux;
using namespace tellux::test;

namespace {

// Reads a whole file, or returns the marker "(missing)" when it cannot be opened, so an absent
// file never compares equal to expected bytes, not even to an empty expectation.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The voice session behind the second form; the tests check its muted and connected state beside
// what the main window shows.
VoiceSession& voice(TestTerminal& t) {
    return t.terminal->form2().voice();
}

} // namespace

// Each slot builds its own terminals, so the microphone state and Voice.ini of one test never
// reach another; each *_data slot feeds the rows of the slot that follows it.
class TestVoiceControl : public QObject {
    Q_OBJECT

private slots:
    void placeAndLook() {
        TestTerminal t(QStringLiteral("127.0.0.1"));
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        // The lit picture at 466,38 size 95x22 spans x 466 to 560 and y 38 to 59, inside the
        // control's x 464 to 561 and y 36 to 60, so any point on the picture also falls on the
        // control.
        QCOMPARE(f.micButton->geometry(), QRect(464, 36, 98, 25));
        QCOMPARE(f.micButton->toolTip(), QStringLiteral("Microphone on/off (Ctrl+M)"));
        QCOMPARE(f.micButton->accessibleName(), QStringLiteral("Microphone"));
        QCOMPARE(f.micLit->geometry(), QRect(466, 38, 95, 22));
        QVERIFY(!f.micLit->pixmap().isNull());
        // The point (650, 42) checked below lies inside this indicator, x 628 to 677 and y 39 to
        // 44, so finding the mode panel's label there shows the indicator lets the pointer
        // through.
        QCOMPARE(f.micLevel->geometry(), QRect(628, 39, 50, 6));
        QCOMPARE(f.peerLevel->geometry(), QRect(628, 51, 50, 6));
        // The lit picture lies under its control, so a click on it toggles the microphone.
        QCOMPARE(f.childAt(500, 45), f.micButton);
        // The indicators lie over the mode panel's drag strip and leave the pointer to it.
        QCOMPARE(f.childAt(650, 42), f.Label2[1]);
        // At the first run the microphone is off.
        QVERIFY(!f.microphoneOpen());
        QVERIFY(voice(t).muted());
    }

    void toggles_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << "click";
        QTest::newRow("Ctrl+M while typing a chat line") << "key in chat";
        QTest::newRow("Ctrl+M in the address field") << "key in address";
    }
    void toggles() {
        QFETCH(QString, how);
        TestTerminal t(QStringLiteral("127.0.0.1"));
        QVERIFY(t.terminal->start());
        Form1& f = t.terminal->form1();
        // The key rows need an active window, otherwise Ctrl+M may reach no focused field.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const QString voiceIni = t.folder.path() + QStringLiteral("/Voice.ini");
        const auto toggle = [&] {
            if (how == "click") {
                QTest::mouseClick(f.micButton, Qt::LeftButton);
                return;
            }
            // The cast gives both branches of the conditional one type, since the chat field and
            // the address field are different widget classes.
            QWidget* field = how == "key in chat" ? static_cast<QWidget*>(f.txtChat) : f.RemoteIP;
            field->setFocus();
            QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier);
        };
        // Emptied so that only the sounds of the two toggles below are compared: opening plays
        // "Beep", closing "Button".
        t.sounds->played.clear();
        // Kept to show afterwards that Ctrl+M added nothing to the chat line.
        const QString typedBefore = f.txtChat->toPlainText();
        toggle();
        QVERIFY(f.microphoneOpen());
        QVERIFY(!voice(t).muted());
        // Each toggle rewrites Voice.ini at once with CRLF line ends, so the bytes can be compared
        // without closing the window.
        QCOMPARE(fileBytes(voiceIni), QByteArray("[Voice]\r\nMicrophone=on\r\n"));
        toggle();
        QVERIFY(!f.microphoneOpen());
        QVERIFY(voice(t).muted());
        QCOMPARE(fileBytes(voiceIni), QByteArray("[Voice]\r\nMicrophone=off\r\n"));
        QCOMPARE(t.sounds->played, QStringList({"Beep", "Button"}));
        // The key never reaches the field as typing.
        QCOMPARE(f.txtChat->toPlainText(), typedBefore);
        QCOMPARE(f.RemoteIP->text(), QStringLiteral("192.168.0.1"));
    }

    // The microphone starts as the user left it; Config.ini keeps its nine lines byte for byte.
    void keptBesideConfigIni() {
        // A first run in an untouched folder gives the Config.ini to compare with, written without
        // any toggle.
        QTemporaryDir plain;
        QByteArray withoutVoiceIni;
        {
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, Folders::portable(plain.path()));
            QVERIFY(t.terminal->start());
            // Read after the window closes, so the compared Config.ini is the one left at the end
            // of a run.
            t.terminal->form1().close();
            withoutVoiceIni = fileBytes(plain.path() + QStringLiteral("/Config.ini"));
        }
        QTemporaryDir folder;
        const Folders folders = Folders::portable(folder.path());
        {
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, folders);
            QVERIFY(t.terminal->start());
            t.terminal->form1().toggleMicrophone();
            t.terminal->form1().close();
        }
        // Equal bytes show the toggle changed nothing in Config.ini; the microphone state lives
        // only in Voice.ini.
        QCOMPARE(fileBytes(folder.path() + QStringLiteral("/Config.ini")), withoutVoiceIni);
        QCOMPARE(withoutVoiceIni.count("\r\n"), 9);
        {
            // A third run on the same folder reads the "on" left by the second run.
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, folders);
            QVERIFY(t.terminal->start());
            QVERIFY(t.terminal->form1().microphoneOpen());
            QVERIFY(!voice(t).muted());
        }
        // A file edited by hand, or cut short, leaves the microphone off.
        for (const QByteArray& written :
             {QByteArray("[Voice]\nMicrophone=maybe\n"), QByteArray("[Voice]\r\nMicro"), QByteArray()}) {
            // Each content overwrites the same Voice.ini: LF line ends with an unknown value, a
            // line cut inside its key, and an empty file.
            QFile file(folder.path() + QStringLiteral("/Voice.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(written);
            file.close();
            TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, folders);
            QVERIFY(t.terminal->start());
            QVERIFY(!t.terminal->form1().microphoneOpen());
        }
    }

    // The indicators show what the call measures while it runs, and fall back when it ends.
    void levelsShowWhileTheCallRuns() {
        TwoTerminals t(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>());
        Form1& fa = t.a.terminal->form1();
        // Opened before the call so the own indicator has sound to show once voice connects.
        fa.toggleMicrophone();
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected(), 10000);
        // QTRY waits because the levels arrive while the call runs; 0.5 and 0.25 are what this
        // test expects the FakeVoice sides to measure.
        QTRY_COMPARE(fa.micLevel->level(), 0.5f);
        QTRY_COMPARE(fa.peerLevel->level(), 0.25f);
        QVERIFY(fa.micLevel->litSegments() > 0);
        // Muted, the user's own indicator shows what the peer hears: nothing.
        fa.toggleMicrophone();
        QTRY_COMPARE(fa.micLevel->level(), 0.0f);
        fa.press(Command::Disconnect);
        // Checked without waiting: the peer's indicator drops to zero within the disconnect
        // itself.
        QCOMPARE(fa.peerLevel->level(), 0.0f);
        QCOMPARE(fa.peerLevel->litSegments(), 0);
    }

    void mutedAtTheStartSaysHowToTalk_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("microphone off") << false;
        QTest::newRow("microphone on") << true;
    }
    void mutedAtTheStartSaysHowToTalk() {
        QFETCH(bool, open);
        TwoTerminals t(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>());
        if (open)
            t.a.terminal->form1().toggleMicrophone();
        QVERIFY(t.call());
        QTRY_VERIFY_WITH_TIMEOUT(voice(t.a).connected(), 10000);
        const QString chat = t.a.terminal->form1().ChatScreen->toPlainText();
        // The hint stands right before "Voice connected" only when the call starts with the
        // microphone off.
        QCOMPARE(
            chat.contains(QStringLiteral("Your microphone is off: Ctrl+M turns it on\nVoice connected\n")),
            !open);
        QVERIFY(chat.contains(QStringLiteral("Voice connected\n")));
    }

    void meterScale_data() {
        QTest::addColumn<float>("peak");
        QTest::addColumn<int>("lit");
        QTest::newRow("silence") << 0.0f << 0;
        // The rows fit twelve segments of 4 dB above -48 dB: 0.0631 is -24 dB and lights (48 - 24)
        // / 4 = 6, 0.631 is -4 dB and lights 11, 0.003 is about -50 dB and lights none, and full
        // scale or more stops at 12.
        QTest::newRow("below -48 dB") << 0.003f << 0;
        QTest::newRow("-24 dB") << 0.0631f << 6;
        QTest::newRow("-4 dB") << 0.631f << 11;
        QTest::newRow("full scale") << 1.0f << 12;
        QTest::newRow("beyond full scale") << 3.0f << 12;
    }
    void meterScale() {
        QFETCH(float, peak);
        QFETCH(int, lit);
        LevelMeter meter;
        meter.setLevel(peak);
        QCOMPARE(meter.litSegments(), lit);
    }
};

QTEST_MAIN(TestVoiceControl)
#include "tst_voicecontrol.moc"
