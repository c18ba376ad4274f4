// Video over the media port between two terminals in one process, with fake cameras, fake sound and fake
// clocks: the pictures that arrive and how many, the video link's exchange paused meanwhile, the way back
// to the video link when the port carries no video (from the start, or mid-call), and what the peer's
// garbage does.
#include "capture/CaptureController.h"
#include "link/Form2.h"
#include "link/FrameStream.h"
#include "shell/Form1.h"
#include "shell/Terminal.h"
#include "tests/support/FakeCapture.h"
#include "tests/support/FakeVoice.h"
#include "tests/support/Fakes.h"
#include "video/GstVideoCall.h"
#include "video/MediaVideo.h"
#include "voice/VoiceHello.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

#include <QUdpSocket>
#include <QtTest>

using namespace tellux;
using namespace tellux::test;

namespace {

constexpr QSize kSize{640, 480};

// Hands the peer's video packets on to a call, dropping every fifth picture packet and its resending.
struct LossyPort final : MediaReceiver {
    explicit LossyPort(MediaReceiver& call) : call(call) {}
    bool receive(const QByteArray& packet) override {
        const bool rtcp = quint8(packet[1]) >= 192 && quint8(packet[1]) <= 223;
        if (!rtcp && ++count % 5 == 0)
            return true;
        return call.receive(packet);
    }
    MediaReceiver& call;
    std::atomic<int> count{0};
};

// Two copies with cameras of kSize whose clocks move only as the test runs them, both sending video.
struct MediaCall : TwoTerminals {
    MediaCall()
        : TwoTerminals(std::make_unique<FakeVoice>(), std::make_unique<FakeVoice>(),
                       [](Platform& platform) { platform.mediaVideo = true; }) {
        for (TestTerminal* t : {&a, &b})
            t->capture->cameras[0].pictures = {FakeCapture::picture(kSize, 0),
                                               FakeCapture::picture(kSize, 120)};
    }
    MediaVideo& media(TestTerminal& t) { return t.terminal->form2().mediaVideo(); }
    VideoSession& link(TestTerminal& t) { return t.terminal->form2().frameStream().session(); }
    VoiceSession& voice(TestTerminal& t) { return t.terminal->form2().voice(); }
    QString chat(TestTerminal& t) { return t.terminal->form1().ChatScreen->toPlainText(); }

    bool start() {
        if (!call())
            return false;
        for (TestTerminal* t : {&a, &b})
            t->terminal->form1().press(Command::SendVideo);
        return true;
    }
    // Moves both clocks on by a camera's interval at each turn of the event loop until done: the fake time
    // runs no faster than the real one, so packets on their way are not taken for lost.
    bool run(const std::function<bool()>& done, int timeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                if (done())
                    return true;
                a.clock->advance(kStep);
                b.clock->advance(kStep);
                return false;
            },
            timeoutMs);
    }
    static constexpr qint64 kStep = 33;
};

} // namespace

