#pragma once

#include <QLoggingCategory>

// The settings file: when it could not be written, and why.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
