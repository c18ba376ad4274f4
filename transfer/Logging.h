#pragma once

#include <QLoggingCategory>

// The file link: its states, what it drops, and the incoming file.
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
