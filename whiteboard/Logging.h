#pragma once

#include <QLoggingCategory>

// The whiteboard link: batches and switches it drops, and why.
Q_DECLARE_LOGGING_CATEGORY(lcBoard)
