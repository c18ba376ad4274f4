#pragma once

#include <QObject>

class QSocketNotifier;

namespace tellux {

// Turns SIGTERM, SIGINT and SIGHUP (logging off, system shut-down, Ctrl+C) into a Qt signal on the event
// loop, so the program can close its window and save its settings like any other close.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tellux
