#pragma once

#include "capture/CaptureController.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/FakeCapture.h"
#include "tests/support/Fakes.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

namespace tellux::test {

// A started terminal whose capture the test drives through Form2, on the fake camera unless given another
// capture facility.
struct CaptureFixture {
    explicit CaptureFixture(std::unique_ptr<CaptureFacility> capture = nullptr,
                            std::optional<Folders> folders = std::nullopt)
        : t(ownLoopback(), {1280, 1024}, std::move(folders), std::move(capture)) {
        t.terminal->form1().RemotePort->setText(
            QString::number(freeBasePort({t.terminal->listenAddress().toString()})));
        t.terminal->start();
    }
    Form1& f1() { return t.terminal->form1(); }
    Form2& f2() { return t.terminal->form2(); }
    CaptureController& capture() { return f2().capture(); }
    CaptureWindow* window() { return capture().window(); }
    QStringList messages() const {
        QStringList texts;
        for (const auto& shown : t.dialogs->shown)
            texts << shown.text;
        return texts;
    }
    // Waits until the capture previews (a real camera takes a moment to start); true when it does.
    bool waitUntilPreviewing() {
        return QTest::qWaitFor([this] { return capture().previewNumber().has_value(); }, 20000);
    }
    // Waits until a stopped recording's file is saved; true when it is.
    bool waitUntilSaved() {
        return QTest::qWaitFor([this] { return !capture().savingRecording(); }, 20000);
    }
    // Lets the fake camera deliver what it has for the time passed.
    void advance(qint64 ms) {
        t.clock->advance(ms);
        QCoreApplication::processEvents();
    }

    TestTerminal t;
};

// Works the next modal dialog of type Dialog once it is up, from inside the exec() that shows it, so a
// test can call a command that opens one. A dialog that never comes leaves answered false; one that the
// work leaves open (a failed check) is cancelled, so the test goes on.
template <typename Dialog> class WhenModal {
public:
    explicit WhenModal(std::function<void(Dialog&)> work) : m_work(std::move(work)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                answered = true;
                m_work(*dialog);
                if (dialog->isVisible())
                    dialog->reject();
            }
        });
        m_timer.start(5);
    }
    bool answered = false;

private:
    std::function<void(Dialog&)> m_work;
    QTimer m_timer;
};

} // namespace tellux::test