class TestMediaVideo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!MediaVideo::available())
            QSKIP("GStreamer's H.264 elements are not installed");
    }

    // Each side sees the other's camera at its full size over the media port, nearly every picture of it,
    // and the video link stands still meanwhile.
    void picturesArriveAtFullSize() {
        MediaCall t;
        QVERIFY(t.start());
        QVERIFY(t.run([&] { return t.media(t.a).flowing() && t.media(t.b).flowing(); }));
        const quint64 sentBefore = t.media(t.b).call()->counts().sent;
        const quint64 before = t.media(t.a).pictures();
        const quint64 linkFrames = t.a.terminal->form2().frameStream().counts().received;
        QVERIFY(t.run([&] { return t.media(t.b).call()->counts().sent >= sentBefore + 60; }));
        QVERIFY(t.run([&] { return t.media(t.a).pictures() >= before + 50; }));
        for (TestTerminal* side : {&t.a, &t.b}) {
            QCOMPARE(t.media(*side).latest().size(), kSize);
            QVERIFY2(t.chat(*side).contains(MediaVideo::flowingLine(kSize) + u'\n'),
                     qPrintable(t.chat(*side)));
            QVERIFY(t.link(*side).elsewhere());
            QVERIFY(!t.chat(*side).contains(MediaVideo::blockedLine()));
        }
        // At most the frame that was on its way when the media port took over.
        QVERIFY(t.a.terminal->form2().frameStream().counts().received <= linkFrames + 1);
        QCOMPARE(t.media(t.a).call()->counts().garbage, 0u);
    }

    // The port carries no video: from the start, one way (the other side then stops hearing video too
    // and goes back as well), or both ways once it flowed. Both sides go back to the video link, say so,
    // and its exchange goes on.
    void fallsBackToTheVideoLink_data() {
        QTest::addColumn<bool>("midCall");
        QTest::newRow("blocked towards the callee from the start") << false;
        QTest::newRow("blocked both ways mid-call") << true;
    }
    void fallsBackToTheVideoLink() {
        QFETCH(bool, midCall);
        MediaCall t;
        QVERIFY(t.start());
        QList<TestTerminal*> blocked{&t.b};
        if (midCall) {
            QVERIFY(t.run([&] { return t.media(t.a).flowing() && t.media(t.b).flowing(); }));
            blocked << &t.a;
        } else {
            QVERIFY(t.run([&] { return t.media(t.b).running(); }));
        }
        // What reaches the port no longer reaches the video call.
        for (TestTerminal* side : blocked)
            t.voice(*side).mediaPort().setVideoCall(nullptr);
        QVERIFY(t.run([&] { return !t.media(t.a).running() && !t.media(t.b).running(); }));
        const quint64 frames = t.a.terminal->form2().frameStream().counts().received;
        QVERIFY(t.run([&] { return t.a.terminal->form2().frameStream().counts().received >= frames + 5; }));
        for (TestTerminal* side : {&t.a, &t.b}) {
            QVERIFY2(t.chat(*side).contains(MediaVideo::blockedLine() + u'\n'), qPrintable(t.chat(*side)));
            QVERIFY(!t.link(*side).elsewhere() && !t.media(*side).flowing());
        }
        if (!midCall)
            QVERIFY(!t.chat(t.b).contains(MediaVideo::flowingLine(kSize)));
    }

    // The peer's reports of lost packets bring the sending rate down within its bounds; clean ones raise it.
    void lossBringsTheRateDown() {
        MediaCall t;
        QVERIFY(t.start());
        QVERIFY(t.run([&] { return t.media(t.a).flowing() && t.media(t.b).flowing(); }));
        QVERIFY(t.run([&] { return t.media(t.a).kbps() > RateControl::kStartKbps; }));
        LossyPort lossy(*t.media(t.b).call());
        t.voice(t.b).mediaPort().setVideoCall(&lossy);
        QVERIFY(t.run([&] { return t.media(t.a).kbps() < RateControl::kStartKbps; }));
        QVERIFY(t.media(t.a).kbps() >= RateControl::kFloorKbps);
        t.voice(t.b).mediaPort().setVideoCall(t.media(t.b).call());
    }

    // Garbage from the peer's media port in the video's payload type, as a stream of its own, is dropped and
    // counted, and the pictures go on.
    void garbageFromThePeerIsDropped() {
        MediaCall t;
        QVERIFY(t.start());
        QVERIFY(t.run([&] { return t.media(t.a).flowing() && t.media(t.b).flowing(); }));
        // The peer's own port is where its video comes from: a second socket there cannot bind, so the
        // garbage goes through the peer's port itself.
        QByteArray garbage = QByteArray::fromHex("80E20001000000000BADF00D");
        QRandomGenerator random(3);
        const quint64 before = t.voice(t.a).port().counts().video;
        for (int i = 0; i < 200; ++i) {
            QByteArray packet = garbage;
            qToBigEndian(quint16(40000 + i), packet.data() + 2);
            for (int n = 0; n < 300; ++n)
                packet.append(char(random.bounded(256)));
            t.voice(t.b).mediaPort().sendSound(packet);
        }
        QVERIFY(t.run([&] { return t.voice(t.a).port().counts().video >= before + 200; }));
        const quint64 pictures = t.media(t.a).pictures();
        QVERIFY(t.run([&] { return t.media(t.a).pictures() >= pictures + 20; }));
        QVERIFY(t.media(t.a).flowing());
        QVERIFY(t.run([&] { return t.media(t.a).call()->counts().garbage > 0; }));
    }
};

QTEST_MAIN(TestMediaVideo)
#include "tst_mediavideo.moc"
