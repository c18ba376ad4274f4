#include "tests/support/Fakes.h"

#include "shell/Form1.h"
#include "tests/support/FakeCapture.h"
#include "whiteboard/Form3.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace tellux::test {

class FakeAlarm final : public QObject, public Alarm {
public:
    FakeAlarm(FakeClock* clock, std::function<void()> wake) : m_clock(clock), m_wake(std::move(wake)) {
        clock->m_alarms.push_back(this);
    }
    ~FakeAlarm() override {
        if (m_clock)
            std::erase(m_clock->m_alarms, this);
    }
    void setAt(qint64 at) override {
        m_at = at;
        // As with a real timer, a time already passed wakes on the event loop's next pass.
        if (m_clock && at <= m_clock->now)
            QTimer::singleShot(0, this, [this] {
                if (m_clock && m_at && *m_at <= m_clock->now)
                    wake();
            });
    }
    void cancel() override { m_at.reset(); }
    void wake() {
        m_at.reset();
        m_wake(); // may delete this
    }

    FakeClock* m_clock;
    std::function<void()> m_wake;
    std::optional<qint64> m_at;
};

FakeClock::~FakeClock() {
    for (FakeAlarm* alarm : m_alarms)
        alarm->m_clock = nullptr;
}

std::unique_ptr<Alarm> FakeClock::alarm(std::function<void()> wake) {
    return std::make_unique<FakeAlarm>(this, std::move(wake));
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = now + ms;
    for (;;) {
        FakeAlarm* next = nullptr;
        for (FakeAlarm* alarm : m_alarms)
            if (alarm->m_at && *alarm->m_at <= target && (!next || *alarm->m_at < *next->m_at))
                next = alarm;
        if (!next)
            break;
        now = std::max(now, *next->m_at);
        next->wake();
    }
    now = target;
}

void RecordingSoundPlayer::play(const QString& wavPath) {
    played << QFileInfo(wavPath).completeBaseName();
}

TestTerminal::TestTerminal(const QString& listenAddress, QSize screenSize, std::optional<Folders> folders,
                           std::unique_ptr<CaptureFacility> realCapture,
                           std::unique_ptr<VoiceFacility> voice_) {
    Platform platform;
    auto d = std::make_unique<FakeDialogs>();
    auto s = std::make_unique<RecordingSoundPlayer>();
    auto c = std::make_unique<FakeClock>();
    auto sc = std::make_unique<FakeScreen>();
    auto f = std::make_unique<FakeFileChooser>();
    std::unique_ptr<CaptureFacility> cam = std::move(realCapture);
    if (!cam) {
        auto fake = std::make_unique<FakeCapture>(*c);
        capture = fake.get();
        cam = std::move(fake);
    }
    dialogs = d.get();
    sounds = s.get();
    clock = c.get();
    screen = sc.get();
    files = f.get();
    sc->value = screenSize;
    platform.dialogs = std::move(d);
    platform.sounds = std::move(s);
    platform.clock = std::move(c);
    platform.screen = std::move(sc);
    platform.files = std::move(f);
    platform.capture = std::move(cam);
    voice = voice_.get();
    platform.voice = std::move(voice_);
    platform.folders = folders ? *folders : Folders::portable(folder.path());
    platform.listenAddress = QHostAddress(listenAddress);
    terminal = std::make_unique<Terminal>(std::move(platform));
}

TwoTerminals::TwoTerminals(std::unique_ptr<CaptureFacility> captureA)
    : base(freeBasePort()), a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, std::move(captureA)) {
    start();
}

TwoTerminals::TwoTerminals(std::unique_ptr<VoiceFacility> voiceA, std::unique_ptr<VoiceFacility> voiceB)
    : base(freeBasePort()),
      a(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, std::move(voiceA)),
      b(QStringLiteral("127.0.0.2"), {1280, 1024}, std::nullopt, nullptr, std::move(voiceB)) {
    start();
}

void TwoTerminals::start() {
    for (TestTerminal* t : {&a, &b}) {
        t->terminal->form1().RemotePort->setText(QString::number(base));
        t->terminal->start();
    }
    a.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.2"));
    b.terminal->form1().RemoteIP->setText(QStringLiteral("127.0.0.1"));
}

bool TwoTerminals::call() {
    a.terminal->form1().Button_Click(0);
    return QTest::qWaitFor(
        [&] {
            return b.terminal->form1().Connected &&
                   a.terminal->form1().ChatScreen->toPlainText().contains(QStringLiteral("connected...")) &&
                   a.terminal->form3().Winsock1.State() == Winsock::sckConnected;
        },
        15000);
}

QString ownLoopback() {
    QRandomGenerator* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(100 + random->bounded(100))
        .arg(random->bounded(256))
        .arg(1 + random->bounded(254));
}

} // namespace tellux::test
